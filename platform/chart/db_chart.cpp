/*
 * Keeps the bars of a chart widget in step with the data sources of its series. links_ and the
 * chart's series run in parallel: the link at an index serves the series at that index, and its
 * callbacks lead to seriesChanged, which rebuilds that one series and asks for a repaint. Painting
 * hands the finished chart to PaintChart over the whole widget.
 */
#include "platform/chart/db_chart.h"

#include <QPainter>
#include <QWheelEvent>

#include "platform/chart/chart_painter.h"
#include "platform/data/data_source.h"

namespace brelvane {

// One series' end of its data source.
class DbChart::Link : public DataLink {
 public:
  Link(DbChart& chart, std::size_t index) : chart_(chart), index_(index) {}

 protected:
  void activeChanged() override { chart_.seriesChanged(index_); }
  void editingChanged() override { chart_.seriesChanged(index_); }
  void dataSetChanged() override { chart_.seriesChanged(index_); }
  void recordChanged(Field* /*field*/) override { chart_.seriesChanged(index_); }

 private:
  DbChart& chart_;
  std::size_t index_;
};

DbChart::DbChart(QWidget* parent) : QWidget(parent) {}

// Defined here because destroying links_ needs the complete Link type.
DbChart::~DbChart() = default;

BarSeries& DbChart::addSeries(std::unique_ptr<BarSeries> series) {
  BarSeries& added = chart_.addSeries(std::move(series));
  const std::size_t index = chart_.seriesCount() - 1;
  links_.push_back(std::make_unique<Link>(*this, index));
  links_.back()->setDataSource(added.dataSource);
  // Covers a series without a source, for which setDataSource returns at once. With a source on an
  // open, browsing dataset the link has already reported activeChanged and dataSetChanged, so
  // rebuildCount_ rises by three in all.
  seriesChanged(index);
  return added;
}

void DbChart::removeAllSeries() {
  // Links go first, so that no event can reach a series that is gone.
  links_.clear();
  chart_.removeAllSeries();
  update();
}

void DbChart::setSeriesDataSource(std::size_t index, DataSource* source) {
  if (index >= chart_.seriesCount()) return;
  chart_.series(index).dataSource = source;
  links_[index]->setDataSource(source);
  seriesChanged(index);
}

void DbChart::rebind() {
  for (std::size_t i = 0; i < chart_.seriesCount(); ++i) {
    links_[i]->setDataSource(chart_.series(i).dataSource);
  }
  refreshData();
}

void DbChart::setTitleLine(int index, const QString& text) {
  chart_.setTitleLine(index, text);
  update();
}

void DbChart::refreshData() {
  chart_.refreshData();
  ++rebuildCount_;
  update();
}

void DbChart::seriesChanged(std::size_t index) {
  if (index >= chart_.seriesCount()) return;
  chart_.series(index).refresh();
  ++rebuildCount_;
  update();
}

void DbChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  PaintChart(painter, QRectF(rect()), chart_);
}

void DbChart::wheelEvent(QWheelEvent* event) {
  bool handled = false;
  if (onMouseWheel) onMouseWheel(*this, *event, handled);
  if (handled) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace brelvane
