// Comma-separated values: the report's texts on one grid (text_grid.h) for the whole file,
// every cell between double quotes, lines ended by CR LF. The filter asks the run for one
// endless page, so that a field keeps its column from the first line to the last, the column
// headings stand once at the top and the page footer once at the end. UTF-8 with a byte-order
// mark, which is how a CSV file declares its encoding to spreadsheet programs.
#pragma once

#include "platform/report/core/export_file.h"

namespace brelvane {

class CsvFilter : public ExportFilter {
 public:
  explicit CsvFilter(std::string path, char separator = ',',
                     std::shared_ptr<Env> env = Env::System());

  bool wantsOneEndlessPage() const override { return true; }

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override {}

 private:
  char separator_;
};

}  // namespace brelvane
