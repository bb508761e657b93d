// The bar chart: bars built from the current row, copies and clones, the widget following its
// data source, and the painted image at the pixels where a fault would show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <memory>

#include "platform/chart/chart_model.h"
#include "platform/chart/chart_painter.h"
#include "platform/chart/db_chart.h"
#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"

namespace brelvane {
namespace {

const QColor kOrange(0xFF, 0x80, 0x00);

// Three numeric columns; rows are (A, B, C) with nulls where a value is missing.
struct Rows {
  Rows() {
    data.fieldDefs().add("A", ftFloat);
    data.fieldDefs().add("B", ftFloat);
    data.fieldDefs().add("C", ftFloat);
    source.setDataSet(&data);
  }
  MemoryDataset data{"Data"};
  DataSource source;
};

// The series keeps a raw pointer to the source, which may be null for bars added by hand. With the
// gradient on, painted pixels differ from kOrange, so image checks go through IsOrange rather than
// equality.
std::unique_ptr<BarSeries> OrangeSeries(DataSource* source, QStringList fields) {
  auto series = std::make_unique<BarSeries>();
  series->dataSource = source;
  series->valueFields = std::move(fields);
  series->color = kOrange;
  series->gradient = true;
  series->outline = false;
  // With this off, the side face of a 3D bar keeps the bar's own colour, which the last painting
  // test relies on when it scans across front and side.
  series->dark3D = false;
  return series;
}

std::vector<double> Values(const BarSeries& series) {
  std::vector<double> values;
  for (const Bar& bar : series.bars()) values.push_back(bar.value);
  return values;
}

// Rounding comes before grouping and before the sign: 999.9996 becomes 1000 and so gains a
// separator, while -0.0004 rounds to zero and loses its minus. Trailing zeros are dropped, so
// 1234567.25 ends in ",25" and not ",250".
TEST(ChartValueFormat, GroupsThousandsWithANonBreakingSpaceAndKeepsThreeDecimals) {
  const QString nbsp(QChar(0x00A0));
  const struct {
    double value;
    QString text;
  } cases[] = {
      {0, "0"},
      {480, "480"},
      {2886, "2" + nbsp + "886"},
      {-12.5, "-12,5"},
      {1234567.25, "1" + nbsp + "234" + nbsp + "567,25"},
      {0.0004, "0"},
      {-0.0004, "0"},
      {3.14159, "3,142"},
      {999.9996, "1" + nbsp + "000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatChartValue(c.value), c.text) << c.value;
}

// The first field decides whether the row is drawn. A null there keeps the three bars and their
// values but gives them an invalid colour; a null in a later field is just a zero bar in the
// series colour.
TEST(BarSeriesRefresh, OneBarPerFieldOfTheCurrentRowAndNoneWhenTheFirstIsEmpty) {
  Rows rows;
  rows.data.addStoredRow({430.0, 480.0, std::monostate{}});
  rows.data.addStoredRow({std::monostate{}, 510.0, 7.0});
  auto series = OrangeSeries(&rows.source, {"A", "B", "C"});

  // refresh() is called by hand after each change because a series outside a DbChart is not told
  // about dataset events.
  series->refresh();
  EXPECT_TRUE(series->bars().empty()) << "closed dataset";

  rows.data.open();
  series->refresh();
  ASSERT_EQ(series->bars().size(), 3u);
  EXPECT_EQ(Values(*series), (std::vector<double>{430, 480, 0}));
  EXPECT_EQ(series->bars()[0].label, "A");
  EXPECT_EQ(series->bars()[2].label, "C");
  for (const Bar& bar : series->bars()) EXPECT_EQ(bar.color, kOrange);

  rows.data.next();
  series->refresh();
  ASSERT_EQ(series->bars().size(), 3u);
  EXPECT_EQ(Values(*series), (std::vector<double>{0, 510, 7}));
  for (const Bar& bar : series->bars()) EXPECT_FALSE(bar.color.isValid()) << "colour none";
}

TEST(ChartCopy, SettingsCopyAndSeriesCloneKeepKindSettingsBindingAndBars) {
  Rows rows;
  rows.data.addStoredRow({1.0, 2.0, 3.0});
  rows.data.open();

  Chart original;
  original.settings().chart3DPercent = 12;
  original.settings().legendVisible = false;
  original.settings().backColor = Qt::white;
  original.setTitleLine(0, "Intervalle QT long");
  // The chart takes ownership, and the returned reference stays usable for the settings below
  // because the series remains in the chart.
  BarSeries& series = original.addSeries(OrangeSeries(&rows.source, {"A", "B", "C"}));
  series.barWidthPercent = 65;
  series.marks.visible = true;
  series.marks.arrowLength = 20;
  series.title = "BRELVANE";
  original.refreshData();

  Chart copy;
  // Adding and removing a series first shows that nothing is left over: the count checked below
  // must be 1, not 2.
  copy.addSeries(std::make_unique<BarSeries>());
  copy.removeAllSeries();
  copy.settings() = original.settings();
  copy.addSeries(original.series(0).clone());
  // Set after the settings are assigned, so the later check on the original's title proves that
  // the two charts share no title text.
  copy.setTitleLine(0, "Intervalle QT court");

  EXPECT_EQ(copy.settings().chart3DPercent, 12);
  EXPECT_FALSE(copy.settings().legendVisible);
  EXPECT_EQ(copy.titleLine(0), "Intervalle QT court");
  EXPECT_EQ(original.titleLine(0), "Intervalle QT long") << "the copy has its own title";
  ASSERT_EQ(copy.seriesCount(), 1u);
  const BarSeries& clone = copy.series(0);
  EXPECT_EQ(clone.barWidthPercent, 65);
  EXPECT_TRUE(clone.marks.visible);
  EXPECT_EQ(clone.marks.arrowLength, 20);
  EXPECT_EQ(clone.title, "BRELVANE");
  EXPECT_EQ(clone.dataSource, &rows.source);
  EXPECT_EQ(clone.valueFields, (QStringList{"A", "B", "C"}));
  // The copy has not been refreshed yet, so these bars came over with the clone itself.
  EXPECT_EQ(Values(clone), (std::vector<double>{1, 2, 3}));

  // The clone follows its binding on its own.
  rows.data.edit();
  rows.data.fieldByName("A").setAsFloat(9);
  // Just the copy is refreshed, so it reads the unposted 9 from the edit buffer while the original
  // keeps the 1 from its earlier refresh.
  copy.refreshData();
  EXPECT_EQ(Values(copy.series(0)), (std::vector<double>{9, 2, 3}));
  EXPECT_EQ(Values(original.series(0)), (std::vector<double>{1, 2, 3}));
  rows.data.cancel();
}

// No refresh is called in this test; each changed value must come from the chart hearing its
// source. Opening, moving, writing a field, cancelling, appending and closing are tried in turn.
TEST(DbChartBinding, RebuildsOnEveryDataEventOfItsSource) {
  Rows rows;
  rows.data.addStoredRow({430.0, 480.0, 1.0});
  rows.data.addStoredRow({400.0, 420.0, 2.0});
  DbChart chart;
  chart.addSeries(OrangeSeries(&rows.source, {"A", "B"}));
  EXPECT_TRUE(chart.chart().series(0).bars().empty());

  rows.data.open();
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{430, 480}));
  rows.data.next();
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{400, 420}));
  rows.data.edit();
  // The bar follows the field as soon as it is written, before any post, and the cancel below
  // brings 420 back.
  rows.data.fieldByName("B").setAsFloat(-15);
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{400, -15}));
  rows.data.cancel();
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{400, 420}));
  rows.data.append();
  ASSERT_EQ(chart.chart().series(0).bars().size(), 2u);
  EXPECT_FALSE(chart.chart().series(0).bars()[0].color.isValid()) << "new row: no bars drawn";
  rows.data.cancel();
  rows.data.close();
  EXPECT_TRUE(chart.chart().series(0).bars().empty());

  // A series moved to another source follows that one only.
  Rows other;
  other.data.addStoredRow({5.0, 6.0, 7.0});
  other.data.open();
  // The new source is already open and sends no event here, so the bars 5 and 6 show that the call
  // itself rebuilds the series. This source is declared after the chart and is therefore destroyed
  // while the series is still bound to it.
  chart.setSeriesDataSource(0, &other.source);
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{5, 6}));
  rows.data.open();
  EXPECT_EQ(Values(chart.chart().series(0)), (std::vector<double>{5, 6}));
}

