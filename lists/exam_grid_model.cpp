#include "lists/exam_grid_model.h"

#include <QSize>
#include <algorithm>

namespace brelvane {

// The model's end of the data source: every event that can change what the window shows.
class ExamGridModel::Link : public DataLink {
 public:
  explicit Link(ExamGridModel& model) : model_(model) {}

 protected:
  void activeChanged() override { model_.changed(); }
  void editingChanged() override { model_.changed(); }
  void dataSetChanged() override { model_.changed(); }
  void dataSetScrolled() override { model_.changed(); }
  void recordChanged(Field* /*field*/) override { model_.changed(); }

 private:
  ExamGridModel& model_;
};

ExamGridModel::ExamGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {}

ExamGridModel::~ExamGridModel() = default;

std::vector<GridColumn> ExamGridModel::examColumns() {
  return {{QStringLiteral("Nom"), "NOM", 180},
          {QStringLiteral("Prénom"), "PRENOM", 140},
          {QStringLiteral("Naissance"), "NAISSANCE", 80},
          {QStringLiteral("Examen"), "EXAMEN", 80},
          {QStringLiteral("Sexe"), "SEXE", 100}};
}

DataSource* ExamGridModel::dataSource() const {
  return link_->dataSource();
}

void ExamGridModel::setDataSource(DataSource* source) {
  link_->setDataSource(source);
  changed();
}

DataSet* ExamGridModel::dataSet() const {
  return link_->dataSet();
}

void ExamGridModel::setColumns(std::vector<GridColumn> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  rows_.clear();
  current_ = -1;
  endResetModel();
  changed();
}

void ExamGridModel::setVisibleRowCount(int rows) {
  rows = std::max(1, rows);
  if (rows == visibleRows_) return;
  visibleRows_ = rows;
  changed();
}

void ExamGridModel::setLive(bool live) {
  const bool shown = live && !live_;
  live_ = live;
  // Coming into view, the rows are read again even when nothing here moved: other
  // workstations may have added rows meanwhile.
  if (shown || (live_ && stale_)) reload();
}

bool ExamGridModel::open() const {
  const DataSet* set = dataSet();
  return set != nullptr && set->active();
}

void ExamGridModel::changed() {
  stale_ = true;
  if (live_) reload();
}

void ExamGridModel::reload() {
  stale_ = false;
  const int room = visibleRows_;
  std::vector<Row> fresh;
  int earlier = 0;
  int wanted = 0;
  bool reachedStart = true;
  bool reachedEnd = true;
  if (open() && !dataSet()->isEmpty()) {
    DataSet& set = *dataSet();
    // Where the current row should show: where it is already, else at the top when it moved
    // back and at the bottom when it moved on.
    const Bookmark now = set.bookmark();
    const auto kept = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) {
      return !now.empty() && row.bookmark == now;
    });
    if (kept != rows_.end()) {
      wanted = std::min(static_cast<int>(kept - rows_.begin()), room - 1);
    } else if (current_ >= 0 && static_cast<std::size_t>(current_) < rows_.size()) {
      wanted = set.recNo() < rows_[static_cast<std::size_t>(current_)].recNo ? 0 : room - 1;
    }
    std::vector<Field*> fields;
    for (const GridColumn& column : columns_) fields.push_back(set.findField(column.fieldName));
    // One row more than the window needs on each side tells whether it begins or ends the
    // table.
    auto peek = [&](int before, int after) {
      fresh.clear();
      earlier = set.peekRows(before, after, [&](int /*offset*/, const Bookmark& bookmark) {
        Row row;
        row.bookmark = bookmark;
        row.recNo = set.recNo();
        for (const Field* field : fields)
          row.texts.push_back(field ? QString::fromStdString(field->asString()) : QString());
        fresh.push_back(std::move(row));
      });
      reachedStart = earlier < before;
      reachedEnd = static_cast<int>(fresh.size()) - earlier - 1 < after;
    };
    peek(wanted + 1, room - wanted);
    const int after = static_cast<int>(fresh.size()) - earlier - 1;
    // Near an end of the table the window is filled from the other side.
    if (reachedStart && !reachedEnd && earlier < wanted) {
      peek(earlier, room - earlier);
      reachedStart = true;
    } else if (reachedEnd && !reachedStart && after < room - 1 - wanted) {
      peek(room - after, after);
      reachedEnd = true;
    }
  }

  const int before = earlier;
  const int after = static_cast<int>(fresh.size()) - earlier - 1;
  int shownBefore = std::min(wanted, before);
  int shownAfter = std::min(after, room - 1 - shownBefore);
  if (shownBefore + shownAfter + 1 < room) shownBefore = std::min(before, room - 1 - shownAfter);

  beginResetModel();
  rows_.clear();
  if (fresh.empty()) {
    current_ = -1;
    atStart_ = atEnd_ = true;
  } else {
    rows_.assign(std::make_move_iterator(fresh.begin() + (earlier - shownBefore)),
                 std::make_move_iterator(fresh.begin() + (earlier + shownAfter + 1)));
    current_ = shownBefore;
    atStart_ = reachedStart && shownBefore == before;
    atEnd_ = reachedEnd && shownAfter == after;
  }
  endResetModel();
  emit windowChanged();
}

// --- Moves ---

void ExamGridModel::selectRow(int row) {
  if (!open() || current_ < 0 || row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (row != current_) dataSet()->moveBy(row - current_);
}

void ExamGridModel::moveBy(int distance) {
  if (open() && distance != 0) dataSet()->moveBy(distance);
}

void ExamGridModel::first() {
  if (open()) dataSet()->first();
}

void ExamGridModel::last() {
  if (open()) dataSet()->last();
}

void ExamGridModel::wheel(int delta) {
  if (!open()) return;
  if (delta < 0) {
    dataSet()->next();
  } else {
    dataSet()->prior();
  }
}

// --- Scroll bar ---

int ExamGridModel::scrollMaximum() const {
  if (!open() || rows_.empty() || (atStart_ && atEnd_)) return 0;
  return std::max(2, dataSet()->recordCount() - 1);
}

int ExamGridModel::scrollValue() const {
  const int maximum = scrollMaximum();
  if (maximum == 0 || current_ < 0) return 0;
  if (atStart_ && current_ == 0) return 0;
  if (atEnd_ && current_ == static_cast<int>(rows_.size()) - 1) return maximum;
  // RecNo is an estimate of the place in name order: it may pass the count near the end, so
  // only the rows known to be first and last take the ends of the bar.
  return std::clamp(rows_[static_cast<std::size_t>(current_)].recNo - 1, 1, maximum - 1);
}

void ExamGridModel::scrollTo(int value) {
  if (!open()) return;
  const int maximum = scrollMaximum();
  if (value <= 0) {
    dataSet()->first();
  } else if (value >= maximum) {
    dataSet()->last();
  } else {
    dataSet()->setRecNo(value + 1);
  }
}

// --- Item model ---

int ExamGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExamGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ExamGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount() ||
      index.column() >= columnCount())
    return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  return index.column() < row.texts.size() ? row.texts[index.column()] : QString();
}

QVariant ExamGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const GridColumn& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return column.title;
  if (role == Qt::SizeHintRole) return QSize(column.width, 0);
  return {};
}

}  // namespace brelvane
