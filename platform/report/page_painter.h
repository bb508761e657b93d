// Paints printed pages: the one routine behind the preview, the printer and the PDF file.
//
//   QPainter p(&device);
//   PaintReportPage(p, page, device.logicalDpiX() / 25.4);  // device units per mm
//
//   QPrinter printer;  printer.setOutputFileName("fiche.pdf");
//   PrintReportPages(printer, pages);   // copies and page range as the printer says
#pragma once

#include <QFont>
#include <functional>
#include <string>
#include <vector>

#include "platform/report/core/report_pages.h"

class QPainter;
class QPrinter;

namespace brelvane {

// Paints `page` with the paper's top-left corner at the painter's origin, at `unitsPerMm`
// device units per millimetre, clipped to the paper. The page's background is not painted.
void PaintReportPage(QPainter& painter, const ReportPage& page, double unitsPerMm);

// The Qt font of a report font at `unitsPerMm` device units per millimetre on a device of
// `deviceDpi` logical dots per inch (what QFont's point size is counted in).
QFont QtReportFont(const ReportFont& font, double unitsPerMm, double deviceDpi);

// `text` cut to one line of `widthMm` in `font`, ending in an ellipsis ("DE LA FONTAINE-SAINT-É…"),
// when it is wider than that; empty when it fits. Measured as the pages paint it (no hinting),
// so a fitted text stands on one line in the preview, on paper and in a PDF.
std::string FitTextToBox(const std::string& text, const ReportFont& font, double widthMm);

// Sets the printer up for the pages (A4 portrait, no margins: positions count from the
// paper's corner) and prints them: the printer's page range (empty: all pages), and its copy
// count when the print system does not make the copies itself. Throws std::runtime_error when
// the printer cannot be started. `onProgress` hears of every sheet printed (done, total) and
// may throw ReportCancelled, which aborts the print job.
void PrintReportPages(QPrinter& printer, const std::vector<ReportPage>& pages,
                      const std::function<void(int done, int total)>& onProgress = {});

}  // namespace brelvane
