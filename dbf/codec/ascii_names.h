// Names in dBase files (fields, tags, index files) compare and store in upper case, ASCII
// letters only: other bytes are code-page characters that stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvane {

inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// The same name but for the case of its ASCII letters.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace brelvane
