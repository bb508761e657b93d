// How the filters that write texts without positions (CSV, Excel) arrange a page: one line per
// distinct vertical text position and one column per distinct left edge of the texts placed by
// an edge, so that the texts of one band stand on one line and the texts of one template
// column in one column; a centred text (title, footer) stands in the column where its box
// begins. Also the few text conversions those filters share.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/core/report_pages.h"

namespace brelvane {

struct GridCell {
  std::string text;  // UTF-8; texts that share a cell are joined by one blank
  bool bold = false;
  bool used = false;
  // Of the cell's text (texts joined in one cell are a text): what it stands for, its
  // alignment and the width of its box.
  CellKind cellKind = CellKind::ckText;
  double number = 0;
  std::string unit;
  TextAlign align = TextAlign::taLeftJustify;
  double widthMm = 0;
  // How many columns, this one included, the cell's box reaches over.
  int span = 1;
};

// The page's texts: its text items, and in the place of each picture or chart that has one,
// its alternative text (AltTextItem). The page's own items are not copied: the page must
// outlive this.
class PageTexts {
 public:
  explicit PageTexts(const ReportPage& page);
  const std::vector<const PrintedItem*>& items() const { return items_; }

 private:
  std::deque<PrintedItem> alternatives_;
  std::vector<const PrintedItem*> items_;
};

// The texts of the pieces of an endless page (ReportPage::continued) as they become complete:
// take each piece, then write what settled() gives: the texts of the lines that no later
// piece can add to, in the page's order. The rest is kept for the next piece.
class SettledTexts {
 public:
  void take(const ReportPage& piece);
  const std::vector<const PrintedItem*>& settled() const { return settled_; }

 private:
  std::deque<PrintedItem> kept_;
  std::deque<PrintedItem> held_;
  std::unique_ptr<PageTexts> texts_;
  std::vector<const PrintedItem*> settled_;
};

// The texts of one page on their grid (pictures and charts by their alternative texts).
class TextGrid {
 public:
  explicit TextGrid(const ReportPage& page);
  explicit TextGrid(const std::vector<const PrintedItem*>& texts);
  // On the columns that the whole page has (ForecastColumnLefts), for a part of its lines.
  TextGrid(const std::vector<const PrintedItem*>& texts, const std::vector<double>& columnLefts);

  int rows() const { return static_cast<int>(rowTops_.size()); }
  int columns() const { return static_cast<int>(columnLefts_.size()); }
  const GridCell& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>(row) * columnLefts_.size() +
                  static_cast<std::size_t>(column)];
  }
  // Positions in mm of the rows' tops and the columns' left edges, ascending.
  const std::vector<double>& rowTops() const { return rowTops_; }
  const std::vector<double>& columnLefts() const { return columnLefts_; }

 private:
  std::vector<double> rowTops_;
  std::vector<double> columnLefts_;
  std::vector<GridCell> cells_;

  void lay(const std::vector<const PrintedItem*>& texts, const std::vector<std::int64_t>& columns);
};

// The column lefts of the grid of an endless page that holds the forecast's certain texts and
// any of its possible ones, when they do not depend on which of those print; otherwise none.
std::optional<std::vector<double>> ForecastColumnLefts(const PageTextForecast& forecast);

// Positions are compared at a hundredth of a millimetre, so that two elements placed at the
// same template position compare equal whatever their sums of band offsets. Rounded as
// std::llround rounds (halves away from zero); a long list asks for millions of keys.
inline std::int64_t GridKey(double mm) {
  const double x = mm * 100.0;
  if (x > -4e15 && x < 4e15) {
    // Below 2^52 the whole part and the rest of a double are both exact.
    const auto whole = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(whole);
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
  }
  return static_cast<std::int64_t>(std::llround(x));
}

// The code points of a UTF-8 text; a byte that does not start a well-formed character reads as
// U+FFFD, so no input text can stop an export.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
// Whether DecodeUtf8 would read `text` without a U+FFFD of its own making.
bool WellFormedUtf8(std::string_view text);
// UTF-16 little-endian, surrogate pairs for characters beyond the BMP.
std::string EncodeUtf16Le(std::u32string_view text);

}  // namespace brelvane
