#include "platform/report/page_painter.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPageRanges>
#include <QPageSize>
#include <QPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>
#include <QTransform>
#include <algorithm>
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

// Whether drawText would lay `text` out on the one line that the shaped text holds: no line
// break or tab, no blank at either end (they move a right-aligned line), nothing that a
// bidirectional layout would turn.
bool PlainOneLine(const QString& text) {
  if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || u == 0x26 || (u >= 0x0590 && u < 0x0900) || u >= 0x2000)
      return false;
  }
  return true;
}

// A one-line text shaped once in one font: the glyphs that drawText would lay out for it,
// with the measures by which it places them in a box. The texts of a long list are few and
// repeat (names, dates, sexes), and shaping them is most of the cost of painting a page.
struct ShapedText {
  // What the font's metrics measure of the whole text, by which a text too wide is cut.
  qreal metricsAdvance = 0;
  QList<QGlyphRun> runs;
  qreal advance = 0;
  qreal width = 0;
  qreal height = 0;
};

// The shaped texts of the fonts of the pages, kept for the next pages and bounded: a font's
// texts are dropped together once they are many.
class ShapedTexts {
 public:
  // `font` as the painter holds it for its device (`device` gives its resolution: a font of
  // the same size lays its glyphs out otherwise on another), `metrics` its metrics there.
  const ShapedText& get(const QFont& font, const QPaintDevice* device, const QFontMetricsF& metrics,
                        const QString& text) {
    QHash<QString, ShapedText>& texts =
        textsOf(font, device ? device->logicalDpiX() : 0, device ? device->logicalDpiY() : 0);
    auto found = texts.constFind(text);
    if (found != texts.constEnd()) return *found;
    if (texts.size() >= kMaxTextsPerFont) texts.clear();
    ShapedText& shaped = texts[text];
    shaped.metricsAdvance = metrics.horizontalAdvance(text);
    if (!PlainOneLine(text)) return shaped;
    // As drawText lays out one line that never wraps: the line at the layout's origin.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setAlignment(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    const bool oneLine = !layout.createLine().isValid();
    layout.endLayout();
    if (oneLine) {
      shaped.runs = layout.glyphRuns();
      shaped.advance = line.horizontalAdvance();
      shaped.width = line.naturalTextWidth();
      shaped.height = line.height();
    }
    return shaped;
  }

 private:
  static constexpr qsizetype kMaxTextsPerFont = 16384;
  static constexpr std::size_t kMaxFonts = 16;

  struct FontTexts {
    QFont font;
    int dpiX;
    int dpiY;
    QHash<QString, ShapedText> texts;
  };

  QHash<QString, ShapedText>& textsOf(const QFont& font, int dpiX, int dpiY) {
    for (FontTexts& known : fonts_) {
      if (known.dpiX == dpiX && known.dpiY == dpiY && known.font == font) return known.texts;
    }
    if (fonts_.size() >= kMaxFonts) fonts_.clear();
    fonts_.push_back({font, dpiX, dpiY, {}});
    return fonts_.back().texts;
  }

  std::vector<FontTexts> fonts_;
};

