/*
 * Paints a patient's exams as a chart of two value lines over time, with one routine that works on
 * any painter at any scale. The vertical range comes from the plotted values and the horizontal
 * one from the first and last plotted dates, and everything drawn afterwards goes through those
 * two mappings. The layers go down in order: band, grid, limit lines, legend, dates, Bazett,
 * Fridericia, alert rings, so later ones cover earlier ones. The exams must already be in date
 * order, as CompleteHistory leaves them. The widget merely points to a history owned elsewhere and
 * calls the routine at scale 1.
 */
#include "lists/history_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace brelvane {

namespace {

const QColor kFridericiaColor(0x94, 0x27, 0x30);
const QColor kBazettColor(0xF0, 0xA8, 0x60);
// The band and alert colours are repeated as plain numbers in HistoryPicture
// (lists/history_form.cpp), so a change here does not reach that picture.
const QColor kBandColor(0xE3, 0xF2, 0xDC);
const QColor kGridColor(0xDD, 0xDD, 0xDD);
const QColor kAlertColor(0xE0, 0x00, 0x00);
const QColor kLimitColor(0x2E, 0x7D, 0x32);

QFont ChartFont(double pixels, bool bold = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  // Rounds to whole pixels, 11 * 1.5 = 16.5 giving 17, and keeps at least 1 because Qt refuses a
  // pixel size of 0, which a very small scale would round to.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setBold(bold);
  return font;
}

}  // namespace

