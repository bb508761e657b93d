#include "lists/name_search.h"

#include <array>
#include <exception>
#include <string>

namespace brelvane {

QChar SearchLetter(QChar c) {
  const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
  const QChar base = decomposed.isEmpty() ? c : decomposed.at(0);
  return base.toCaseFolded();
}

DbfDataset::KeyPattern NamePattern(DbfDataset& table, const QString& typed) {
  // The letter each byte of the table's code page stands for (NUL stands for none).
  std::array<QChar, 256> letters{};
  for (int b = 1; b < 256; ++b) {
    try {
      const QString text =
          QString::fromStdString(table.translate(std::string(1, static_cast<char>(b)), false));
      if (text.size() == 1) letters[static_cast<std::size_t>(b)] = SearchLetter(text.at(0));
    } catch (const std::exception&) {
      // A byte the code page does not define stands for nothing.
    }
  }
  DbfDataset::KeyPattern pattern;
  for (QChar c : typed) {
    const QChar letter = SearchLetter(c);
    std::bitset<256> allowed;
    for (int b = 1; b < 256; ++b)
      if (!letters[static_cast<std::size_t>(b)].isNull() &&
          letters[static_cast<std::size_t>(b)] == letter)
        allowed.set(static_cast<std::size_t>(b));
    pattern.push_back(allowed);
  }
  return pattern;
}

}  // namespace brelvane
