#include "platform/report/core/csv_filter.h"

#include <algorithm>

#include "platform/report/core/text_grid.h"

namespace brelvane {

namespace {

// The text between double quotes, each of its double quotes doubled; a text that is not
// well-formed UTF-8 gets U+FFFD where it is not.
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  bool plain = true;
  for (char c : text) {
    if (c == '"' || static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += text;
  } else {
    const std::string mended = WellFormedUtf8(text) ? std::string() : EncodeUtf8(DecodeUtf8(text));
    for (char c : mended.empty() ? text : mended) {
      if (c == '"') out += '"';
      out += c;
    }
  }
  out += '"';
}

}  // namespace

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
  if (!writeLines(pieces_.settled())) writeGrid(TextGrid(pieces_.settled(), *columns_));
}

bool CsvFilter::writeLines(const std::vector<const PrintedItem*>& texts) {
  // What the grid of these texts on the page's columns writes, a line at a time: a run of
  // bands gives its texts from the top down, and its grid would hold a cell for every column of
  // every line only to be written once. Texts out of that order go through the grid.
  if (columnKeys_.empty()) {
    for (double left : *columns_) columnKeys_.push_back(GridKey(left));
    std::sort(columnKeys_.begin(), columnKeys_.end());
    columnKeys_.erase(std::unique(columnKeys_.begin(), columnKeys_.end()), columnKeys_.end());
  }
  if (columnKeys_.empty()) return false;
  std::int64_t lastTop = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::int64_t top = GridKey(texts[i]->box.top);
    if (i > 0 && top < lastTop) return false;
    lastTop = top;
  }
  std::string& lines = lines_;
  lines.clear();
  lineCells_.resize(columnKeys_.size());
  std::size_t i = 0;
  while (i < texts.size()) {
    const std::int64_t top = GridKey(texts[i]->box.top);
    for (std::string& cell : lineCells_) cell.clear();
    for (; i < texts.size() && GridKey(texts[i]->box.top) == top; ++i) {
      const PrintedItem& item = *texts[i];
      // The last column that begins at or before the box's left edge, else the first; texts
      // that share a cell are joined by one blank.
      auto after = std::upper_bound(columnKeys_.begin(), columnKeys_.end(), GridKey(item.box.left));
      const std::size_t column =
          after == columnKeys_.begin() ? 0
                                       : static_cast<std::size_t>(after - columnKeys_.begin() - 1);
      std::string& cell = lineCells_[column];
      if (item.text.empty()) continue;
      if (!cell.empty()) cell += ' ';
      cell += item.text;
    }
    for (std::size_t column = 0; column < lineCells_.size(); ++column) {
      if (column > 0) lines += separator_;
      AppendQuoted(lines, lineCells_[column]);
    }
    lines += "\r\n";
  }
  write(lines);
  return true;
}


void CsvFilter::writeGrid(const TextGrid& grid) {
  // The lines of a grid go out in one write: a piece of a long list holds hundreds.
  std::string& lines = lines_;
  lines.clear();
  for (int row = 0; row < grid.rows(); ++row) {
    for (int column = 0; column < grid.columns(); ++column) {
      if (column > 0) lines += separator_;
      AppendQuoted(lines, grid.cell(row, column).text);
    }
    lines += "\r\n";
  }
  write(lines);
}

}  // namespace brelvane
