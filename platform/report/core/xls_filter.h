// Excel: one worksheet in the BIFF8 record format inside a compound file (compound_file.h),
// its cells holding the texts on the grid of text_grid.h. The filter asks the run for one
// endless page, so that the exam list's column headings stand once above all its lines; pages
// that come anyway are laid one below the other. Texts are stored as Unicode; dates as date
// cells (dd/mm/yyyy) and the sheet's values as numbers whose unit is in the number format
// ("84 bats/min" is 84), so that they sort and count. Columns are as wide as the report's, a
// cell keeps its text's alignment and a box that reaches over the next columns covers them;
// printed, the sheet fits one page wide.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/report/core/export_file.h"
#include "platform/report/core/text_grid.h"

namespace brelvane {

class XlsFilter : public ExportFilter {
 public:
  explicit XlsFilter(std::string path, std::shared_ptr<Env> env = Env::System());

  bool wantsOneEndlessPage() const override { return true; }
  bool wantsTypedCells() const override { return true; }
  // The pieces of the endless page, when its columns are known beforehand.
  bool takesPieces(const PageTextForecast& forecast) override;

  // The most rows and columns a BIFF8 worksheet holds.
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxColumns = 256;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  struct CellFormat {
    bool bold = false;
    unsigned alignment = 0;
    std::uint16_t format = 0;
    bool operator==(const CellFormat&) const = default;
  };
  struct Merge {
    unsigned row, firstColumn, lastColumn;
  };
  // The number format and the cell format of a cell, defined on first use.
  std::uint16_t formatOf(const GridCell& cell);
  std::uint16_t xfOf(const GridCell& cell);

  std::vector<std::string> formats_;
  std::vector<CellFormat> xfs_;
  std::vector<Merge> merges_;
  std::string cells_;  // the worksheet's cell records, in row order
  int rows_ = 0;
  int columns_ = 0;
  std::vector<double> columnWidthsMm_;
  // Taking pieces: the page's columns, the texts of its pieces as their lines complete, the
  // widest box of the last column so far and the page's width.
  std::optional<std::vector<double>> pieceColumns_;
  SettledTexts pieces_;
  double lastColumnWidthMm_ = 0;
  double pieceWidthMm_ = 0;

  void writeGrid(const TextGrid& grid, double pageWidthMm);
};

}  // namespace brelvane
