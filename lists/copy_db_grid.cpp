/*
 * Turns keys, clicks, wheel turns and scroll bar actions into moves of the dataset, and paints the
 * rows that come of them. The handlers don't touch the picture's rows themselves: they call
 * model_, and its windowChanged signal brings the scroll bar and the viewport up to date. Painting
 * and hit testing share one geometry, cellRect and rowHeight, so the two must change together.
 * Moves run through guarded, which turns errors into messages. Copying goes past the model's
 * window: it walks the whole dataset with its controls disabled, then returns to the bookmarked
 * row.
 */
#include "lists/copy_db_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <stdexcept>

namespace brelvane {

namespace {

// The header quotes these texts as part of the copy's contract, so a change here needs one there.
constexpr const char* kNoColumns = "No columns defined.";
constexpr const char* kNoDataSource = "Missing DataSource property.";
constexpr const char* kNoDataSet = "Missing DataSource.Dataset property.";
constexpr const char* kInactive = "DataSource.Dataset is inactive.";
constexpr const char* kNoRows = "Grid contains no rows to print.";
constexpr const char* kCopyFailed = "Exception occured while copying grid to clipboard.";

const QColor kLineColor(192, 192, 192);

}  // namespace

CopyDBGrid::CopyDBGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette colours = viewport()->palette();
  colours.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(colours);
  viewport()->setAutoFillBackground(true);
  QScrollBar* bar = verticalScrollBar();
  // Without tracking, a drag changes sliderPosition but not value, so the dataset moves once, when
  // sliderReleased reads that position.
  bar->setTracking(false);
  bar->installEventFilter(this);
  connect(bar, &QScrollBar::actionTriggered, this, [this](int action) { scrollAction(action); });
  connect(bar, &QScrollBar::sliderReleased, this,
          [this] { guarded([this] { model_.scrollTo(verticalScrollBar()->sliderPosition()); }); });
  connect(&model_, &ExamGridModel::windowChanged, this, [this] { windowChanged(); });
  layoutRows();
}

CopyDBGrid::~CopyDBGrid() = default;

// The height includes the one-pixel line below the row: a font 16 high gives rows of 20, of which
// cellRect leaves 19 to the cell.
int CopyDBGrid::rowHeight() const {
  return fontMetrics().height() + 4;
}

// Each column takes its width plus one pixel for the line on its right. With widths 100 and 50,
// column 1 starts at 101. Row -1 lands at y 0, which is the title row. A column past the last gets
// width 0; a negative one must not be passed.
QRect CopyDBGrid::cellRect(int row, int column) const {
  int left = 0;
  const auto& columns = model_.columns();
  for (int i = 0; i < column && i < static_cast<int>(columns.size()); ++i)
    left += columns[static_cast<std::size_t>(i)].width + 1;
  const int width = column < static_cast<int>(columns.size())
                        ? columns[static_cast<std::size_t>(column)].width
                        : 0;
  return QRect(left, (row + 1) * rowHeight(), width, rowHeight() - 1);
}

int CopyDBGrid::columnAt(int x) const {
  for (int i = 0; i < model_.columnCount(); ++i) {
    const QRect cell = cellRect(0, i);
    // The extra pixel counts the dividing line as part of the column on its left, so no x between
    // two columns is missed.
    if (x >= cell.left() && x <= cell.right() + 1) return i;
  }
  return -1;
}

// Takes the title row off and counts whole rows: a viewport 210 high with rows of 20 has room for
// 190 / 20 = 9.
void CopyDBGrid::layoutRows() {
  model_.setVisibleRowCount((viewport()->height() - rowHeight()) / rowHeight());
}

// Qt does not support exceptions that leave an event handler, so a std::exception ends here as a
// message. The caller carries on after a failed action, and what follows the call must allow for
// that.
void CopyDBGrid::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    if (onError) {
      onError(error.what());
    } else {
      QMessageBox::critical(this, QApplication::applicationName(), QString::fromUtf8(error.what()));
    }
  }
}

void CopyDBGrid::windowChanged() {
  QScrollBar* bar = verticalScrollBar();
  // Blocked signals keep these updates from coming back as scrolling. They also keep
  // scrollContentsBy from being called, hence the explicit update at the end.
  const QSignalBlocker quiet(bar);
  // The range goes first because setValue clamps to it: with an old maximum of 10, a new value of
  // 50 would end as 10.
  bar->setRange(0, model_.scrollMaximum());
  bar->setPageStep(std::max(1, model_.visibleRowCount()));
  bar->setValue(model_.scrollValue());
  viewport()->update();
}

