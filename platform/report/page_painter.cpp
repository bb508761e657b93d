#include "platform/report/page_painter.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPageRanges>
#include <QPageSize>
#include <QPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/report/qt_graphic.h"

namespace brelvane {

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;

QColor ToQColor(Rgb rgb) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

int QtAlignment(TextAlign align) {
  switch (align) {
    case TextAlign::taRightJustify:
      return Qt::AlignRight;
    case TextAlign::taCenter:
      return Qt::AlignHCenter;
    case TextAlign::taLeftJustify:
      break;
  }
  return Qt::AlignLeft;
}

}  // namespace

QFont QtReportFont(const ReportFont& font, double unitsPerMm, double deviceDpi) {
  QFont f(QString::fromStdString(font.family));
  const double pixels = font.sizePt * kMmPerPoint * unitsPerMm;
  // Point sizes count in the device's own dots per inch: this gives `pixels` device units
  // whatever the device.
  f.setPointSizeF(pixels * 72.0 / deviceDpi);
  f.setBold(font.bold);
  f.setItalic(font.italic);
  f.setUnderline(font.underline);
  // The same glyph advances on screen, printer and PDF, so a line breaks at the same word.
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

std::string FitTextToBox(const std::string& text, const ReportFont& font, double widthMm) {
  // Measured at ten times the point size on a device of 720 dots per inch: advances without
  // hinting scale with the size, and this keeps their rounding far below a hundredth of a mm.
  constexpr double kMeasureDpi = 720.0;
  constexpr double kUnitsPerMm = kMeasureDpi / 25.4;
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_RGB32);
    const int dotsPerMeter = static_cast<int>(std::lround(kMeasureDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
  }();
  if (text.empty() || widthMm <= 0) return {};
  // The texts of a long list share a handful of fonts. Reports run on the interface thread
  // only, as fonts must.
  static std::optional<std::pair<ReportFont, QFontMetricsF>> last;
  if (!last || !(last->first == font)) {
    last.emplace(font, QFontMetricsF(QtReportFont(font, kUnitsPerMm, kMeasureDpi), &device));
  }
  const QFontMetricsF& metrics = last->second;
  const QString whole = QString::fromStdString(text);
  const double width = widthMm * kUnitsPerMm;
  if (whole.indexOf(QLatin1Char('\n')) < 0 && metrics.horizontalAdvance(whole) <= width) return {};
  QString line = whole;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics.elidedText(line, Qt::ElideRight, width).toStdString();
}

void PaintReportPage(QPainter& painter, const ReportPage& page, double unitsPerMm) {
  painter.save();
  painter.setClipRect(QRectF(0, 0, page.widthMm * unitsPerMm, page.heightMm * unitsPerMm),
                      Qt::IntersectClip);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double dpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;
  // The pages of a list share a handful of fonts: convert each once per page, not per item.
  const ReportFont* lastFont = nullptr;
  QFont qfont;
  std::optional<QFontMetricsF> metrics;
  for (const PrintedItem& item : page.items) {
    const QRectF box(item.box.left * unitsPerMm, item.box.top * unitsPerMm,
                     item.box.width * unitsPerMm, item.box.height * unitsPerMm);
    if (item.kind != PrintedItemKind::pkText) {
      if (const QtGraphic* g = ItemGraphic(item)) g->paint(painter, box);
      continue;
    }
    if (!item.transparent) painter.fillRect(box, ToQColor(item.background));
    if (!lastFont || !(*lastFont == item.font)) {
      qfont = QtReportFont(item.font, unitsPerMm, dpi);
      lastFont = &item.font;
      painter.setFont(qfont);
      metrics.emplace(qfont, painter.device());
    }
    painter.setPen(ToQColor(item.font.color));
    // One line per box: a text wider than its box was cut with an ellipsis when its band
    // printed; a page made elsewhere is cut here the same way. Nothing is drawn outside the
    // box, so no part of a text hides under another.
    QString text = QString::fromStdString(item.shownText());
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (metrics->horizontalAdvance(text) > box.width()) {
      text = metrics->elidedText(text, Qt::ElideRight, box.width());
    }
    painter.drawText(box, QtAlignment(item.align) | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  painter.restore();
}

void PrintReportPages(QPrinter& printer, const std::vector<ReportPage>& pages,
                      const std::function<void(int done, int total)>& onProgress) {
  if (pages.empty()) return;
  const ReportPage& first = pages.front();
  printer.setFullPage(true);
  printer.setPageSize(QPageSize(QSizeF(first.widthMm, first.heightMm), QPageSize::Millimeter,
                                QString(), QPageSize::FuzzyMatch));
  printer.setPageOrientation(first.widthMm > first.heightMm ? QPageLayout::Landscape
                                                            : QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

  const QPageRanges ranges = printer.pageRanges();
  std::vector<const ReportPage*> chosen;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (ranges.isEmpty() || ranges.contains(static_cast<int>(i) + 1)) chosen.push_back(&pages[i]);
  }
  if (chosen.empty()) return;
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());

  QPainter painter;
  if (!painter.begin(&printer)) {
    throw std::runtime_error("L'impression n'a pas pu commencer sur l'imprimante \"" +
                             printer.printerName().toStdString() + "\".");
  }
  const double unitsPerMm = printer.resolution() / 25.4;
  const int total = copies * static_cast<int>(chosen.size());
  int done = 0;
  try {
    for (int copy = 0; copy < copies; ++copy) {
      for (const ReportPage* page : chosen) {
        if (done > 0 && !printer.newPage()) {
          throw std::runtime_error("L'impression s'est interrompue.");
        }
        PaintReportPage(painter, *page, unitsPerMm);
        ++done;
        if (onProgress) onProgress(done, total);
      }
    }
  } catch (...) {
    // Nothing of a stopped job goes to the printer, nor stays in the file printed to.
    printer.abort();
    painter.end();
    if (!printer.outputFileName().isEmpty()) QFile::remove(printer.outputFileName());
    throw;
  }
  if (!painter.end()) throw std::runtime_error("L'impression s'est interrompue.");
}

}  // namespace brelvane
