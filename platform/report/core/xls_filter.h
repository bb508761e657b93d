// Excel: one worksheet in the BIFF8 record format inside a compound file (compound_file.h),
// its cells holding the texts on the grid of text_grid.h. The filter asks the run for one
// endless page, so that the exam list's column headings stand once above all its lines; pages
// that come anyway are laid one below the other. Texts are stored as Unicode.
#pragma once

#include <vector>

#include "platform/report/core/export_file.h"

namespace brelvane {

class XlsFilter : public ExportFilter {
 public:
  explicit XlsFilter(std::string path, std::shared_ptr<Env> env = Env::System());

  bool wantsOneEndlessPage() const override { return true; }

  // The most rows and columns a BIFF8 worksheet holds.
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxColumns = 256;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override;

 private:
  std::string cells_;  // the worksheet's cell records, in row order
  int rows_ = 0;
  int columns_ = 0;
  std::vector<double> columnWidthsMm_;
};

}  // namespace brelvane