// Qt emits actionTriggered after it has moved sliderPosition but before value follows, so the
// position set at the end overrides Qt's own. The return in the default case leaves just the
// lambda, and that last step still runs.
void CopyDBGrid::scrollAction(int action) {
  const int page = std::max(1, model_.visibleRowCount());
  guarded([&] {
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        model_.moveBy(1);
        break;
      case QAbstractSlider::SliderSingleStepSub:
        model_.moveBy(-1);
        break;
      case QAbstractSlider::SliderPageStepAdd:
        model_.moveBy(page);
        break;
      case QAbstractSlider::SliderPageStepSub:
        model_.moveBy(-page);
        break;
      case QAbstractSlider::SliderToMinimum:
        model_.first();
        break;
      case QAbstractSlider::SliderToMaximum:
        model_.last();
        break;
      default:
        // Dragging the thumb moves when it is let go.
        return;
    }
  });
  // The bar shows where the dataset went, not where the action would have put the thumb.
  verticalScrollBar()->setSliderPosition(model_.scrollValue());
}

void CopyDBGrid::scrollContentsBy(int /*dx*/, int /*dy*/) {
  viewport()->update();
}

// --- Painting ---

void CopyDBGrid::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QPalette& colours = palette();
  const int columns = model_.columnCount();
  const int shown = model_.rowCount();
  const int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

  for (int c = 0; c < columns; ++c) {
    const QRect cell = cellRect(-1, c);
    painter.fillRect(cell, colours.color(QPalette::Button));
    // Light top and left edges with dark bottom and right ones make the title look raised. The
    // black lines then go into the spare pixel outside the cell.
    painter.setPen(Qt::white);
    painter.drawLine(cell.topLeft(), cell.topRight());
    painter.drawLine(cell.topLeft(), cell.bottomLeft());
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(cell.bottomLeft(), cell.bottomRight());
    painter.drawLine(cell.topRight(), cell.bottomRight());
    painter.setPen(colours.color(QPalette::ButtonText));
    painter.drawText(cell.adjusted(2, 0, -2, 0), textFlags,
                     model_.headerData(c, Qt::Horizontal).toString());
    painter.setPen(Qt::black);
    painter.drawLine(cell.right() + 1, cell.top(), cell.right() + 1, cell.bottom() + 1);
    painter.drawLine(cell.left(), cell.bottom() + 1, cell.right() + 1, cell.bottom() + 1);
  }

  for (int r = 0; r < shown; ++r) {
    const bool selected = r == model_.currentRow();
    for (int c = 0; c < columns; ++c) {
      const QRect cell = cellRect(r, c);
      const QString text = model_.data(model_.index(r, c)).toString();
      if (selected) {
        // The Active group is named outright, since the palette's current group changes when the
        // window loses activation and the selection would change colour with it.
        painter.fillRect(cell, colours.color(QPalette::Active, QPalette::Highlight));
        painter.setPen(colours.color(QPalette::Active, QPalette::HighlightedText));
      } else {
        painter.fillRect(cell, Qt::white);
        painter.setPen(Qt::black);
      }
      painter.drawText(cell.adjusted(2, 0, -2, 0), textFlags, text);
      if (onDrawColumnCell) {
        // The hook may change pen, font or clipping; save and restore keep that from the grid
        // lines and the cells after it.
        painter.save();
        painter.setClipRect(cell);
        onDrawColumnCell(painter, cell, c, text, selected);
        painter.restore();
      }
      painter.setPen(kLineColor);
      painter.drawLine(cell.right() + 1, cell.top(), cell.right() + 1, cell.bottom() + 1);
      painter.drawLine(cell.left(), cell.bottom() + 1, cell.right() + 1, cell.bottom() + 1);
    }
  }
}

void CopyDBGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutRows();
}

void CopyDBGrid::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // The row count is settled before the model goes live, so that it starts with the right window
  // size.
  layoutRows();
  guarded([this] { model_.setLive(true); });
}

void CopyDBGrid::hideEvent(QHideEvent* event) {
  model_.setLive(false);
  QAbstractScrollArea::hideEvent(event);
}

// --- Keyboard and mouse ---

