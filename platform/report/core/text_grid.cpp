#include "platform/report/core/text_grid.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace brelvane {

std::optional<PrintedItem> AltTextItem(const PrintedItem& graphic) {
  if (graphic.kind == PrintedItemKind::pkText || graphic.altText.empty()) return std::nullopt;
  PrintedItem text;
  text.kind = PrintedItemKind::pkText;
  text.box = graphic.box;
  text.text = graphic.altText;
  text.font = graphic.font;
  text.align = graphic.align;
  text.transparent = true;
  text.name = graphic.name;
  return text;
}

PageTexts::PageTexts(const ReportPage& page) {
  items_.reserve(page.items.size());
  for (const PrintedItem& item : page.items) {
    if (item.kind == PrintedItemKind::pkText) {
      items_.push_back(&item);
    } else if (std::optional<PrintedItem> alt = AltTextItem(item)) {
      items_.push_back(&alternatives_.emplace_back(std::move(*alt)));
    }
  }
}

namespace {
// A box whose right edge passes a column's left edge by less than this does not reach over it.
constexpr double kSpanToleranceMm = 0.5;
}  // namespace

TextGrid::TextGrid(const ReportPage& page) : TextGrid(PageTexts(page).items()) {}

namespace {

// A centred text (a title, a footer line) makes no column of its own, so that it cannot push
// the fields aside; it stands in the column at or before its box's left edge. Only a page of
// centred texts takes its columns from them.
bool AnyEdgePlaced(const std::vector<const PrintedItem*>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const PrintedItem* item) { return item->align != TextAlign::taCenter; });
}

}  // namespace

TextGrid::TextGrid(const std::vector<const PrintedItem*>& texts) {
  // The columns are where the texts that are placed by an edge begin.
  const bool anyEdgePlaced = AnyEdgePlaced(texts);
  std::vector<std::int64_t> columns;
  for (const PrintedItem* item : texts) {
    if (!anyEdgePlaced || item->align != TextAlign::taCenter)
      columns.push_back(GridKey(item->box.left));
  }
  lay(texts, columns);
}

TextGrid::TextGrid(const std::vector<const PrintedItem*>& texts,
                   const std::vector<double>& columnLefts) {
  std::vector<std::int64_t> columns;
  for (double left : columnLefts) columns.push_back(GridKey(left));
  lay(texts, columns);
}

void TextGrid::lay(const std::vector<const PrintedItem*>& texts,
                   const std::vector<std::int64_t>& columns) {
  // Sorted keys, each row and column found by a binary search: a piece of a long list holds
  // thousands of texts. They come in the page's order, mostly from the top down already.
  std::vector<std::int64_t> itemTops;
  itemTops.reserve(texts.size());
  for (const PrintedItem* text : texts) itemTops.push_back(GridKey(text->box.top));
  std::vector<std::int64_t> rowKeys = itemTops;
  if (!std::is_sorted(rowKeys.begin(), rowKeys.end())) std::sort(rowKeys.begin(), rowKeys.end());
  rowKeys.erase(std::unique(rowKeys.begin(), rowKeys.end()), rowKeys.end());
  std::vector<std::int64_t> columnKeys = columns;
  std::sort(columnKeys.begin(), columnKeys.end());
  columnKeys.erase(std::unique(columnKeys.begin(), columnKeys.end()), columnKeys.end());
  rowTops_.reserve(rowKeys.size());
  for (std::int64_t key : rowKeys) rowTops_.push_back(static_cast<double>(key) / 100.0);
  for (std::int64_t key : columnKeys) columnLefts_.push_back(static_cast<double>(key) / 100.0);
  cells_.resize(rowTops_.size() * columnLefts_.size());
  std::size_t row = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const PrintedItem& item = *texts[i];
    // Most texts stand on the line of the one before them.
    if (row >= rowKeys.size() || rowKeys[row] != itemTops[i]) {
      row = static_cast<std::size_t>(
          std::lower_bound(rowKeys.begin(), rowKeys.end(), itemTops[i]) - rowKeys.begin());
    }
    // The last column that begins at or before the box's left edge, else the first.
    auto after = std::upper_bound(columnKeys.begin(), columnKeys.end(), GridKey(item.box.left));
    const std::size_t column =
        after == columnKeys.begin() ? 0 : static_cast<std::size_t>(after - columnKeys.begin() - 1);
    GridCell& cell = cells_[row * columnLefts_.size() + column];
    if (cell.used && !item.text.empty()) {
      if (!cell.text.empty()) cell.text += ' ';
      cell.text += item.text;
      cell.cellKind = CellKind::ckText;
    } else if (!cell.used) {
      cell.text = item.text;
      cell.cellKind = item.cellKind;
      cell.number = item.number;
      cell.unit = item.unit;
      cell.align = item.align;
      cell.widthMm = item.box.width;
      // The box reaches over the columns that begin inside it.
      const std::int64_t right = GridKey(item.box.right() - kSpanToleranceMm);
      int span = 1;
      while (column + static_cast<std::size_t>(span) < columnKeys.size() &&
             columnKeys[column + static_cast<std::size_t>(span)] < right) {
        ++span;
      }
      cell.span = span;
    }
    cell.bold = cell.bold || item.font.bold;
    cell.used = true;
  }
}

