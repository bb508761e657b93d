// A bar chart on a window, bound to data sources: every data event of a series' source
// (dataset opened or closed, row moved, row state changed, field changed) rebuilds that
// series' bars from the current row and repaints.
//
//   auto* chart = new DbChart(window);
//   chart->setGeometry(430, 104, 195, 345);
//   auto series = std::make_unique<BarSeries>();
//   series->dataSource = &dataSource1;
//   series->valueFields = {"MAXIMAL", "FRIDERICIA"};
//   chart->addSeries(std::move(series));   // binds it and builds its bars at once
//
// Change a series' data source through setSeriesDataSource (or call rebind()) so that the
// chart follows the new source. The settings and title may be changed through chart(); call
// update() afterwards, or use setTitleLine, which repaints.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/chart/chart_model.h"

class QWheelEvent;

namespace brelvane {

class DbChart : public QWidget {
 public:
  explicit DbChart(QWidget* parent = nullptr);
  ~DbChart() override;

  Chart& chart() { return chart_; }
  const Chart& chart() const { return chart_; }
  ChartSettings& settings() { return chart_.settings(); }

  BarSeries& addSeries(std::unique_ptr<BarSeries> series);
  void removeAllSeries();
  void setSeriesDataSource(std::size_t index, DataSource* source);
  // Attaches every series to its data source again and rebuilds the bars.
  void rebind();

  void setTitleLine(int index, const QString& text);
  // Rebuilds every series from its source and repaints.
  void refreshData();
  // How many times the bars were rebuilt from the data (a data event or refreshData).
  int rebuildCount() const { return rebuildCount_; }

  // The mouse wheel turned over the chart: setting `handled` swallows the event; otherwise it
  // goes on to the parent window.
  std::function<void(DbChart& sender, QWheelEvent& event, bool& handled)> onMouseWheel;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class Link;
  void seriesChanged(std::size_t index);

  Chart chart_;
  std::vector<std::unique_ptr<Link>> links_;
  int rebuildCount_ = 0;
};

}  // namespace brelvane
