/*
 * Builds the look shared by the exam bar charts, the drawn logo, and a fixed-size dialog that
 * shows the QTc formulas above a chart. A chart is made in two steps, settings first and then one
 * bar series bound to a data source, and the parts that vary between charts travel in an
 * ExamChartLook. The dialog calls the same helpers for its own chart and puts the logo in its
 * bottom band. The formula captions are display text only: editing them changes no computed value.
 */
#include "app/formules.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/chart/db_chart.h"
#include "platform/widgets/gradient.h"
#include "platform/widgets/markup_label.h"
#include "platform/widgets/window_frame.h"

namespace brelvane {

namespace {

const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kDarkOlive(0x51, 0x51, 0x00);
const QColor kOrange(0xFF, 0x80, 0x00);
const QColor kLightYellow(0xFF, 0xFF, 0xB7);

// Sized in pixels rather than points, so text keeps its proportion to the pixel coordinates used
// for the labels and the logo.
QFont ArialFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

QStringList ExamChartFieldsMain() {
  return {QStringLiteral("MAXIMAL"), QStringLiteral("FRIDERICIA")};
}

QStringList ExamChartFieldsQtc() {
  return {QStringLiteral("BAZETT"),     QStringLiteral("FRIDERICIA"), QStringLiteral("HODGES"),
          QStringLiteral("RAUTAHARJU"), QStringLiteral("SAGIE"),      QStringLiteral("TABO")};
}

// Writes only the settings named here; whatever else ChartSettings holds stays as the caller left
// it.
void ApplyExamChartSettings(ChartSettings& s, const ExamChartLook& look) {
  s.backColor = look.background;
  s.bevel = false;
  s.title.visible = look.titleVisible;
  s.title.text = QStringList{QStringLiteral("Intervalle QT")};
  s.title.font = ArialFont(21);
  s.title.color = Qt::black;
  s.leftAxis.visible = false;
  s.leftAxis.gridVisible = false;
  s.leftAxis.minorTicksVisible = false;
  s.leftAxis.automatic = true;
  s.legendVisible = false;
  s.backWall.color = Qt::white;
  s.backWall.transparent = true;
  s.leftWall.color = Qt::white;
  s.view3DWalls = false;
  s.view3D = true;
  s.chart3DPercent = look.depthPercent;
  s.marginTop = 5;
}

std::unique_ptr<BarSeries> ExamChartSeries(DataSource* source, const QStringList& fields,
                                           const ExamChartLook& look) {
  auto series = std::make_unique<BarSeries>();
  series->title = QStringLiteral("BRELVANE");
  series->color = kOrange;
  series->gradient = true;
  series->outline = false;
  series->dark3D = false;
  series->showInLegend = false;
  series->barWidthPercent = look.barWidthPercent;
  series->marks.visible = true;
  series->marks.arrowLength = 20;
  // A default-constructed QColor is invalid, so a look that sets no mark background leaves the
  // series' own default untouched.
  if (look.markBackground.isValid()) series->marks.backColor = look.markBackground;
  series->dataSource = source;
  series->valueFields = fields;
  return series;
}

// Existing series are removed before the new one is added, so a second call on the same chart
// replaces its bars instead of adding another set.
void ConfigureExamChart(DbChart& chart, DataSource* source, const QStringList& fields,
                        const ExamChartLook& look) {
  ApplyExamChartSettings(chart.settings(), look);
  chart.removeAllSeries();
  chart.addSeries(ExamChartSeries(source, fields, look));
}

QPixmap BrelvaneLogo() {
  QPixmap logo(306, 45);
  // A new QPixmap holds undefined pixels until it is filled; the transparent fill also lets
  // whatever lies behind the logo show around the strokes.
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  // A heart beat traced in front of the name.
  QPainterPath trace;
  trace.moveTo(4, 26);
  // The y axis points down: 26 is the baseline, 4 the tip of the tall spike and 40 the bottom of
  // the dip after it.
  const QPointF beat[] = {{20, 26}, {26, 20}, {31, 26}, {36, 26}, {40, 31}, {46, 4},
                          {52, 40}, {57, 26}, {64, 26}, {71, 17}, {79, 26}, {92, 26}};
  for (const QPointF& point : beat) trace.lineTo(point);
  p.setPen(QPen(QColor(0x94, 0x27, 0x30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(trace);
  QFont font = ArialFont(34, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(font);
  QLinearGradient fill(0, 4, 0, 41);
  fill.setColorAt(0, QColor(0x91, 0x91, 0x00));
  fill.setColorAt(1, QColor(0x51, 0x51, 0x00));
  // drawText paints with the pen, not the brush, so the gradient has to be carried by the pen to
  // colour the letters.
  p.setPen(QPen(QBrush(fill), 1));
  // The box starts at 98, just past the trace's end at 92, and 98 + 208 reaches the logo's full
  // width of 306.
  p.drawText(QRectF(98, 0, 208, 45), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BRELVANE"));
  return logo;
}

// Does nothing when either window is null.
void CentreWindowOn(QWidget* window, const QWidget* over) {
  if (!window || !over) return;
  // The native window must exist for its frame to be known.
  window->winId();
  QRect frame = window->frameGeometry();
  // Moving the centre keeps the frame's size, and move() on a top-level window expects the frame's
  // corner, so no title bar or border correction is needed.
  frame.moveCenter(over->frameGeometry().center());
  window->move(frame.topLeft());
}

// Children are placed at absolute coordinates without a layout, hence the fixed size, and belong
// to the dialog, which deletes them.
FormuleForm::FormuleForm(DataSource& dataSource1, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormuleForm"));
  setWindowTitle(QStringLiteral("FormuleForm"));
  QFont standard(QStringLiteral("Liberation Sans"));
  standard.setPixelSize(11);
  standard.setBold(true);
  setFont(standard);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, kNavy);
  setPalette(colours);
  setFixedSize(712, 506);
  TitleBar1 = new TitleBar(this);
  WindowSnap1 = new WindowSnap(this);

  TopStrip = new GradientPanel(this);
  TopStrip->setGeometry(0, 0, 712, 10);
  TopStrip->setColors(QColor(0xFF, 0xFF, 0x80), QColor(0x91, 0x91, 0x00), Qt::Horizontal);
  BottomBand = new GradientPanel(this);
  BottomBand->setGeometry(0, 506 - 70, 712, 70);
  BottomBand->setColors(QColor(0x91, 0x91, 0x00), QColor(0xFF, 0xFF, 0x80), Qt::Horizontal);
  // Centres the logo in the band: x is 203, and y is 12 because the integer division drops the
  // half pixel.
  BottomBand->setPicture(BrelvaneLogo(), QPoint((712 - 306) / 2, (70 - 45) / 2));

  auto text = [this](const QString& caption, int left, int top, const QColor& colour) {
    auto* label = new QLabel(caption, this);
    label->setFont(ArialFont(16, true));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    label->move(left, top);
    // Without a layout the label must size itself, and only after its font is set, or the caption
    // could be cut.
    label->adjustSize();
    return label;
  };
  auto markup = [this](const QString& caption, int left, int top, const QColor& colour) {
    auto* label = new MarkupLabel(caption, this);
    label->setNormalFont(ArialFont(16, true), colour);
    label->setSmallFont(ArialFont(13, true), Qt::black);
    label->setStrongFont(ArialFont(19, true), Qt::black);
    label->move(left, top);
    return label;
  };

  text(QStringLiteral("Calcul de l' intervalle QT corrigé"), 24, 20, kMaroon);
  text(QStringLiteral("Formule de BAZETT "), 24, 44, kMaroon);
  BazettFormula =
      markup(QStringLiteral("QTc = QT maximal / intervalle RR $>0,5"), 248, 44, kMaroon);
  text(QStringLiteral("Formule de FRIDERICIA"), 24, 64, kMaroon);
  FridericiaFormula =
      markup(QStringLiteral("QTc = QT maximal / intervalle RR $>0,333"), 248, 64, kMaroon);
  text(QStringLiteral("Formule de HODGES"), 24, 84, Qt::black);
  // At a rate of 60 the correction is zero; at 80 it adds 1,75 x 20 = 35 ms.
  text(QStringLiteral("QTc = QT maximal + ( 1,75 x ( fréquence - 60 ))"), 248, 84, Qt::black);
  text(QStringLiteral("Formule de RAUTAHARJU"), 24, 104, Qt::black);
  text(QStringLiteral("QTc = QT maximal + ( 410 - 656 / (1 + fréquence / 100 ))"), 248, 104,
       Qt::black);
  text(QStringLiteral("Formule de SAGIE"), 24, 124, kDarkOlive);
  text(QStringLiteral("QTc = QT maximal + ( 0,154 x ( 1000 - intervalle RR ))"), 248, 124,
       kDarkOlive);
  text(QStringLiteral("Formule de TABO"), 24, 144, kMaroon);
  TaboFormula =
      markup(QStringLiteral("QTc = QT maximal / intervalle RR $>0,3879"), 248, 144, kMaroon);
  text(QStringLiteral("L' intervalle QTc est long lorsqu' il est > 440 ms chez l' homme > 460 "
                      "ms chez la femme"),
       24, 172, kNavy);
  text(QStringLiteral("L' intervalle QTc est court lorsqu' il est < 350 ms dans les 2 sexes"), 24,
       192, kNavy);

  DBChart1 = new DbChart(this);
  DBChart1->setGeometry(75, 208, 562, 225);
  // The background is left invalid, so the window's colour shows through.
  ExamChartLook look;
  look.depthPercent = 12;
  look.barWidthPercent = 60;
  look.markBackground = kLightYellow;
  look.titleVisible = false;
  ConfigureExamChart(*DBChart1, &dataSource1, ExamChartFieldsQtc(), look);
}

void FormuleForm::PopupMenu1Popup() {
  reject();
}

void FormuleForm::contextMenuEvent(QContextMenuEvent* event) {
  // Accepting the event stops it from passing on to the parent widget.
  event->accept();
  PopupMenu1Popup();
}

}  // namespace brelvane