void SettledTexts::take(const ReportPage& piece) {
  const std::int64_t settledKey = GridKey(piece.settledMm);
  auto settles = [&](const PrintedItem& item) {
    return !piece.continued || GridKey(item.box.top) < settledKey;
  };
  // What the last pieces left unsettled came first on the page: it comes first again. What
  // settles of it now stays alive in held_ until the next piece.
  std::deque<PrintedItem> earlier;
  earlier.swap(kept_);
  held_.clear();
  for (PrintedItem& item : earlier) (settles(item) ? held_ : kept_).push_back(std::move(item));
  texts_ = std::make_unique<PageTexts>(piece);
  settled_.clear();
  for (const PrintedItem& item : held_) settled_.push_back(&item);
  for (const PrintedItem* item : texts_->items()) {
    if (settles(*item)) {
      settled_.push_back(item);
    } else {
      kept_.push_back(*item);
    }
  }
}

std::optional<std::vector<double>> ForecastColumnLefts(const PageTextForecast& forecast) {
  std::vector<const PrintedItem*> certain;
  std::vector<const PrintedItem*> possible;
  for (const PrintedItem& item : forecast.certain) certain.push_back(&item);
  for (const PrintedItem& item : forecast.possible) possible.push_back(&item);
  const bool anyEdgePlaced = AnyEdgePlaced(certain);
  // Whether the page has texts placed by an edge would depend on which fields print.
  if (!anyEdgePlaced && AnyEdgePlaced(possible)) return std::nullopt;
  std::map<std::int64_t, bool> keys;
  for (const PrintedItem* item : certain) {
    if (!anyEdgePlaced || item->align != TextAlign::taCenter) keys[GridKey(item->box.left)] = true;
  }
  for (const PrintedItem* item : possible) {
    if (anyEdgePlaced && item->align == TextAlign::taCenter) continue;
    // A column that only a field may make would be there or not as the rows go.
    if (!keys.count(GridKey(item->box.left))) return std::nullopt;
  }
  std::vector<double> lefts;
  for (const auto& entry : keys) lefts.push_back(static_cast<double>(entry.first) / 100.0);
  return lefts;
}

namespace {

// The sequence at `i` (not ASCII): its length and code point, or 0 when it is ill-formed
// (cut short, a wrong continuation, overlong, a surrogate, beyond U+10FFFF).
std::size_t DecodeSequence(std::string_view text, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length = 0;
  char32_t minimum = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2, cp = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, cp = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, cp = b & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    if (const std::size_t length = DecodeSequence(text, i, cp); length > 0) {
      out.push_back(cp);
      i += length;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

bool WellFormedUtf8(std::string_view text) {
  // The decoder's own rules, without its copy: an accent in every other name of a long list
  // must not cost two conversions. A sequence it would read as U+FFFD makes the text
  // ill-formed (the replacement takes three bytes where the sequence took fewer or others).
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = DecodeSequence(text, i, cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string EncodeUtf16Le(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (char32_t cp : text) {
    if (cp >= 0x10000) {
      std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      unit(0xD800 | (v >> 10));
      unit(0xDC00 | (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
  }
  return out;
}

}  // namespace brelvane
