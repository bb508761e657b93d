#include "platform/report/core/csv_filter.h"

#include "platform/report/core/text_grid.h"

namespace brelvane {

CsvFilter::CsvFilter(std::string path, char separator, std::shared_ptr<Env> env)
    : ExportFilter(std::move(path), std::move(env)), separator_(separator) {}

void CsvFilter::writeBegin(const ReportDocumentInfo&) {
  write("\xEF\xBB\xBF");
}

bool CsvFilter::takesPieces(const PageTextForecast& forecast) {
  columns_ = ForecastColumnLefts(forecast);
  return columns_.has_value();
}

void CsvFilter::writePage(const ReportPage& page) {
  if (!columns_) {
    writeGrid(TextGrid(page));
    return;
  }
  pieces_.take(page);
  writeGrid(TextGrid(pieces_.settled(), *columns_));
}

void CsvFilter::writeGrid(const TextGrid& grid) {
  std::string line;
  for (int row = 0; row < grid.rows(); ++row) {
    line.clear();
    for (int column = 0; column < grid.columns(); ++column) {
      if (column > 0) line += separator_;
      line += '"';
      const std::string& text = grid.cell(row, column).text;
      // A text that is not well-formed UTF-8 gets U+FFFD where it is not.
      const std::string mended =
          WellFormedUtf8(text) ? std::string() : EncodeUtf8(DecodeUtf8(text));
      for (char c : mended.empty() ? text : mended) {
        if (c == '"') line += '"';
        line += c;
      }
      line += '"';
    }
    line += "\r\n";
    write(line);
  }
}

}  // namespace brelvane
