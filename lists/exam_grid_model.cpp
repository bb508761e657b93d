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
  live_ = live;
  if (live_ && stale_) reload();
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
  if (open() && !dataSet()->isEmpty()) {
    DataSet& set = *dataSet();
    std::vector<Field*> fields;
    for (const GridColumn& column : columns_) fields.push_back(set.findField(column.fieldName));
    // As many rows on each side as the window could need, so that near either end of the
    // table it can be filled from the other side.
    earlier = set.peekRows(room - 1, room - 1, [&](int /*offset*/, const Bookmark& bookmark) {
      Row row;
      row.bookmark = bookmark;
      row.recNo = set.recNo();
      for (const Field* field : fields)
        row.texts.push_back(field ? QString::fromStdString(field->asString()) : QString());
      fresh.push_back(std::move(row));
    });
  }

  int wanted = 0;
  if (!fresh.empty()) {
    const Row& now = fresh[static_cast<std::size_t>(earlier)];
    const auto kept = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) {
      return !row.bookmark.empty() && row.bookmark == now.bookmark;
    });
    if (kept != rows_.end()) {
      wanted = static_cast<int>(kept - rows_.begin());
    } else if (current_ >= 0 && static_cast<std::size_t>(current_) < rows_.size()) {
      wanted = now.recNo < rows_[static_cast<std::size_t>(current_)].recNo ? 0 : room - 1;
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
    // The peek stopped short of what it asked for only at an end of the table.
    atStart_ = shownBefore == before && before < room - 1;
    atEnd_ = shownAfter == after && after < room - 1;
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
