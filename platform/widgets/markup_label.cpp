/*
 * Draws a one-line caption whose "$" marks switch font, colour and vertical position. segments()
 * does all the parsing and measuring, and both sizeHint() and paintEvent() call it afresh, so the
 * size and the drawing always agree. Each setter ends in relayout(), which resizes the widget to
 * its content and repaints it.
 */
#include "platform/widgets/markup_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace brelvane {

namespace {

QFont ArialPixels(int pixels, bool bold) {
  // Sizes are in pixels, not points, so they do not vary with the screen's resolution setting.
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

enum class Placement { kBaseline, kTop, kBottom };

}  // namespace

MarkupLabel::MarkupLabel(const QString& caption, QWidget* parent)
    : QWidget(parent),
      caption_(caption),
      normal_{ArialPixels(11, false), Qt::black},
      small_{ArialPixels(13, true), Qt::black},
      strong_{ArialPixels(19, true), Qt::black},
      symbol_{QFont(QStringLiteral("Symbol")), Qt::black} {
  // QFont's constructor takes only a point size, so the pixel size is set here, before the first
  // measurement.
  symbol_.font.setPixelSize(16);
  relayout();
}

void MarkupLabel::setCaption(const QString& caption) {
  caption_ = caption;
  relayout();
}

void MarkupLabel::setNormalFont(const QFont& font, const QColor& color) {
  normal_ = {font, color};
  relayout();
}

void MarkupLabel::setSmallFont(const QFont& font, const QColor& color) {
  small_ = {font, color};
  relayout();
}

void MarkupLabel::setStrongFont(const QFont& font, const QColor& color) {
  strong_ = {font, color};
  relayout();
}

void MarkupLabel::setSymbolFont(const QFont& font, const QColor& color) {
  symbol_ = {font, color};
  relayout();
}

// Splits the caption at each "$"; the character after it selects the style and is not shown.
// "H$<2$=O" gives "H" in the normal font, "2" in the small font at the bottom of the line, and "O"
// in the normal font again, since an unlisted mark means normal.
std::vector<MarkupLabel::Segment> MarkupLabel::segments() const {
  struct Piece {
    QString text;
    const Style* style;
    Placement placement;
  };
  std::vector<Piece> pieces;
  const QStringList parts = caption_.split(QLatin1Char('$'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    // Text before the first "$" has no mark, so it is kept whole. This piece exists even for an
    // empty caption.
    if (i == 0) {
      pieces.push_back({part, &normal_, Placement::kBaseline});
      continue;
    }
    // An empty part, from "$$" or a trailing "$", yields a null mark and an empty normal piece.
    const QChar mark = part.isEmpty() ? QChar() : part[0];
    const QString text = part.mid(1);
    if (mark == QLatin1Char('>')) {
      pieces.push_back({text, &small_, Placement::kTop});
    } else if (mark == QLatin1Char('<')) {
      pieces.push_back({text, &small_, Placement::kBottom});
    } else if (mark == QLatin1Char('!')) {
      pieces.push_back({text, &strong_, Placement::kBaseline});
    } else if (mark == QLatin1Char('~')) {
      pieces.push_back({text, &symbol_, Placement::kBaseline});
    } else {
      pieces.push_back({text, &normal_, Placement::kBaseline});
    }
  }

  // The line is as high as its tallest font; baseline-aligned segments share the baseline of
  // the tallest ascent among them.
  double ascent = QFontMetricsF(normal_.font).ascent();
  double height = QFontMetricsF(normal_.font).height();
  for (const Piece& piece : pieces) {
    const QFontMetricsF fm(piece.style->font);
    if (piece.placement == Placement::kBaseline) ascent = std::max(ascent, fm.ascent());
    height = std::max(height, fm.height());
  }
  double descent = 0;
  for (const Piece& piece : pieces) {
    if (piece.placement == Placement::kBaseline) {
      descent = std::max(descent, QFontMetricsF(piece.style->font).descent());
    }
  }
  // The tallest ascent and the deepest descent may come from different fonts. With 10 + 3 and 8 +
  // 6, the heights are 13 and 14, but a shared baseline needs 10 + 6 = 16.
  height = std::max(height, ascent + descent);

  std::vector<Segment> segments;
  double x = 0;
  for (const Piece& piece : pieces) {
    const QFontMetricsF fm(piece.style->font);
    const double width = fm.horizontalAdvance(piece.text);
    double top = 0;
    switch (piece.placement) {
      case Placement::kBaseline:
        // Lowers smaller fonts onto the common baseline: with a line ascent of 17, a font of
        // ascent 10 starts at 7.
        top = ascent - fm.ascent();
        break;
      case Placement::kTop:
        top = 0;
        break;
      case Placement::kBottom:
        top = height - fm.height();
        break;
    }
    segments.push_back(
        {piece.text, piece.style->font, piece.style->color, QRectF(x, top, width, fm.height())});
    x += width;
  }
  return segments;
}

QSize MarkupLabel::sizeHint() const {
  QRectF bounds;
  for (const Segment& segment : segments()) bounds = bounds.united(segment.box);
  // Rounded up, so that a fractional text width is not clipped at the right or bottom edge.
  return QSize(static_cast<int>(std::ceil(bounds.right())),
               static_cast<int>(std::ceil(bounds.bottom())));
}

void MarkupLabel::relayout() {
  // Replaces whatever size the widget had, so a size set by hand lasts only until the next caption
  // or font change.
  resize(sizeHint());
  update();
}

void MarkupLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (const Segment& segment : segments()) {
    if (segment.text.isEmpty()) continue;
    painter.setFont(segment.font);
    painter.setPen(segment.color);
    // drawText() takes the baseline, not the top, so the font's ascent is added to the top of the
    // box.
    painter.drawText(
        QPointF(segment.box.left(), segment.box.top() + QFontMetricsF(segment.font).ascent()),
        segment.text);
  }
}

}  // namespace brelvane
