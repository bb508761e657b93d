/*
 * Paints a chart by using up one rectangle, area, from the outside in: margins, title, legend and
 * axis labels each take their share, and what is left is split between the front face and the 3D
 * depth. The order counts, since every step measures what the one before left over. Only then is
 * the value scale fixed and the plot painted from back to front: walls, grid and axes, bars,
 * marks. The factor s multiplies pens, gaps and fonts, so that one chart keeps its proportions on
 * a screen and on a printer.
 */
#include "platform/chart/chart_painter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/chart/chart_model.h"

namespace brelvane {

namespace {

// A font set in points reports a pixel size of -1, hence the two branches. At a scale of 6.25 an
// 11 pixel font becomes 69; the floor of 1 is there because Qt refuses a pixel size of 0.
QFont Scaled(QFont font, double scale) {
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  } else if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * scale);
  }
  return font;
}

// A colour a fraction of the way to white.
QColor Lighter(const QColor& color, double towardWhite) {
  // Moves each channel by the given share of its distance to 255: at 0.45 a channel of 0 becomes
  // 115 and one of 255 stays.
  auto mix = [&](int c) { return static_cast<int>(std::lround(c + (255 - c) * towardWhite)); };
  return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

// 1, 2 or 5 times a power of ten, the smallest not below `raw`.
double NiceStep(double raw) {
  // The logarithm below needs a positive, finite number.
  if (raw <= 0 || !std::isfinite(raw)) return 1;
  // For 577.2 the power is 100; 100, 200 and 500 are too small, so the step is 1000.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Maps values to pixels, which grow downwards. With 0..100 over pixels 220 to 20, the value 25
// lands on 170. maximum must exceed minimum or y() divides by zero; values outside the range are
// not clamped.
struct ValueScale {
  double minimum = 0;
  double maximum = 1;
  double top = 0;     // pixel of maximum
  double bottom = 1;  // pixel of minimum
  double y(double value) const {
    return bottom - (value - minimum) / (maximum - minimum) * (bottom - top);
  }
};

// A bar with the colour "none" or a fully transparent one is skipped, together with its mark.
bool DrawsBar(const Bar& bar) {
  return bar.color.isValid() && bar.color.alpha() != 0;
}

struct LegendEntry {
  QColor color;
  QString text;
};

// One entry per bar for a single series, else one per series shown in the legend.
std::vector<LegendEntry> LegendEntries(const Chart& chart) {
  std::vector<LegendEntry> entries;
  // Bars without a colour are listed too; PaintLegend gives them an empty swatch.
  if (chart.seriesCount() == 1) {
    for (const Bar& bar : chart.series(0).bars())
      entries.push_back({bar.color, FormatChartValue(bar.value) + ' ' + bar.label});
  } else {
    for (std::size_t i = 0; i < chart.seriesCount(); ++i) {
      const BarSeries& series = chart.series(i);
      if (series.showInLegend) entries.push_back({series.color, series.title});
    }
  }
  return entries;
}

// Expects a box already sized for the entries, with 3 units free above and below the rows.
void PaintLegend(QPainter& p, const QRectF& box, const std::vector<LegendEntry>& entries,
                 const QFont& font, double s) {
  const QFontMetricsF fm(font);
  p.setFont(font);
  p.setPen(QPen(Qt::black, s));
  p.setBrush(Qt::white);
  p.drawRect(box);
  double y = box.top() + 3 * s;
  for (const LegendEntry& entry : entries) {
    const QRectF swatch(box.left() + 4 * s, y + (fm.height() - 8 * s) / 2, 8 * s, 8 * s);
    p.setPen(QPen(Qt::black, s));
    p.setBrush(entry.color.isValid() ? QBrush(entry.color) : QBrush(Qt::NoBrush));
    p.drawRect(swatch);
    // Text drawn at a point sits on its baseline, so the ascent is added to the top of the row.
    p.drawText(QPointF(swatch.right() + 4 * s, y + fm.ascent()), entry.text);
    y += fm.height();
  }
}

}  // namespace

double ChartPixelScale(const QPaintDevice& device) {
  // 96 dpi is the scale of 1; a 600 dpi printer gives 6.25, and a device that reports no
  // resolution counts as 1.
  const int dpi = device.logicalDpiY();
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// An empty rectangle draws nothing and a scale of zero or less counts as 1. The painter's state is
// saved here and must be restored on every way out.
void PaintChart(QPainter& p, const QRectF& rect, const Chart& chart, double s) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  if (s <= 0) s = 1;
  const ChartSettings& cs = chart.settings();

  p.save();
  // Intersecting keeps a clip the caller has already set, while nothing of the chart spills out of
  // its box.
  p.setClipRect(rect, Qt::IntersectClip);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);

  if (cs.backColor.isValid()) p.fillRect(rect, cs.backColor);
  if (cs.bevel) {
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), s));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width so that the line lies wholly inside the clip.
    p.drawRect(rect.adjusted(s / 2, s / 2, -s / 2, -s / 2));
  }

  // A width of 400 with margins of 3 and 3 percent starts 12 in and leaves 376.
  QRectF area(rect.left() + rect.width() * cs.marginLeft / 100.0,
              rect.top() + rect.height() * cs.marginTop / 100.0,
              rect.width() * (100 - cs.marginLeft - cs.marginRight) / 100.0,
              rect.height() * (100 - cs.marginTop - cs.marginBottom) / 100.0);

  // Title, centred, one line under the other.
  const bool hasTitle =
      cs.title.visible && std::any_of(cs.title.text.begin(), cs.title.text.end(),
                                      [](const QString& line) { return !line.isEmpty(); });
  if (hasTitle) {
    const QFont font = Scaled(cs.title.font, s);
    const double height = QFontMetricsF(font).height();
    p.setPen(cs.title.color);
    // A line wider than the chart is drawn smaller until it fits whole: a class title cut at
    // both ends ("ntervalle QT norma") reads as another word on a medical document.
    const double room = std::max(1.0, area.width() - 2 * s);
    for (const QString& line : cs.title.text) {
      QFont lineFont = font;
      const double wide = QFontMetricsF(font).horizontalAdvance(line);
      if (wide > room) {
        if (font.pixelSize() > 0)
          lineFont.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * room / wide)));
        else
          lineFont.setPointSizeF(std::max(1.0, font.pointSizeF() * room / wide));
        // Rounded glyph advances may leave it a pixel too wide: one more step down.
        while (lineFont.pixelSize() > 1 && QFontMetricsF(lineFont).horizontalAdvance(line) > room)
          lineFont.setPixelSize(lineFont.pixelSize() - 1);
      }
      p.setFont(lineFont);
      // The designed line height keeps the bars where they stand.
      p.drawText(QRectF(area.left(), area.top(), area.width(), height),
                 Qt::AlignHCenter | Qt::AlignVCenter, line);
      area.setTop(area.top() + height);
    }
    area.setTop(area.top() + 4 * s);
  }

  // The legend is painted at once in the upper right corner, and area then ends 8 units to its
  // left, so the plot cannot cover it.
  if (cs.legendVisible) {
    const std::vector<LegendEntry> entries = LegendEntries(chart);
    if (!entries.empty()) {
      const QFont font = Scaled(cs.leftAxis.labelFont, s);
      const QFontMetricsF fm(font);
      double width = 0;
      for (const LegendEntry& entry : entries)
        width = std::max(width, fm.horizontalAdvance(entry.text));
      // The 20 units beside the text are 4 before the swatch, 8 for it, 4 after it and 4 at the
      // right edge.
      const QRectF box(area.right() - width - 20 * s, area.top(), width + 20 * s,
                       entries.size() * fm.height() + 6 * s);
      PaintLegend(p, box, entries, font, s);
      area.setRight(box.left() - 8 * s);
    }
  }

  const QFont bottomFont = Scaled(cs.bottomAxis.labelFont, s);
  const QFontMetricsF bottomMetrics(bottomFont);
  if (cs.bottomAxis.visible) area.setBottom(area.bottom() - bottomMetrics.height() - 4 * s);

  // Value range: zero and every value, or the fixed scale.
  double vmin = 0, vmax = 0;
  bool anyBar = false;
  // This pass runs for a fixed scale too, because anyBar is needed later. Bars without a colour
  // also widen the range.
  for (std::size_t i = 0; i < chart.seriesCount(); ++i) {
    for (const Bar& bar : chart.series(i).bars()) {
      vmin = std::min(vmin, bar.value);
      vmax = std::max(vmax, bar.value);
      anyBar = true;
    }
  }
  if (!cs.leftAxis.automatic) {
    vmin = cs.leftAxis.minimum;
    vmax = cs.leftAxis.maximum;
  }
  // Keeps the divisor in ValueScale::y above zero: with no bars, or all of them zero, the range
  // becomes 0..1. Written as a negation so that a NaN limit is caught as well.
  if (!(vmax > vmin)) vmax = vmin + 1;
  // Aims at about five steps: a range of 2886 gives 577.2, rounded up to 1000, with ticks at 0,
  // 1000 and 2000.
  const double step = NiceStep((vmax - vmin) / 5);

  const QFont leftFont = Scaled(cs.leftAxis.labelFont, s);
  const QFontMetricsF leftMetrics(leftFont);
  if (cs.leftAxis.visible) {
    const double width = std::max(leftMetrics.horizontalAdvance(FormatChartValue(vmax)),
                                  leftMetrics.horizontalAdvance(FormatChartValue(vmin)));
    area.setLeft(area.left() + width + 6 * s);
  }
  // In a small box the labels may have used up all the room; what is painted so far stays.
  if (area.width() <= 0 || area.height() <= 0) {
    p.restore();
    return;
  }

  const double depth =
      cs.view3D ? std::round(std::min(area.width(), area.height()) * cs.chart3DPercent / 200.0)
                : 0.0;
  // The front gives up depth at its top and right, and the back is the same rectangle moved into
  // that space, so both fit in area. A plot of 300 by 200 at 15 percent has a depth of 15.
  const QRectF front(area.left(), area.top() + depth, area.width() - depth, area.height() - depth);
  const QRectF back = front.translated(depth, -depth);

  // Room for the marks above positive bars and below negative ones.
  double markRoom = 0;
  // The tallest marks of any series set the room for all, since the series share one scale. The
  // mark box is 2 units higher than its text, so 2 of the 4 units added here stay free beyond it.
  for (std::size_t i = 0; i < chart.seriesCount(); ++i) {
    const SeriesMarks& marks = chart.series(i).marks;
    if (marks.visible) {
      markRoom = std::max(
          markRoom, marks.arrowLength * s + QFontMetricsF(Scaled(marks.font, s)).height() + 4 * s);
    }
  }
  ValueScale scale;
  scale.minimum = vmin;
  scale.maximum = vmax;
  scale.top = front.top() + (vmax > 0 ? markRoom : 0);
  scale.bottom = front.bottom() - (vmin < 0 ? markRoom : 0);
  // At least one pixel between the two ends, so that larger values still lie higher.
  if (scale.bottom - scale.top < 1) scale.bottom = scale.top + 1;

  // Walls.
  const QPen wallPen(QColor(0x80, 0x80, 0x80), s);
  if (cs.backWall.visible) {
    p.setPen(wallPen);
    p.setBrush(cs.backWall.transparent ? QBrush(Qt::NoBrush) : QBrush(cs.backWall.color));
    p.drawRect(back);
  }
  // Without depth these two walls would collapse into lines.
  if (cs.view3DWalls && depth > 0) {
    if (cs.leftWall.visible) {
      p.setPen(wallPen);
      p.setBrush(cs.leftWall.transparent ? QBrush(Qt::NoBrush) : QBrush(cs.leftWall.color));
      p.drawPolygon(
          QPolygonF({front.topLeft(), back.topLeft(), back.bottomLeft(), front.bottomLeft()}));
    }
    if (cs.bottomWall.visible) {
      p.setPen(wallPen);
      p.setBrush(cs.bottomWall.transparent ? QBrush(Qt::NoBrush) : QBrush(cs.bottomWall.color));
      p.drawPolygon(QPolygonF(
          {front.bottomLeft(), back.bottomLeft(), back.bottomRight(), front.bottomRight()}));
    }
  }

  // Left axis: ticks, labels and grid at whole steps.
  if (cs.leftAxis.visible) {
    p.setFont(leftFont);
    // The first multiple of step inside the range: from -300 with a step of 500 the ticks start at
    // 0, not at -300.
    const double first = std::ceil(vmin / step) * step;
    // Repeated addition gathers rounding errors; the small allowance keeps a tick that falls on
    // vmax from being lost.
    for (double v = first; v <= vmax + step * 1e-9; v += step) {
      const double y = scale.y(v);
      if (cs.leftAxis.gridVisible) {
        p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), s, Qt::DotLine));
        // Grid lines lie on the back wall, which is depth higher than the front where the tick is
        // drawn.
        p.drawLine(QPointF(back.left(), y - depth), QPointF(back.right(), y - depth));
      }
      p.setPen(QPen(cs.leftAxis.labelColor, s));
      p.drawLine(QPointF(front.left() - 4 * s, y), QPointF(front.left(), y));
      p.drawText(QRectF(rect.left(), y - leftMetrics.height() / 2,
                        front.left() - 6 * s - rect.left(), leftMetrics.height()),
                 Qt::AlignRight | Qt::AlignVCenter, FormatChartValue(v));
      if (cs.leftAxis.minorTicksVisible) {
        // Three short ticks divide a step in quarters: 250, 500 and 750 for a step of 1000, cut
        // off at vmax.
        for (int k = 1; k < 4; ++k) {
          const double mv = v + step * k / 4;
          if (mv > vmax) break;
          const double my = scale.y(mv);
          p.drawLine(QPointF(front.left() - 2 * s, my), QPointF(front.left(), my));
        }
      }
    }
    p.setPen(QPen(Qt::black, s));
    p.drawLine(front.topLeft(), front.bottomLeft());
  }

  // The zero line, so that negative bars stand below it.
  if (vmin < 0) {
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), s));
    const double y0 = scale.y(0);
    p.drawLine(QPointF(front.left(), y0), QPointF(front.right(), y0));
    if (depth > 0) {
      // Carries the line back along the depth at the right edge, so that it meets the back wall.
      p.drawLine(QPointF(front.right(), y0), QPointF(back.right(), y0 - depth));
    }
  }

  // Bottom axis labels under the slots of the first series.
  if (cs.bottomAxis.visible) {
    p.setPen(QPen(Qt::black, s));
    p.drawLine(front.bottomLeft(), front.bottomRight());
    if (chart.seriesCount() > 0 && !chart.series(0).bars().empty()) {
      const auto& bars = chart.series(0).bars();
      const double slot = front.width() / bars.size();
      p.setFont(bottomFont);
      p.setPen(cs.bottomAxis.labelColor);
      for (std::size_t i = 0; i < bars.size(); ++i) {
        // The box is two slots wide around the slot's middle, which lets a long label reach half a
        // slot to either side. With slots of 60 the first runs from -30 to 90, centred on 30.
        const QRectF box(front.left() + i * slot - slot / 2, front.bottom() + 2 * s, slot * 2,
                         bottomMetrics.height());
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, bars[i].label);
      }
    }
  }

  // Bars, then their marks on top of every bar.
  const double y0 = scale.y(0);
  // Each series divides the full width by its own number of bars, so series of equal length stand
  // in the same places and a later one is painted over an earlier one.
  for (std::size_t si = 0; si < chart.seriesCount() && anyBar; ++si) {
    const BarSeries& series = chart.series(si);
    const auto& bars = series.bars();
    if (bars.empty()) continue;
    const double slot = front.width() / bars.size();
    // At 70 percent a slot of 60 holds a bar of 42 with 9 free on each side.
    const double width = slot * std::clamp(series.barWidthPercent, 1, 100) / 100.0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const Bar& bar = bars[i];
      if (!DrawsBar(bar)) continue;
      const double x = front.left() + i * slot + (slot - width) / 2;
      const double yv = scale.y(bar.value);
      // A negative value lies below y0, so its bar hangs from the zero line; taking the smaller
      // and larger pixel serves both cases.
      const double top = std::min(yv, y0), bottom = std::max(yv, y0);
      const QColor side = series.dark3D ? bar.color.darker(130) : bar.color;
      const QColor roof = series.dark3D ? bar.color.darker(115) : bar.color;
      p.setPen(series.outline ? QPen(Qt::black, s) : QPen(Qt::NoPen));
      // Side and roof come before the face, whose outline then covers the edges they share.
      if (depth > 0) {
        p.setBrush(side);
        p.drawPolygon(
            QPolygonF({QPointF(x + width, top), QPointF(x + width + depth, top - depth),
                       QPointF(x + width + depth, bottom - depth), QPointF(x + width, bottom)}));
        p.setBrush(roof);
        p.drawPolygon(
            QPolygonF({QPointF(x, top), QPointF(x + depth, top - depth),
                       QPointF(x + width + depth, top - depth), QPointF(x + width, top)}));
      }
      const QRectF face(x, top, width, std::max(bottom - top, 0.0));
      if (series.gradient) {
        QLinearGradient gradient(face.topLeft(), face.bottomLeft());
        gradient.setColorAt(0, Lighter(bar.color, 0.45));
        gradient.setColorAt(1, bar.color);
        p.setBrush(gradient);
      } else {
        p.setBrush(bar.color);
      }
      p.drawRect(face);
    }
  }
  // A second pass, because the side of a bar could otherwise cover the mark of the one before it.
  for (std::size_t si = 0; si < chart.seriesCount() && anyBar; ++si) {
    const BarSeries& series = chart.series(si);
    const auto& bars = series.bars();
    if (bars.empty() || !series.marks.visible) continue;
    const QFont font = Scaled(series.marks.font, s);
    const QFontMetricsF fm(font);
    p.setFont(font);
    const double slot = front.width() / bars.size();
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const Bar& bar = bars[i];
      if (!DrawsBar(bar)) continue;
      const QString text = FormatChartValue(bar.value);
      // Half the depth to the right is the middle of the roof.
      const double cx = front.left() + (i + 0.5) * slot + depth / 2;
      const double yv = scale.y(bar.value);
      const bool below = bar.value < 0;
      // The arrow of a positive bar starts at the rear edge of the roof and goes up; that of a
      // negative bar starts at the lower edge of the face and goes down.
      const double start = (below ? yv : yv - depth);
      const double end =
          below ? start + series.marks.arrowLength * s : start - series.marks.arrowLength * s;
      p.setPen(QPen(series.marks.arrowColor, s));
      p.drawLine(QPointF(cx, start), QPointF(cx, end));
      const double w = fm.horizontalAdvance(text) + 6 * s;
      const double h = fm.height() + 2 * s;
      // The box touches the arrow's end, hanging below it for a negative bar and standing on it
      // otherwise.
      const QRectF box(cx - w / 2, below ? end : end - h, w, h);
      p.setPen(QPen(series.marks.frameColor, s));
      p.setBrush(series.marks.backColor);
      p.drawRect(box);
      p.setPen(series.marks.fontColor);
      p.drawText(box, Qt::AlignCenter, text);
    }
  }

  // Gives the caller back its own clip, pen, brush, font and render hints.
  p.restore();
}

}  // namespace brelvane