bool CopyDBGrid::event(QEvent* event) {
  // Tab and Shift+Tab belong to the grid: they move between its columns, not to the next
  // control.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Shift+Tab may arrive as Backtab or as Tab with Shift held; both go backward. The keys are
      // caught here because QWidget::event would use them to change focus before keyPressEvent saw
      // them.
      moveColumn(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void CopyDBGrid::moveColumn(bool forward) {
  const int columns = model_.columnCount();
  if (columns == 0) return;
  guarded([&] {
    if (forward && currentColumn_ + 1 < columns) {
      ++currentColumn_;
    } else if (!forward && currentColumn_ > 0) {
      --currentColumn_;
    } else {
      // Past the last column the next row begins, before the first the previous row ends.
      DataSet* set = model_.dataSet();
      if (set == nullptr || !set->active()) return;
      const Bookmark mark = set->bookmark();
      model_.moveBy(forward ? 1 : -1);
      // An unchanged bookmark means there was no row to move to, and the column stays. With 3
      // columns, Tab in column 2 goes to column 0 of the next row, but on the last row it remains
      // in column 2.
      if (set->bookmark() != mark) currentColumn_ = forward ? 0 : columns - 1;
    }
  });
  viewport()->update();
}

void CopyDBGrid::keyPressEvent(QKeyEvent* event) {
  // At least 1, so that the page keys still move in a grid too low for a whole row.
  const int page = std::max(1, model_.visibleRowCount());
  const bool control = event->modifiers() & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
      guarded([&] { model_.moveBy(-1); });
      break;
    case Qt::Key_Down:
    case Qt::Key_Right:
      guarded([&] { model_.moveBy(1); });
      break;
    case Qt::Key_PageUp:
      guarded([&] { model_.moveBy(-page); });
      break;
    case Qt::Key_PageDown:
      guarded([&] { model_.moveBy(page); });
      break;
    case Qt::Key_Home:
      guarded([&] { model_.first(); });
      break;
    case Qt::Key_End:
      guarded([&] { model_.last(); });
      break;
    case Qt::Key_Delete:
      if (!control) {
        // Plain Delete is left unaccepted, so that Qt can offer it to the parent widget.
        event->ignore();
        return;
      }
      guarded([&] {
        DataSet* set = model_.dataSet();
        // These checks come before the question, so the user isn't asked about a delete that
        // cannot happen.
        if (set == nullptr || !set->active() || set->isEmpty() || !set->canModify()) return;
        if (confirmDelete && confirmDelete()) set->deleteRecord();
      });
      break;
    case Qt::Key_Insert:
    case Qt::Key_F2:
      // Leads to accept below: the keys are used up here and do not reach the parent.
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void CopyDBGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  // With rows of 20, y 45 gives 45 / 20 - 1 = row 1, and a click on the title row gives -1, which
  // the next line drops.
  const int row = at.y() / rowHeight() - 1;
  if (row < 0 || row >= model_.rowCount()) return;
  const int column = columnAt(at.x());
  if (column < 0) return;
  currentColumn_ = column;
  guarded([&] { model_.selectRow(row); });
  viewport()->update();
}

void CopyDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // No row is checked, so a double click on the title row or the empty area emits the signal too.
  if (event->button() == Qt::LeftButton) emit doubleClicked();
}

void CopyDBGrid::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // A sideways turn is another message: it is not this one.
  if (delta == 0 && event->angleDelta().x() != 0) {
    event->ignore();
    return;
  }
  event->accept();
  guarded([&] { model_.wheel(delta); });
}

bool CopyDBGrid::eventFilter(QObject* watched, QEvent* event) {
  // The wheel over the scroll bar is the wheel over the grid.
  if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    // True stops the event here; otherwise the bar would also scroll by itself.
    return true;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// --- Copy ---

std::string CopyDBGrid::clipboardText() {
  const auto& columns = model_.columns();
  if (columns.empty()) throw std::runtime_error(kNoColumns);
  DataSource* source = model_.dataSource();
  if (source == nullptr) throw std::runtime_error(kNoDataSource);
  DataSet* set = source->dataSet();
  if (set == nullptr) throw std::runtime_error(kNoDataSet);
  if (!set->active()) throw std::runtime_error(kInactive);
  if (set->isEmpty()) throw std::runtime_error(kNoRows);

  // Taken before the walk below moves the dataset. An empty bookmark makes comeBack skip the
  // return.
  const Bookmark current = set->bookmark();
  set->disableControls();
  // Whatever happens, the dataset comes back to the row the user was on and the windows
  // bound to it hear of it once.
  auto comeBack = [&] {
    try {
      if (!current.empty() && set->bookmarkValid(current)) set->gotoBookmark(current);
    } catch (...) {
      // Another workstation deleted that row meanwhile: the dataset stays where it is.
    }
    // Stands after the try so that it runs even when the return fails, and balances the one
    // disableControls above.
    set->enableControls();
  };
  std::string text;
  try {
    std::vector<Field*> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) text += '\t';
      text += columns[i].title.toStdString();
      // Looked up once, before the rows are read. A null entry is kept, so that fields and columns
      // share their index.
      fields.push_back(set->findField(columns[i].fieldName));
    }
    text += "\r\n";
    int read = 0;
    for (set->first(); !set->eof(); set->next()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += '\t';
        // A null field adds no text but its TAB is already written, so later columns stay in
        // place: "a", nothing, "c" gives a, two TABs, c.
        if (fields[i] != nullptr) text += fields[i]->asString();
      }
      text += "\r\n";
      // A long list keeps the window painted; the user's clicks and keys wait for the end.
      if (++read % 512 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  } catch (...) {
    comeBack();
    // Replaces the message of whatever went wrong, after the dataset has been put back.
    throw std::runtime_error(kCopyFailed);
  }
  comeBack();
  return text;
}

void CopyDBGrid::copyToClipboard() {
  // A long list takes seconds: the pointer says the program is at work meanwhile.
  struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  } waiting;
  // The text is complete before the clipboard is touched, so an exception here leaves its contents
  // alone; the destructor of waiting restores the pointer in that case too.
  const std::string text = clipboardText();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw std::runtime_error(kCopyFailed);
  // fromStdString reads UTF-8, which is what toStdString made of the titles, so the field texts
  // must be UTF-8 as well.
  clipboard->setText(QString::fromStdString(text));
}

}  // namespace brelvane