// Paints `text` in the painter's font at the top of `box` as drawText(box, align | AlignTop |
// TextSingleLine, text) paints it, from the shaped texts; false when it must be left to
// drawText (a text that does not stand inside its box is clipped there, and decorations and
// texts out of the ordinary are drawText's).
bool PaintShaped(QPainter& painter, const ShapedText& shaped, const QRectF& box, int align) {
  const QFont& font = painter.font();
  if (font.underline() || font.strikeOut() || font.overline() || shaped.runs.isEmpty())
    return false;
  const QTransform& transform = painter.transform();
  if (transform.type() > QTransform::TxScale) return false;
  qreal boundsOffset = 0;
  if (align & Qt::AlignRight) {
    boundsOffset = box.width() - shaped.width;
  } else if (align & Qt::AlignHCenter) {
    boundsOffset = (box.width() - shaped.width) / 2;
    const qreal scale = transform.m11();
    if (scale != 0) boundsOffset = qRound(boundsOffset * scale) / scale;
  }
  if (!box.contains(QRectF(box.x() + boundsOffset, box.y(), shaped.width, shaped.height)))
    return false;
  qreal offset = 0;
  if (align & Qt::AlignRight) {
    offset = box.width() - shaped.advance;
  } else if (align & Qt::AlignHCenter) {
    offset = (box.width() - shaped.advance) / 2;
  }
  const QPointF origin(box.x() + offset, box.y());
  for (const QGlyphRun& run : shaped.runs) painter.drawGlyphRun(origin, run);
  return true;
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
  // The texts of a long list share a handful of fonts, and few texts that repeat: each is
  // measured once per font (a bounded number of them). Reports run on the interface thread
  // only, as fonts must.
  struct Measured {
    ReportFont font;
    QFontMetricsF metrics;
    QHash<QString, qreal> advances;
  };
  static std::vector<Measured> fonts;
  auto known =
      std::find_if(fonts.begin(), fonts.end(), [&](const Measured& m) { return m.font == font; });
  if (known == fonts.end()) {
    if (fonts.size() >= 16) fonts.clear();
    fonts.push_back(
        {font, QFontMetricsF(QtReportFont(font, kUnitsPerMm, kMeasureDpi), &device), {}});
    known = fonts.end() - 1;
  }
  const QFontMetricsF& metrics = known->metrics;
  const QString whole = QString::fromStdString(text);
  const double width = widthMm * kUnitsPerMm;
  auto advance = known->advances.constFind(whole);
  if (advance == known->advances.constEnd()) {
    if (known->advances.size() >= 16384) known->advances.clear();
    advance = known->advances.insert(whole, metrics.horizontalAdvance(whole));
  }
  if (whole.indexOf(QLatin1Char('\n')) < 0 && *advance <= width) return {};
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
  // Reports paint on the interface thread only, as fonts must.
  static ShapedTexts shapedTexts;
  const ReportFont* lastFont = nullptr;
  QFont qfont;
  std::optional<QFontMetricsF> metrics;
  // What was painted so far, each with a millimetre around it for what a text or an edge
  // may reach beyond its box: a white box that meets none of it paints white on the white
  // paper, and is left out (most of a long list's PDF would be such boxes).
  // Kept by bands of the page's height, so that a box is compared with its neighbours only.
  const double reach = unitsPerMm;
  const double bandHeight = 8 * unitsPerMm;
  std::vector<std::vector<QRectF>> painted(
      static_cast<std::size_t>(std::max(1.0, std::ceil(page.heightMm * unitsPerMm / bandHeight))));
  auto bandsOf = [&](const QRectF& r) {
    const auto band = [&](double y) {
      return static_cast<std::size_t>(
          std::clamp(std::floor(y / bandHeight), 0.0, static_cast<double>(painted.size() - 1)));
    };
    return std::pair(band(r.top()), band(r.bottom()));
  };
  auto meetsPainted = [&](const QRectF& box) {
    const auto [first, last] = bandsOf(box);
    for (std::size_t b = first; b <= last; ++b) {
      for (const QRectF& r : painted[b]) {
        if (r.intersects(box)) return true;
      }
    }
    return false;
  };
  auto addPainted = [&](const QRectF& box) {
    const QRectF r = box.adjusted(-reach, -reach, reach, reach);
    const auto [first, last] = bandsOf(r);
    for (std::size_t b = first; b <= last; ++b) painted[b].push_back(r);
  };
  for (const PrintedItem& item : page.items) {
    const QRectF box(item.box.left * unitsPerMm, item.box.top * unitsPerMm,
                     item.box.width * unitsPerMm, item.box.height * unitsPerMm);
    if (item.kind != PrintedItemKind::pkText) {
      if (const QtGraphic* g = ItemGraphic(item)) g->paint(painter, box);
      addPainted(box);
      continue;
    }
    if (!item.transparent && (item.background != kWhite || meetsPainted(box)))
      painter.fillRect(box, ToQColor(item.background));
    addPainted(box);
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
    const ShapedText* shaped = &shapedTexts.get(painter.font(), painter.device(), *metrics, text);
    if (shaped->metricsAdvance > box.width()) {
      text = metrics->elidedText(text, Qt::ElideRight, box.width());
      shaped = &shapedTexts.get(painter.font(), painter.device(), *metrics, text);
    }
    const int align = QtAlignment(item.align);
    if (!PaintShaped(painter, *shaped, box, align)) {
      painter.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, text);
    }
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
