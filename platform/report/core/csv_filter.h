// Comma-separated values: the report's texts on one grid (text_grid.h) for the whole file,
// every cell between double quotes, lines ended by CR LF. The filter asks the run for one
// endless page, so that a field keeps its column from the first line to the last, the column
// headings stand once at the top and the page footer once at the end. UTF-8 with a byte-order
// mark, which is how a CSV file declares its encoding to spreadsheet programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/report/core/export_file.h"
#include "platform/report/core/text_grid.h"

namespace brelvane {

class CsvFilter : public ExportFilter {
 public:
  explicit CsvFilter(std::string path, char separator = ',',
                     std::shared_ptr<Env> env = Env::System());

  bool wantsOneEndlessPage() const override { return true; }
  // The pieces of the endless page, when its columns are known beforehand.
  bool takesPieces(const PageTextForecast& forecast) override;

 protected:
  void writeBegin(const ReportDocumentInfo& info) override;
  void writePage(const ReportPage& page) override;
  void writeEnd() override {}

 private:
  void writeGrid(const TextGrid& grid);
  // Writes settled texts straight to their lines when they come from the top down; false
  // (nothing written) when they do not.
  bool writeLines(const std::vector<const PrintedItem*>& texts);

  char separator_;
  // Taking pieces: the page's columns, and the texts of its pieces as their lines complete.
  std::optional<std::vector<double>> columns_;
  SettledTexts pieces_;
  // The lines of the grid being written, kept for the next one.
  std::string lines_;
  std::vector<std::int64_t> columnKeys_;
  std::vector<std::string> lineCells_;
};

}  // namespace brelvane
