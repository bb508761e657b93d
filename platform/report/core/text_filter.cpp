/*
 * Turns report pages into lines of UTF-8 text whose horizontal positions become character columns.
 * When the run's forecast fixes the smallest font, `takesPieces` stores it and each `writePage`
 * writes just the lines that `SettledTexts` holds as complete; otherwise the page comes whole and
 * is measured first. Both routes end in `writeLines`, so one character width serves the whole
 * page.
 */
#include "platform/report/core/text_filter.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;
// A proportional font's average character is about half its size wide.
constexpr double kAverageCharWidthEm = 0.5;

// Replaces control characters one for one, so a line break inside a text cannot split the output
// line and the column count stays right.
std::u32string flattened(std::string_view text) {
  std::u32string chars = DecodeUtf8(text);
  for (char32_t& c : chars) {
    if (c < 0x20 || c == 0x7F) c = U' ';
  }
  return chars;
}

}  // namespace

TextFilter::TextFilter(std::string path, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)) {}

void TextFilter::writeBegin(const ReportDocumentInfo&) {
  write("\xEF\xBB\xBF");
}

namespace {

// The smallest font size of the texts; 0 when none has a size.
double SmallestSize(const std::vector<const PrintedItem*>& texts, double smallestPt = 0) {
  for (const PrintedItem* item : texts) {
    if (item->font.sizePt > 0 && (smallestPt == 0 || item->font.sizePt < smallestPt)) {
      smallestPt = item->font.sizePt;
    }
  }
  return smallestPt;
}

std::vector<const PrintedItem*> Pointers(const std::vector<PrintedItem>& items) {
  std::vector<const PrintedItem*> out;
  for (const PrintedItem& item : items) out.push_back(&item);
  return out;
}

}  // namespace

// With captions at 10 pt, a possible 8 pt field gives 8 and refuses pieces; a 12 pt one leaves 10
// and accepts them.
bool TextFilter::takesPieces(const PageTextForecast& forecast) {
  const double certain = SmallestSize(Pointers(forecast.certain));
  // A field in a font smaller than every caption would set the columns if it printed.
  if (SmallestSize(Pointers(forecast.possible), certain) != certain) return false;
  smallestPt_ = certain;
  return true;
}

void TextFilter::writePage(const ReportPage& page) {
  // Tests that a size was stored, not its value: a stored 0 still means pieces.
  if (!smallestPt_) {
    const PageTexts texts(page);
    writeLines(texts.items(), SmallestSize(texts.items()));
    return;
  }
  pieces_.take(page);
  writeLines(pieces_.settled(), *smallestPt_);
}

void TextFilter::writeLines(const std::vector<const PrintedItem*>& texts, double smallestPt) {
  std::map<std::int64_t, std::vector<const PrintedItem*>> lines;
  for (const PrintedItem* item : texts) lines[GridKey(item->box.top)].push_back(item);
  if (lines.empty()) return;
  // The 4 pt floor also keeps the divisor above zero when no text has a size. At 10 pt a character
  // is about 1.76 mm, so a left edge at 40 mm falls in column 23.
  const double charMm = std::max(smallestPt, 4.0) * kMmPerPoint * kAverageCharWidthEm;
  auto columnAt = [&](double mm) { return static_cast<long>(std::lround(mm / charMm)); };

  for (auto& [key, items] : lines) {
    std::stable_sort(items.begin(), items.end(), [](const PrintedItem* a, const PrintedItem* b) {
      return a->box.left < b->box.left;
    });
    std::u32string line;
    for (const PrintedItem* item : items) {
      std::u32string text = flattened(item->text);
      // Trailing blanks of a label place nothing.
      while (!text.empty() && text.back() == U' ') text.pop_back();
      if (text.empty()) continue;
      long length = static_cast<long>(text.size());
      long column = columnAt(item->box.left);
      if (item->align == TextAlign::taRightJustify) {
        column = columnAt(item->box.right()) - length;
      } else if (item->align == TextAlign::taCenter) {
        column = columnAt(item->box.left + item->box.width / 2) - length / 2;
      }
      // After 8 characters the next text starts at column 9 or later: an overlap shifts it right,
      // one blank apart.
      long earliest = static_cast<long>(line.size());
      if (earliest > 0) ++earliest;
      column = std::max({column, earliest, 0L});
      line.resize(static_cast<std::size_t>(column), U' ');
      line += text;
    }
    while (!line.empty() && line.back() == U' ') line.pop_back();
    if (line.empty()) continue;
    write(EncodeUtf8(line));
    write("\r\n");
  }
}

}  // namespace brelvane
