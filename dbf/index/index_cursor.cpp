#include "dbf/index/index_cursor.h"

#include <cstring>

#include "dbf/index/table_index_file.h"

namespace brelvane {

IndexCursor::IndexCursor(IndexFile& file, IndexRowSource& rows)
    : VirtualCursor(file), file_(file), rows_(&rows) {}

IndexCursor::IndexCursor(IndexFile& file)
    : VirtualCursor(file), file_(file), rows_(file.owner().rowSource()) {}

IndexCursor::IndexCursor(TableIndexFile& index) : IndexCursor(index.file(), index.rows()) {}

std::int32_t IndexCursor::recordNumber() {
  return file_.currentRecord();
}

std::int32_t IndexCursor::orderNumber() {
  return file_.orderNumber();
}

std::int32_t IndexCursor::orderCount() {
  return file_.orderCount();
}

void IndexCursor::setOrderNumber(std::int32_t position) {
  file_.setOrderNumber(position);
}

void IndexCursor::setRecordNumber(std::int32_t recno) {
  if (file_.currentTag() < 0) return;
  if (file_.currentRecord() == recno) return;
  if (rows_ == nullptr || recno < 1 || recno > rows_->recordCount()) return;
  const std::vector<std::uint8_t> row = rows_->readRow(recno);
  std::vector<std::uint8_t> key(IndexFile::kMaxKeyLength + 1, 0);
  file_.buildKey(row.data(), key.data());
  file_.find(recno, key.data());
}

void IndexCursor::resynchronise(bool keepPosition) {
  if (!file_.needsLocks() || file_.currentTag() < 0) return;
  const bool before = file_.beforeFirst();
  const bool after = file_.afterLast();
  const std::int32_t recno = file_.currentRecord();
  std::vector<std::uint8_t> key(IndexFile::kMaxKeyLength + 1, 0);
  if (const std::uint8_t* here = file_.positionKey()) {
    std::memcpy(key.data(), here, static_cast<std::size_t>(file_.keyLength()));
  }
  // Usually nothing has moved under the current entry: checking the path costs a read per
  // level, where finding the entry again walks the whole run of equal keys before it.
  if (keepPosition && !before && !after && file_.positionKey() != nullptr &&
      file_.revalidatePosition(recno, key.data()))
    return;
  file_.refreshCurrentTag();
  file_.applyRange(false);
  if (!keepPosition) return;
  if (before) {
    file_.goFirst();
  } else if (after) {
    file_.goLast();
  } else if (file_.find(recno, key.data()) != 0 || file_.currentRecord() != recno) {
    // The entry moved (its row's key changed): go to the row by its key as it is now.
    setRecordNumber(recno);
  }
}

bool IndexCursor::step(bool forward) {
  resynchronise(true);
  const std::int32_t start = file_.currentRecord();
  for (;;) {
    if (!(forward ? file_.stepForward() : file_.stepBack())) return false;
    if (file_.currentRecord() != start) return true;
  }
}

bool IndexCursor::moveNext() {
  return step(true);
}

bool IndexCursor::movePrior() {
  return step(false);
}

void IndexCursor::moveBeforeFirst() {
  resynchronise(false);
  file_.goFirst();
}

void IndexCursor::moveAfterLast() {
  resynchronise(false);
  file_.goLast();
}

}  // namespace brelvane
