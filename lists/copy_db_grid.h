// A read-only data grid over a data source, with a copy of the whole list to the clipboard.
//
// It paints the window of rows its ExamGridModel reads (see exam_grid_model.h): a title row,
// the columns at fixed widths, column and row lines, and the dataset's current row selected
// as a whole, highlighted whether or not the grid has the focus. Every way of moving moves
// the dataset, so the windows bound to the same data source follow:
//   Up, Left / Down, Right        previous / next row
//   Page Up / Page Down           one screenful of rows back / on
//   Home, End, Ctrl+Home, Ctrl+End  first / last row
//   Tab / Shift+Tab               next / previous column (the row stays selected)
//   mouse wheel                   one row per turn (see ExamGridModel::wheel)
//   Ctrl+Delete                   deletes the current row after confirmDelete() agreed
//   a click on a row, the scroll bar
// Insert and F2 do nothing: the grid never edits. Errors of these moves are handed to
// onError, never thrown through the event loop.
//
//   CopyDBGrid grid(parent);
//   grid.setDataSource(&dataSource1);
//   grid.setColumns(ExamGridModel::examColumns());
//   grid.confirmDelete = [] { return askTheUser(); };
//   grid.copyToClipboard();  // throws std::runtime_error with the reason it cannot copy
#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <string>
#include <vector>

#include "lists/exam_grid_model.h"

namespace brelvane {

class CopyDBGrid : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Paints one cell over the grid's own painting of it (the rectangle inside its lines).
  using DrawColumnCell = std::function<void(QPainter& painter, const QRect& rect, int column,
                                            const QString& text, bool selected)>;

  explicit CopyDBGrid(QWidget* parent = nullptr);
  ~CopyDBGrid() override;

  ExamGridModel& model() { return model_; }
  const ExamGridModel& model() const { return model_; }
  DataSource* dataSource() const { return model_.dataSource(); }
  void setDataSource(DataSource* source) { model_.setDataSource(source); }
  void setColumns(std::vector<GridColumn> columns) { model_.setColumns(std::move(columns)); }

  // The column Tab and Shift+Tab move between.
  int currentColumn() const { return currentColumn_; }
  // Rows the grid has room for below its title row.
  int visibleRowCount() const { return model_.visibleRowCount(); }
  int rowHeight() const;
  // The rectangle of a cell of the window (row -1: the title row), in viewport coordinates.
  QRect cellRect(int row, int column) const;

  // Copies every row of the dataset to the clipboard as text: the column titles, then one
  // line per row from the first to the last in the dataset's order, the texts of a line
  // separated by TAB and every line ended by CR LF. The current row moves through the table
  // meanwhile and comes back to where it was. Refused, in this order, with "No columns
  // defined.", "Missing DataSource property.", "Missing DataSource.Dataset property.",
  // "DataSource.Dataset is inactive.", "Grid contains no rows to print."; any failure while
  // the text is built or handed over gives "Exception occured while copying grid to
  // clipboard.". After a refusal or a failure the clipboard holds what it held.
  void copyToClipboard();
  // The text copyToClipboard() hands to the clipboard, after the same checks.
  std::string clipboardText();

  DrawColumnCell onDrawColumnCell;
  // Asked before Ctrl+Delete deletes the current row; true deletes it. Without it nothing is
  // deleted.
  std::function<bool()> confirmDelete;
  // Shows an error of a move, a delete or a copy started from the grid.
  std::function<void(const std::string& text)> onError;

 signals:
  void doubleClicked();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void guarded(const std::function<void()>& action);
  void windowChanged();
  void scrollAction(int action);
  void layoutRows();
  int columnAt(int x) const;
  void moveColumn(bool forward);

  ExamGridModel model_;
  int currentColumn_ = 0;
};

}  // namespace brelvane