TEST(DbChartWheel, AHandlerThatHandlesTheWheelSwallowsIt) {
  DbChart chart;
  chart.resize(100, 100);
  QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Preset to the opposite of the expected result, so that the check proves the widget changed the
  // flag. The second half does the same with false.
  event.setAccepted(true);
  QCoreApplication::sendEvent(&chart, &event);
  EXPECT_FALSE(event.isAccepted()) << "without a handler the parent gets the wheel";

  int calls = 0;
  chart.onMouseWheel = [&](DbChart&, QWheelEvent&, bool& handled) {
    ++calls;
    handled = true;
  };
  event.setAccepted(false);
  QCoreApplication::sendEvent(&chart, &event);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(event.isAccepted());
}

// A flat chart without title, axes, walls or margins: the bars' places follow from the size.
struct FlatChart {
  // Whatever would take space or paint over the bars is switched off, so the plot fills the image.
  // The bars are added directly with no data source, and refreshing the data is not part of these
  // tests.
  explicit FlatChart(std::vector<double> values, QColor background = Qt::white) {
    ChartSettings& s = chart.settings();
    s.backColor = background;
    s.bevel = false;
    s.title.visible = false;
    s.leftAxis.visible = false;
    s.bottomAxis.visible = false;
    s.legendVisible = false;
    s.backWall.visible = false;
    s.view3D = false;
    s.marginLeft = s.marginTop = s.marginRight = s.marginBottom = 0;
    BarSeries& series = chart.addSeries(OrangeSeries(nullptr, {}));
    series.barWidthPercent = 50;
    for (double v : values) series.add(v, "X", kOrange);
  }
  QImage paint(QSize size = {200, 100}, double scale = 1.0) const {
    QImage image(size, QImage::Format_RGB32);
    // Gray differs from the white background and from the bars, so a pixel that was never painted
    // can be told apart.
    image.fill(Qt::gray);
    QPainter painter(&image);
    PaintChart(painter, QRectF(QPointF(0, 0), QSizeF(size)), chart, scale);
    return image;
  }
  Chart chart;
};

