// The bar chart as data: chart-level settings, bar series bound to fields of a dataset in
// single-row mode, and the bars they hold. Nothing here needs a window; chart_painter.h draws
// a Chart into any QPainter and db_chart.h puts one on a window, bound to a data source.
//
// Usage, e.g. a report that draws the same chart as a window (sheet chart `sheet`, window
// charts `chart2` and `chart1`, both DbChart):
//
//   Chart sheet;
//   sheet.removeAllSeries();
//   sheet.settings() = chart2.chart().settings();     // walls, title, axes, legend, 3D, ...
//   for (std::size_t i = 0; i < chart2.chart().seriesCount(); ++i)
//     sheet.addSeries(chart2.chart().series(i).clone());  // same settings, binding and bars
//   sheet.setTitleLine(0, chart1.chart().titleLine(0));
//   PaintChart(painter, boxInDeviceUnits, sheet, ChartPixelScale(*painter.device()));
//
// The chart neither zooms nor scrolls, and a printed chart fills the box it is given.
//
// A series in single-row mode does not plot rows: refresh() makes one bar per value field of
// the data source's current row, labelled with the field name. When the first value field is
// empty every bar of that rebuild gets no colour ("none") and is not drawn.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace brelvane {

class DataSource;

// "#,##0.###": thousands grouped by a non-breaking space, decimal comma, at most three
// decimals and none when they are zero (2886 gives "2 886", -12.5 gives "-12,5").
QString FormatChartValue(double value);

struct ChartWall {
  QColor color = Qt::white;
  // A transparent wall keeps its frame but is not filled.
  bool transparent = false;
  bool visible = true;
};

struct ChartTitle {
  ChartTitle();
  bool visible = true;
  // One entry per line; a title whose lines are all empty takes no room.
  QStringList text;
  QFont font;
  QColor color = Qt::black;
};

struct ChartAxis {
  ChartAxis();
  bool visible = true;
  bool gridVisible = true;
  bool minorTicksVisible = true;
  // Automatic: the scale spans zero and the bars' values; otherwise minimum..maximum.
  bool automatic = true;
  double minimum = 0;
  double maximum = 100;
  QFont labelFont;
  QColor labelColor = Qt::black;
};

struct ChartSettings {
  // Invalid: nothing is painted under the chart, so the window's colour shows.
  QColor backColor = Qt::white;
  bool bevel = true;
  ChartTitle title;
  ChartAxis leftAxis;
  ChartAxis bottomAxis;
  bool legendVisible = true;
  ChartWall backWall;
  ChartWall leftWall;
  ChartWall bottomWall;
  // With 3D walls the left and bottom walls are drawn with their depth; without, only the
  // back wall is drawn.
  bool view3DWalls = true;
  bool view3D = true;
  // Depth of the 3D extrusion, in percent of half the plot's smaller side.
  int chart3DPercent = 15;
  // Margins in percent of the chart's width (left, right) and height (top, bottom).
  int marginLeft = 3;
  int marginTop = 4;
  int marginRight = 3;
  int marginBottom = 4;
};

struct SeriesMarks {
  SeriesMarks();
  bool visible = false;
  // Pixels from the bar's top to the mark.
  int arrowLength = 8;
  QColor arrowColor = Qt::black;
  QColor backColor = QColor(0xFF, 0xFF, 0xE1);
  QColor frameColor = Qt::black;
  QFont font;
  QColor fontColor = Qt::black;
};

struct Bar {
  QString label;
  double value = 0;
  // Invalid: the colour "none", the bar and its mark are not drawn.
  QColor color;
};

class BarSeries {
 public:
  BarSeries() = default;
  virtual ~BarSeries() = default;

  // A series of the same kind with the same settings, the same binding and the same bars.
  virtual std::unique_ptr<BarSeries> clone() const;

  QString title;
  QColor color = QColor(0xFF, 0x80, 0x00);
  // Width of each bar in percent of its slot.
  int barWidthPercent = 70;
  bool gradient = false;
  bool outline = true;
  // Sides and tops drawn darker than the front.
  bool dark3D = true;
  bool showInLegend = true;
  SeriesMarks marks;

  // Binding: the data source whose current row gives the bars, and the value fields in bar
  // order.
  DataSource* dataSource = nullptr;
  QStringList valueFields;

  const std::vector<Bar>& bars() const { return bars_; }
  void clear() { bars_.clear(); }
  // An invalid colour means "none".
  void add(double value, const QString& label, const QColor& color);
  // Rebuilds the bars from the data source's current row; no bars when the source has no
  // open dataset or no row.
  void refresh();

 protected:
  BarSeries(const BarSeries&) = default;

 private:
  std::vector<Bar> bars_;
};

class Chart {
 public:
  Chart() = default;
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  ChartSettings& settings() { return settings_; }
  const ChartSettings& settings() const { return settings_; }

  // The line of the title at `index`, empty when there is none.
  QString titleLine(int index) const;
  // Replaces the line at `index`, adding empty lines before it when the title is shorter.
  void setTitleLine(int index, const QString& text);

  std::size_t seriesCount() const { return series_.size(); }
  BarSeries& series(std::size_t i) { return *series_[i]; }
  const BarSeries& series(std::size_t i) const { return *series_[i]; }
  BarSeries& addSeries(std::unique_ptr<BarSeries> series);
  void removeAllSeries() { series_.clear(); }
  // Every series rebuilds its bars from its data source.
  void refreshData();

 private:
  ChartSettings settings_;
  std::vector<std::unique_ptr<BarSeries>> series_;
};

}  // namespace brelvane
