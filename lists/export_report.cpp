/*
 * Turns a one-based file type number into an export filter and sends a report through it. The
 * number picks an entry of the kind table, the entry's kind picks the filter, and the filter
 * receives the path unchanged, with no extension added here.
 */
#include "lists/export_report.h"

#include <stdexcept>

#include "platform/report/core/csv_filter.h"
#include "platform/report/core/rtf_filter.h"
#include "platform/report/core/text_filter.h"
#include "platform/report/core/xls_filter.h"
#include "platform/report/core/xml_filter.h"
#include "platform/report/html_filter.h"
#include "platform/report/pdf_filter.h"
#include "platform/report/report.h"

namespace brelvane {

namespace {

// The report templates set the comma as the separator of every CSV export of the program.
constexpr char kCsvSeparator = ',';

}  // namespace

// The order is a contract: ExportKindAt finds an entry by position alone, so moving one changes
// what every number after it means. A new kind needs an entry here, a larger array size and a case
// in CreateExportFilter.
const std::array<ExportKindEntry, 8>& ExportKinds() {
  static const std::array<ExportKindEntry, 8> kinds = {{
      {ExportKind::ekCsv, " Fichiers Comma Separated Values [*.CSV)", "*.csv", "csv"},
      {ExportKind::ekWord, " Fichiers Microsoft Word (*.DOC)", "*.doc", "doc"},
      {ExportKind::ekHtml, " Fichiers HyperText Markup Language (*.HTML)  ", "*.html", "html"},
      {ExportKind::ekPdf, " Fichiers Acrobat Format (*.PDF)", "*.pdf", "pdf"},
      {ExportKind::ekRtf, " Fichiers Rich Text Format (*.RTF)", "*.rtf", "rtf"},
      {ExportKind::ekText, " Fichiers Texte (*.TXT)", "*.txt", "txt"},
      {ExportKind::ekExcel, " Fichiers Microsoft Excel (*.XLS)", "*.xls", "xls"},
      {ExportKind::ekXml, " Fichiers Extensible Markup Language (*.XML)", "*.xml", "xml"},
  }};
  return kinds;
}

// Valid numbers run from 1 (CSV) to 8 (XML); 0 and 9 throw. The check comes before the
// subtraction, since 0 would otherwise become a huge unsigned position.
const ExportKindEntry& ExportKindAt(int index) {
  if (index < 1 || index > static_cast<int>(ExportKinds().size())) {
    throw std::out_of_range("Type de fichier inconnu : " + std::to_string(index));
  }
  return ExportKinds()[static_cast<std::size_t>(index - 1)];
}

std::unique_ptr<ExportFilter> CreateExportFilter(ExportKind kind, const std::string& path,
                                                 std::shared_ptr<Env> env) {
  switch (kind) {
    case ExportKind::ekCsv:
      return std::make_unique<CsvFilter>(path, kCsvSeparator, env);
    // Both kinds share one filter, so a .doc export holds RTF content under a different extension.
    case ExportKind::ekWord:
    case ExportKind::ekRtf:
      return std::make_unique<RtfFilter>(path, env);
    case ExportKind::ekHtml:
      return std::make_unique<HtmlFilter>(path, env);
    case ExportKind::ekPdf:
      return std::make_unique<PdfFilter>(path, env);
    case ExportKind::ekText:
      return std::make_unique<TextFilter>(path, env);
    case ExportKind::ekExcel:
      return std::make_unique<XlsFilter>(path, env);
    case ExportKind::ekXml:
      return std::make_unique<XmlFilter>(path, env);
  }
  // Reached only by a kind without a case above, such as an integer cast to the enum.
  throw std::out_of_range("Type de fichier inconnu");
}

// An unknown number throws before any filter is created for the path. The filter lives until the
// export returns or throws.
void ExportReport(Report& report, const std::string& path, int index) {
  std::unique_ptr<ExportFilter> filter = CreateExportFilter(ExportKindAt(index).kind, path);
  report.exportTo(*filter);
}

}  // namespace brelvane