void PaintHistoryChart(QPainter& painter, const QRectF& target, const PatientHistory& history,
                       double scale) {
  // Pen, brush, font and clip all change below, so both ways out of the function must restore the
  // painter for a caller that goes on drawing with it.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(target);
  painter.fillRect(target, Qt::white);

  // Pointers into history.exams, valid while that vector is unchanged. Each one has a date and a
  // Fridericia value, which is why both are dereferenced below without a test.
  std::vector<const HistoryExam*> points;
  for (const HistoryExam& exam : history.exams)
    if (exam.plotted()) points.push_back(&exam);

  // The margins hold the texts: scale numbers on the left, legend on top, dates below, and on the
  // right the limit labels, a gap of 10 plus a width of 54 making 64.
  const QRectF plot = target.adjusted(46 * scale, 22 * scale, -64 * scale, -30 * scale);
  const std::optional<int> upper = history.upperLimit();

  // The scale always shows the three lines, and every value with room around it.
  int low = 330, high = 520;
  for (const HistoryExam* exam : points) {
    low = std::min(low, *exam->fridericia - 20);
    high = std::max(high, *exam->fridericia + 20);
    if (exam->bazett) {
      low = std::min(low, *exam->bazett - 20);
      high = std::max(high, *exam->bazett + 20);
    }
  }
  // Widens the range to multiples of 50: the starting 330 and 520 become 300 and 550, and a value
  // of 560 gives 580, then 600. The span is therefore at least 250 and the division in yOf cannot
  // be by zero.
  low = static_cast<int>(std::floor(low / 50.0) * 50);
  high = static_cast<int>(std::ceil(high / 50.0) * 50);
  auto yOf = [&](double ms) { return plot.bottom() - (ms - low) / (high - low) * plot.height(); };

  qint64 firstDay = 0, lastDay = 0;
  if (!points.empty()) {
    // Front and back serve as earliest and latest day, which holds only for exams sorted by date.
    firstDay = points.front()->examDate->toJulianDay();
    lastDay = points.back()->examDate->toJulianDay();
  }
  auto xOf = [&](const QDate& date) {
    // One point, or several on the same day, would divide by zero here; they go to the middle of
    // the plot instead.
    if (lastDay == firstDay) return plot.center().x();
    return plot.left() +
           double(date.toJulianDay() - firstDay) / double(lastDay - firstDay) * plot.width();
  };

  // The normal band and the grid.
  if (upper) {
    painter.fillRect(QRectF(QPointF(plot.left(), yOf(*upper)), QPointF(plot.right(), yOf(350))),
                     kBandColor);
  }
  painter.setFont(ChartFont(10 * scale));
  // Since low and high are multiples of 50, the first and last grid lines fall exactly on the
  // plot's edges.
  for (int ms = low; ms <= high; ms += 50) {
    const double y = yOf(ms);
    painter.setPen(QPen(kGridColor, 1 * scale));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(Qt::black);
    painter.drawText(
        QRectF(target.left(), y - 7 * scale, plot.left() - target.left() - 4 * scale, 14 * scale),
        Qt::AlignRight | Qt::AlignVCenter, QString::number(ms));
  }
  auto limitLine = [&](int ms, const QColor& colour) {
    const double y = yOf(ms);
    painter.setPen(QPen(colour, 1.4 * scale, Qt::DashLine));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(colour);
    painter.drawText(QRectF(plot.right() + 10 * scale, y - 7 * scale, 54 * scale, 14 * scale),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1 ms").arg(ms));
  };
  limitLine(kQtShortBelowMs, kLimitColor);
  if (upper) limitLine(*upper, kLimitColor);
  limitLine(kQtcAlertMs, kAlertColor);
  painter.setPen(QPen(Qt::black, 1 * scale));
  painter.drawRect(plot);

  // The legend, over the plot's top edge.
  painter.setFont(ChartFont(11 * scale));
  double x = plot.left();
  for (auto [caption, colour, width] :
       {std::tuple<const char*, QColor, double>{"Fridericia", kFridericiaColor, 2.2},
        std::tuple<const char*, QColor, double>{"Bazett", kBazettColor, 1.6}}) {
    const double y = target.top() + 11 * scale;
    painter.setPen(QPen(colour, width * scale));
    painter.drawLine(QPointF(x, y), QPointF(x + 18 * scale, y));
    painter.setPen(Qt::black);
    const QString text = QString::fromUtf8(caption);
    painter.drawText(QPointF(x + 22 * scale, y + 4 * scale), text);
    // The advance is the 18 line, a gap of 4, the text's own width and 8 before the next entry,
    // measured in the legend font set above.
    x += 30 * scale + painter.fontMetrics().horizontalAdvance(text);
  }

  if (points.empty()) {
    painter.setPen(Qt::black);
    painter.setFont(ChartFont(13 * scale));
    // Tells apart no exam, a single exam that cannot be plotted, and several of which none has
    // both a date and a value.
    const char* text = history.exams.empty()       ? kNoExamText
                       : history.exams.size() == 1 ? kSingleExamText
                                                   : kNothingToPlotText;
    painter.drawText(plot, Qt::AlignCenter, QString::fromUtf8(text));
    painter.restore();
    return;
  }

  // The exam dates under the plot, as many as have room.
  painter.setFont(ChartFont(10 * scale));
  double lastLabelRight = -1e9;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double px = xOf(*points[i]->examDate);
    const QString text = HistoryDateText(points[i]->examDate);
    const double w = painter.fontMetrics().horizontalAdvance(text) + 6 * scale;
    const bool last = i + 1 == points.size();
    // A label that would touch the last one drawn is left out with its tick. With labels 66 wide
    // at 100, 150 and 170, the first ends at 133, the second would start at 117 and is skipped,
    // the third starts at 137 and is drawn.
    if (px - w / 2 < lastLabelRight && !last) continue;
    if (last && px - w / 2 < lastLabelRight && i > 0) continue;
    painter.setPen(QPen(Qt::black, 1 * scale));
    painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + 3 * scale));
    painter.drawText(QRectF(px - w / 2, plot.bottom() + 4 * scale, w, 14 * scale), Qt::AlignCenter,
                     text);
    lastLabelRight = px + w / 2;
  }

  // Bazett, lighter, under Fridericia.
  auto drawLine = [&](auto value, const QColor& colour, double width, double dot) {
    QPainterPath path;
    bool started = false;
    for (const HistoryExam* exam : points) {
      const std::optional<int> v = value(*exam);
      // An exam without this value is passed over, so the line joins its neighbours directly
      // across the gap.
      if (!v) continue;
      const QPointF at(xOf(*exam->examDate), yOf(*v));
      if (!started) {
        path.moveTo(at);
        started = true;
      } else {
        path.lineTo(at);
      }
    }
    painter.setPen(QPen(colour, width * scale));
    // The previous call leaves its dot colour as the brush, and drawPath would fill the area under
    // the line with it.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    for (const HistoryExam* exam : points)
      if (const std::optional<int> v = value(*exam))
        painter.drawEllipse(QPointF(xOf(*exam->examDate), yOf(*v)), dot * scale, dot * scale);
  };
  drawLine([](const HistoryExam& e) { return e.bazett; }, kBazettColor, 1.6, 2.5);
  drawLine([](const HistoryExam& e) { return e.fridericia; }, kFridericiaColor, 2.2, 3.2);

  // The alerts: a red ring round the point.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kAlertColor, 2 * scale));
  // The ring sits on the Fridericia point for both alerts, as both are computed from that value.
  for (const HistoryExam* exam : points) {
    if (!exam->qtcAlert && !exam->deltaAlert) continue;
    painter.drawEllipse(QPointF(xOf(*exam->examDate), yOf(*exam->fridericia)), 7 * scale,
                        7 * scale);
  }

  // Counts all exams, not plotted ones: two exams of which one is plotted get no note. A single
  // exam that cannot be plotted has already returned above with the same text.
  if (history.exams.size() == 1) {
    painter.setPen(Qt::black);
    painter.setFont(ChartFont(13 * scale));
    painter.drawText(QRectF(plot.left(), plot.top() + 6 * scale, plot.width(), 20 * scale),
                     Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(kSingleExamText));
  }
  painter.restore();
}

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryChart"));
}

// Keeps the pointer, not a copy: the history must outlive its use here. Call it again with the
// same pointer after changing the content, since that is what requests the repaint.
void HistoryChart::setHistory(const PatientHistory* history) {
  history_ = history;
  update();
}

void HistoryChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Without a history the chart still draws its axes, with the text for no exam.
  static const PatientHistory kNone;
  PaintHistoryChart(painter, QRectF(rect()), history_ != nullptr ? *history_ : kNone);
}

}  // namespace brelvane
