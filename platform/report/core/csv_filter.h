// Comma-separated values: each page's texts on their grid (text_grid.h), every cell between
// double quotes, lines ended by CR LF, pages one after the other. UTF-8 with a byte-order mark,
// which is how a CSV file declares its encoding to spreadsheet programs.
#pragma once

#include "platform/report/core/export_file.h"

namespace brelvane {

class CsvFilter : public ExportFilter {
 public:
  explicit CsvFilter(std::string path, char separator = ',',
                     std::shared_ptr<Env> env = Env::System());

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override {}

 private:
  char separator_;
};

}  // namespace brelvane