// The range leaves room for the gradient: kOrange is (255, 128, 0), and halfway to white it is
// about (255, 192, 128), which still passes. White fails on blue, Qt::gray on red, and a clearly
// darkened orange on red as well.
bool IsOrange(QColor c) {
  return c.red() > 240 && c.green() > 110 && c.green() < 200 && c.blue() < 130;
}

TEST(ChartPainting, BarsStandOnTheZeroLineInTheirColourOnTheBackground) {
  // Values 100 and 50 on 0..100: slots of 100 pixels, bars 50 wide centred in them.
  FlatChart flat({100, 50});
  const QImage image = flat.paint();
  // The bars cover x 25 to 75 and 125 to 175. The second is half the height, so its top is at y
  // 50: y 80 is inside it and y 20 above.
  EXPECT_TRUE(IsOrange(image.pixelColor(50, 50))) << image.pixelColor(50, 50).name().toStdString();
  EXPECT_TRUE(IsOrange(image.pixelColor(150, 80)));
  EXPECT_EQ(image.pixelColor(150, 20), QColor(Qt::white)) << "above the shorter bar";
  EXPECT_EQ(image.pixelColor(5, 50), QColor(Qt::white)) << "between the bars";
  EXPECT_EQ(image.pixelColor(100, 50), QColor(Qt::white)) << "between the bars";

  // The gradient lightens toward the top of a bar, with no outline.
  const QColor top = image.pixelColor(50, 3), bottom = image.pixelColor(50, 97);
  // Green is compared because red is already at 255 in kOrange and cannot show any lightening.
  EXPECT_GT(top.green(), bottom.green());
  EXPECT_TRUE(IsOrange(image.pixelColor(26, 50))) << "no dark outline on the edge";
}

