#include "dbf/index/index_cursor.h"

#include <cstring>
#include <optional>

#include "dbf/index/table_index_file.h"

namespace brelvane {

IndexCursor::IndexCursor(IndexFile& file, IndexRowSource& rows)
    : VirtualCursor(file), file_(file), rows_(&rows) {}

IndexCursor::IndexCursor(IndexFile& file)
    : VirtualCursor(file), file_(file), rows_(file.owner().rowSource()) {}

IndexCursor::IndexCursor(TableIndexFile& index) : IndexCursor(index.file(), index.rows()) {}

IndexCursor::~IndexCursor() {
  setReadBatch(false);
}

void IndexCursor::setReadBatch(bool on) {
  if (readBatch_ && !on) file_.releaseReadBatch();
  readBatch_ = on;
  batchSteps_ = 0;
}

std::int32_t IndexCursor::recordNumber() {
  return file_.currentRecord();
}

std::int32_t IndexCursor::orderNumber() {
  return file_.orderNumber();
}

std::int32_t IndexCursor::orderCount() {
  return file_.orderCount();
}

void IndexCursor::beginWalk() {
  walkDirection_ = 0;
  shown_.clear();
  file_.restartWalk();
}

bool IndexCursor::whereLastStepEnded() const {
  if (walkDirection_ == 0 || file_.currentRecord() != lastRecord_) return false;
  const std::uint8_t* here = file_.positionKey();
  if (here == nullptr) return lastKey_.empty();
  // A damaged tag header may give keys no length at all.
  return lastKey_.size() == static_cast<std::size_t>(file_.keyLength()) &&
         (lastKey_.empty() || std::memcmp(here, lastKey_.data(), lastKey_.size()) == 0);
}

void IndexCursor::setOrderNumber(std::int32_t position) {
  beginWalk();
  file_.setOrderNumber(position);
}

void IndexCursor::setRecordNumber(std::int32_t recNo) {
  if (file_.currentTag() < 0) return;
  if (file_.currentRecord() == recNo) return;
  beginWalk();
  goToRecord(recNo);
}

void IndexCursor::goToRecord(std::int32_t recNo) {
  if (rows_ == nullptr || recNo < 1 || recNo > rows_->recordCount()) return;
  const std::vector<std::uint8_t> row = rows_->readRow(recNo);
  std::vector<std::uint8_t> key(IndexFile::kMaxKeyLength + 1, 0);
  file_.buildKey(row.data(), key.data());
  file_.find(EntrySearch::ofRecord(recNo), key.data());
}

void IndexCursor::resynchronise(bool keepPosition) {
  if (!file_.needsLocks() || file_.currentTag() < 0) return;
  const bool before = file_.beforeFirst();
  const bool after = file_.afterLast();
  const std::int32_t recNo = file_.currentRecord();
  std::vector<std::uint8_t> key(IndexFile::kMaxKeyLength + 1, 0);
  if (const std::uint8_t* here = file_.positionKey()) {
    std::memcpy(key.data(), here, static_cast<std::size_t>(file_.keyLength()));
  }
  // Usually nothing has moved under the current entry: checking the path costs a read per
  // level, where finding the entry again walks the whole run of equal keys before it.
  if (keepPosition && !before && !after && file_.positionKey() != nullptr &&
      file_.revalidatePosition(recNo, key.data()))
    return;
  file_.refreshCurrentTag();
  file_.applyRange(false);
  if (!keepPosition) return;
  if (before) {
    file_.goFirst();
  } else if (after) {
    file_.goLast();
  } else if (file_.find(EntrySearch::ofRecord(recNo), key.data()) != 0 ||
             file_.currentRecord() != recNo) {
    // The entry moved (its row's key changed): go to the row by its key as it is now.
    goToRecord(recNo);
  }
}

bool IndexCursor::step(bool forward) {
  const int direction = forward ? 1 : -1;
  // Whether the blocks in memory still hold the position this cursor's last step reached.
  bool inPlace = direction == walkDirection_ && whereLastStepEnded();
  if (!inPlace) {
    beginWalk();
    walkDirection_ = direction;
  }
  const std::int32_t start = file_.currentRecord();
  if (start > 0) shown_.insert(start);
  const std::size_t length = static_cast<std::size_t>(file_.keyLength());
  // A shared file. A step inside the leaf goes on from the leaf in memory when the leaf is
  // still in the file as it was read: any change between its entries would have changed it.
  // Any other step holds off the writers of the tree while it reads: it goes on from the
  // blocks in memory when those it passes through are unchanged, or else first finds its
  // place again in the tree as it is now.
  std::optional<IndexFile::SharedReads> reads;
  const bool shared = file_.needsLocks();
  // A batch that has served its steps is let go, and the next one begins only where a step
  // would take the hold anyway, and not in this step: a writer that waited for it gets in
  // before this reader holds again, as it would between the steps of a walk without batches.
  bool mayHold = readBatch_ && shared;
  if (mayHold && file_.readBatchHeld() && batchSteps_ >= kReadBatchSteps) {
    file_.releaseReadBatch();
    mayHold = false;
  }
  if (file_.readBatchHeld()) ++batchSteps_;
  for (;;) {
    if (shared && !reads &&
        !(inPlace && file_.canStepWithinLeaf(forward) && file_.pathUnchanged(forward))) {
      if (mayHold && !file_.readBatchHeld()) {
        file_.holdReadBatch();
        batchSteps_ = 1;
      }
      // Inside a batch only counted: the blocks read in it need no proof.
      reads.emplace(file_);
      if (!inPlace || !file_.pathUnchanged(forward)) resynchronise(true);
    }
    inPlace = true;
    const std::uint8_t* from = file_.positionKey();
    if (from != nullptr) stepKey_.assign(from, from + length);
    if (!(forward ? file_.stepForward() : file_.stepBack())) {
      lastRecord_ = file_.currentRecord();
      lastKey_.clear();
      return false;
    }
    const std::int32_t recNo = file_.currentRecord();
    const std::uint8_t* to = file_.positionKey();
    if (from != nullptr && to != nullptr) {
      const int order = file_.compareKeys(stepKey_.data(), to);
      // Both entries come from blocks read while no process of ours was changing the tree.
      if (forward ? order > 0 : order < 0) file_.damaged();
    }
    if (recNo == start || !shown_.insert(recNo).second) continue;
    lastRecord_ = recNo;
    if (to != nullptr) lastKey_.assign(to, to + length);
    return true;
  }
}

bool IndexCursor::moveNext() {
  return step(true);
}

bool IndexCursor::movePrior() {
  return step(false);
}

void IndexCursor::moveBeforeFirst() {
  beginWalk();
  IndexFile::SharedReads reads(file_);
  resynchronise(false);
  file_.goFirst();
}

void IndexCursor::moveAfterLast() {
  beginWalk();
  IndexFile::SharedReads reads(file_);
  resynchronise(false);
  file_.goLast();
}

}  // namespace brelvane
