// The rows a data grid shows, read from its dataset as they are needed: a window of as many
// rows as the grid has room for around the dataset's current row, never a copy of the table.
// A table of 100,000 exams therefore opens and scrolls as fast as one of 40, and a row that
// another workstation adds shows at its place the next time the window is read.
//
// The grid and the other windows bound to the same data source share one current row: every
// move the grid asks for (a click on a row, the keys, the wheel, the scroll bar) is a move of
// the dataset, and every move of the dataset, from wherever it comes, reads the window again.
// The current row keeps its place in the window while it stays in view; when it leaves the
// window, the window scrolls so that it shows at the top (moved back) or at the bottom
// (moved on), and near either end of the table the window is filled from the other side.
//
// While the grid is hidden (setLive(false)) the model only notes that the rows changed, so a
// hidden list costs the main window nothing; going live reads the window again, with what
// other workstations changed meanwhile.
//
//   ExamGridModel model;
//   model.setDataSource(&dataSource1);
//   model.setColumns(ExamGridModel::examColumns());
//   model.setVisibleRowCount(16);
//   model.setLive(true);
//   model.selectRow(6);  // the seventh row shown becomes the dataset's current row
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"

namespace brelvane {

// One column of a data grid: its title, the field whose display text it shows, its width in
// pixels.
struct GridColumn {
  QString title;
  std::string fieldName;
  int width = 64;
};

class ExamGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ExamGridModel(QObject* parent = nullptr);
  ~ExamGridModel() override;

  // The five columns of the exam list: name, first name, birth date, exam date, sex.
  static std::vector<GridColumn> examColumns();

  DataSource* dataSource() const;
  void setDataSource(DataSource* source);
  // The data source's dataset; null without one.
  DataSet* dataSet() const;
  const std::vector<GridColumn>& columns() const { return columns_; }
  void setColumns(std::vector<GridColumn> columns);

  // How many rows the grid has room for.
  int visibleRowCount() const { return visibleRows_; }
  void setVisibleRowCount(int rows);
  bool live() const { return live_; }
  void setLive(bool live);

  // The window row that holds the dataset's current row; -1 when there is none.
  int currentRow() const { return current_; }
  // Whether the window ends with the table's first / last row.
  bool showsFirstRow() const { return atStart_; }
  bool showsLastRow() const { return atEnd_; }

  // --- Moves, all of them moves of the dataset ---
  // Makes the row shown at `row` current.
  void selectRow(int row);
  // Up to `distance` rows on (negative: back); nothing on a closed dataset.
  void moveBy(int distance);
  void first();
  void last();
  // One turn of the mouse wheel: one row whatever the size of `delta`, on when the wheel was
  // turned towards the user (negative delta), back otherwise; nothing on a closed dataset
  // and nothing at the ends of the table.
  void wheel(int delta);

  // The scroll bar: a range and a position estimated from the dataset's record count and
  // RecNo, pinned to the ends when the window shows the table's first or last row.
  int scrollMaximum() const;
  int scrollValue() const;
  // Moves to the row at about that position of the scroll range.
  void scrollTo(int value);

  // Reads the window again around the current row (live or not).
  void reload();

  // --- The item model: the rows of the window ---
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // The rows, the current row or the scroll position changed.
  void windowChanged();

 private:
  class Link;
  struct Row {
    Bookmark bookmark;
    int recNo = 0;
    QStringList texts;
  };

  void changed();
  bool open() const;

  std::unique_ptr<Link> link_;
  std::vector<GridColumn> columns_;
  std::vector<Row> rows_;
  int current_ = -1;
  int visibleRows_ = 1;
  bool live_ = false;
  bool stale_ = true;
  bool atStart_ = true;
  bool atEnd_ = true;
};

}  // namespace brelvane