TEST(ChartPainting, ANegativeBarGoesBelowTheZeroLine) {
  // Values 50 and -50: zero in the middle of the height.
  FlatChart flat({50, -50});
  const QImage image = flat.paint();
  // The first bar fills y 0 to 50 and the second y 50 to 100, so the same two heights give
  // opposite results in the two columns.
  EXPECT_TRUE(IsOrange(image.pixelColor(50, 25)));
  EXPECT_EQ(image.pixelColor(50, 75), QColor(Qt::white));
  EXPECT_TRUE(IsOrange(image.pixelColor(150, 75)));
  EXPECT_EQ(image.pixelColor(150, 25), QColor(Qt::white));
}

TEST(ChartPainting, BarsOfColourNoneAndAnInvalidBackgroundLeaveTheDeviceAsItWas) {
  FlatChart flat({100, 50}, QColor());
  // Removes the orange bars added by the constructor, leaving just the two without a colour.
  flat.chart.series(0).clear();
  flat.chart.series(0).add(100, "X", QColor());
  flat.chart.series(0).add(50, "Y", QColor());
  // Marks are switched on to show that a bar without a colour gets no mark either; the point (50,
  // 5) looks for one near the top.
  flat.chart.series(0).marks.visible = true;
  const QImage image = flat.paint();
  for (QPoint at : {QPoint(50, 50), QPoint(150, 80), QPoint(50, 5)})
    EXPECT_EQ(image.pixelColor(at), QColor(Qt::gray)) << at.x() << "," << at.y();
}

TEST(ChartPainting, MarksStandAboveTheBarsOnTheirBackground) {
  FlatChart flat({100, 50});
  SeriesMarks& marks = flat.chart.series(0).marks;
  marks.visible = true;
  marks.arrowLength = 20;
  marks.backColor = QColor(0xFF, 0xFF, 0xB7);
  const QImage image = flat.paint({200, 200});
  // Some mark background above each bar's top, none below it.
  auto markRows = [&](int x) {
    // Rows are collected from the top down, so front() is the highest mark row and back() the
    // lowest.
    std::vector<int> ys;
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y) == marks.backColor) ys.push_back(y);
    return ys;
  };
  const auto left = markRows(50), right = markRows(150);
  // These must be fatal, since front() and back() on an empty vector are undefined.
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  EXPECT_LT(left.back(), right.front()) << "the taller bar's mark is higher";
  int barTop = 0;
  while (barTop < image.height() && !IsOrange(image.pixelColor(150, barTop))) ++barTop;
  // If the lowest mark row were 70, the bar could start no higher than 90. The scan for the bar's
  // top passes over the mark because its blue of 0xB7 is too high for IsOrange.
  EXPECT_LE(right.back() + 20, barTop) << "the arrow separates mark and bar";
}

TEST(ChartPainting, ThreeDimensionalBarsAndTitleInAnOffsetBoxAtAPrinterScale) {
  FlatChart flat({100});
  ChartSettings& s = flat.chart.settings();
  s.view3D = true;
  s.chart3DPercent = 35;
  s.title.visible = true;
  s.title.text = QStringList{"Intervalle QT"};
  flat.chart.series(0).barWidthPercent = 60;
  QImage image(600, 600, QImage::Format_RGB32);
  image.fill(Qt::gray);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter painter(&image);
    PaintChart(painter, QRectF(100, 100, 400, 400), flat.chart, 2.0);
  }
  EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::gray)) << "outside the box";
  EXPECT_EQ(image.pixelColor(490, 300), QColor(Qt::white)) << "inside the box, beside the bar";
  // Title text in black somewhere in the top band of the box.
  bool dark = false;
  // value() is the largest colour channel, so below 60 means nearly black; the orange bar, with
  // red near 255, cannot be taken for text.
  for (int y = 100; y < 150 && !dark; ++y)
    for (int x = 100; x < 500 && !dark; ++x) dark = image.pixelColor(x, y).value() < 60;
  EXPECT_TRUE(dark);
  // The bar and its extrusion, same orange on the side (not darkened).
  EXPECT_TRUE(IsOrange(image.pixelColor(280, 400)));
  int x = 280;
  while (x < 500 && IsOrange(image.pixelColor(x, 400))) ++x;
  // The limit is 280 + 120 = 400. A darkened side face or a dark edge between the faces would stop
  // the scan early, at the end of the front.
  EXPECT_GT(x, 280 + 400 * 0.6 / 2) << "the side face continues the front";
}

}  // namespace
}  // namespace brelvane
