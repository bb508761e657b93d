// The formulas window FormuleForm: the six QTc formulas, the limits of the QT classes, and a
// chart of the current exam's six QTc values. Caption-less; a right-click closes it.
//
// Also the settings the program's exam charts share (ConfigureExamChart), used by the main
// window's two charts and by this window's chart.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QStringList>
#include <memory>

class QLabel;

namespace brelvane {

class BarSeries;
struct ChartSettings;
class DataSource;
class DbChart;
class GradientPanel;
class MarkupLabel;
class TitleBar;
class WindowSnap;

// The value fields of the exam charts, in bar order.
QStringList ExamChartFieldsMain();  // MAXIMAL, FRIDERICIA
QStringList ExamChartFieldsQtc();   // BAZETT, FRIDERICIA, HODGES, RAUTAHARJU, SAGIE, TABO

// What differs between the exam charts.
struct ExamChartLook {
  int depthPercent = 12;
  int barWidthPercent = 65;
  // Invalid: the chart library's default mark background.
  QColor markBackground;
  // Invalid: the window's colour shows through.
  QColor background;
  bool titleVisible = true;
};

// The settings every exam chart shares, with `look`, for a chart drawn without a window too.
void ApplyExamChartSettings(ChartSettings& settings, const ExamChartLook& look);
// The exam charts' one bar series, bound to `fields` of `source`.
std::unique_ptr<BarSeries> ExamChartSeries(DataSource* source, const QStringList& fields,
                                           const ExamChartLook& look);

// Gives `chart` the settings every exam chart shares (orange gradient bars without outline,
// value marks, hidden left axis and legend, walls, margins, title font and designed title
// "Intervalle QT") with `look`, and one bar series bound to `fields` of `source`.
void ConfigureExamChart(DbChart& chart, DataSource* source, const QStringList& fields,
                        const ExamChartLook& look);

// The program's 306 x 45 logo, drawn for it.
QPixmap BrelvaneLogo();

// Puts `window`'s frame centred on `over`'s frame.
void CentreWindowOn(QWidget* window, const QWidget* over);

class FormuleForm : public QDialog {
 public:
  // The chart follows `dataSource1`, the main window's data source.
  explicit FormuleForm(DataSource& dataSource1, QWidget* parent = nullptr);

  // Opening the context menu closes the window.
  void PopupMenu1Popup();

  TitleBar* TitleBar1;
  WindowSnap* WindowSnap1;
  GradientPanel* TopStrip;
  GradientPanel* BottomBand;
  DbChart* DBChart1;
  MarkupLabel* BazettFormula;
  MarkupLabel* FridericiaFormula;
  MarkupLabel* TaboFormula;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace brelvane
