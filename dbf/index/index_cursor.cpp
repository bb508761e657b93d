#include "dbf/index/index_cursor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbf/index/table_index_file.h"

namespace brelvane {

bool ShownRows::insert(std::int32_t recNo) {
  if (recNo < 0 || recNo >= kBitBound) return beyond_.insert(recNo).second;
  const auto word = static_cast<std::size_t>(recNo) / 64;
  const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(recNo) % 64);
  if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
  lowWord_ = std::min(lowWord_, word);
  highWord_ = std::max(highWord_, word);
  if ((bits_[word] & bit) != 0) return false;
  bits_[word] |= bit;
  return true;
}

void ShownRows::clear() {
  if (lowWord_ <= highWord_ && lowWord_ < bits_.size()) {
    std::fill(bits_.begin() + static_cast<std::ptrdiff_t>(lowWord_),
              bits_.begin() + static_cast<std::ptrdiff_t>(highWord_ + 1), std::uint64_t{0});
  }
  lowWord_ = SIZE_MAX;
  highWord_ = 0;
  if (!beyond_.empty()) beyond_.clear();
}

std::int64_t ShownRows::countUpTo(std::int32_t count) const {
  std::int64_t met = 0;
  for (std::int32_t recNo : beyond_) met += recNo >= 1 && recNo <= count;
  if (count < 1 || lowWord_ > highWord_) return met;
  const std::size_t lastWord = std::min(static_cast<std::size_t>(count) / 64, highWord_);
  for (std::size_t w = lowWord_; w <= lastWord && w < bits_.size(); ++w) {
    std::uint64_t word = bits_[w];
    if (w == static_cast<std::size_t>(count) / 64) {
      const unsigned keep = static_cast<unsigned>(count) % 64 + 1;  // bits 0..count%64
      if (keep < 64) word &= (std::uint64_t{1} << keep) - 1;
    }
    if (w == 0) word &= ~std::uint64_t{1};  // no row 0
    met += __builtin_popcountll(word);
  }
  return met;
}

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
  TagTree* tree = file_.selected();
  return tree != nullptr ? tree->currentRecord() : -1;
}

std::int32_t IndexCursor::orderNumber() {
  TagTree* tree = file_.selected();
  return tree != nullptr ? tree->orderNumber() : 0;
}

std::int32_t IndexCursor::orderCount() {
  TagTree* tree = file_.selected();
  return tree != nullptr ? tree->orderCount() : 0;
}

bool IndexCursor::standsOnKeyOf(const std::uint8_t* row) {
  TagTree* tree = file_.selected();
  if (tree == nullptr || row == nullptr) return false;
  const std::uint8_t* here = tree->positionKey();
  const auto length = static_cast<std::size_t>(tree->header().keyLength());
  if (here == nullptr || length == 0 || length > static_cast<std::size_t>(TagHeader::kMaxKeyLength)) return false;
  rowKey_.assign(TagHeader::kMaxKeyLength + 1, 0);
  tree->buildKey(row, rowKey_.data());
  return std::memcmp(here, rowKey_.data(), length) == 0;
}

void IndexCursor::checkWholeWalk(TagTree& tree, bool forward) {
  if (rows_ == nullptr || !tree.holdsEveryRow()) return;
  const std::optional<std::int32_t> counted = rows_->committedCount();
  if (!counted || *counted <= 0) return;
  const std::int64_t met = shown_.countUpTo(*counted);
  if (met >= *counted) return;
  // Beside writers of other processes a walk that met rows proves nothing by its count: rows
  // change places and numbers under it. A tag that shows no row at all of a table that counts
  // some has lost its entries (a root torn or zeroed).
  if (file_.needsLocks() && met > 0) return;
  // None met: counted again while no writer of ours can change the tag, against the count as
  // it is then, the tag either holds every row or is damaged. Another program may count a row
  // before its keys are in: a few more tries give such an append the time to end.
  if (file_.needsLocks()) {
    constexpr int kTries = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (attempt > 0) file_.env().sleepMilliseconds(20);
      bool whole = false;
      {
        IndexFile::SharedReads reads(file_);
        tree.refresh();
        const std::optional<std::int32_t> now = rows_->committedCount();
        whole = !now || tree.countRowsHeld(*now) >= *now;
        if (forward) tree.goLast();
      }
      if (whole) return;
    }
  }
  file_.damaged();
}

void IndexCursor::beginWalk() {
  walkFromEnd_ = false;
  walkDirection_ = 0;
  shown_.clear();
  if (TagTree* tree = file_.selected()) tree->restartWalk();
}

bool IndexCursor::whereLastStepEnded(const TagTree& tree) const {
  if (walkDirection_ == 0 || tree.currentRecord() != lastRecord_) return false;
  const std::uint8_t* here = tree.positionKey();
  if (here == nullptr) return lastKey_.empty();
  // A damaged tag header may give keys no length at all.
  return lastKey_.size() == static_cast<std::size_t>(tree.header().keyLength()) &&
         (lastKey_.empty() || std::memcmp(here, lastKey_.data(), lastKey_.size()) == 0);
}

void IndexCursor::setOrderNumber(std::int32_t position) {
  beginWalk();
  if (TagTree* tree = file_.selected()) tree->setOrderNumber(position);
}

void IndexCursor::setRecordNumber(std::int32_t recNo) {
  TagTree* tree = file_.selected();
  if (tree == nullptr) return;
  if (tree->currentRecord() == recNo) return;
  beginWalk();
  goToRecord(*tree, recNo);
}

void IndexCursor::goToRecord(TagTree& tree, std::int32_t recNo) {
  if (rows_ == nullptr || recNo < 1 || recNo > rows_->recordCount()) return;
  const std::vector<std::uint8_t> row = rows_->readRow(recNo);
  std::vector<std::uint8_t> key(TagHeader::kMaxKeyLength + 1, 0);
  tree.buildKey(row.data(), key.data());
  tree.find(EntrySearch::ofRecord(recNo), key.data());
}

void IndexCursor::resynchronise(TagTree& tree, bool keepPosition) {
  if (!file_.needsLocks()) return;
  const bool before = tree.beforeFirst();
  const bool after = tree.afterLast();
  const std::int32_t recNo = tree.currentRecord();
  std::vector<std::uint8_t> key(TagHeader::kMaxKeyLength + 1, 0);
  if (const std::uint8_t* here = tree.positionKey()) {
    std::memcpy(key.data(), here, static_cast<std::size_t>(tree.header().keyLength()));
  }
  // Usually nothing has moved under the current entry: checking the path costs a read per
  // level, where finding the entry again walks the whole run of equal keys before it.
  if (keepPosition && !before && !after && tree.positionKey() != nullptr &&
      tree.revalidatePosition(recNo, key.data()))
    return;
  tree.refresh();
  file_.applyRange(false);
  if (!keepPosition) return;
  if (before) {
    tree.goFirst();
  } else if (after) {
    tree.goLast();
  } else if (tree.find(EntrySearch::ofRecord(recNo), key.data()) != 0 ||
             tree.currentRecord() != recNo) {
    // The entry moved (its row's key changed): go to the row by its key as it is now.
    goToRecord(tree, recNo);
  }
}

bool IndexCursor::step(TagTree& tree, bool forward) {
  const int direction = forward ? 1 : -1;
  // Whether the blocks in memory still hold the position this cursor's last step reached.
  bool inPlace = direction == walkDirection_ && whereLastStepEnded(tree);
  if (!inPlace) {
    // A walk that starts at one end and reaches the other has met every entry of the tag.
    const bool fromEnd = forward ? tree.beforeFirst() : tree.afterLast();
    beginWalk();
    walkDirection_ = direction;
    walkFromEnd_ = fromEnd;
  }
  const std::int32_t start = tree.currentRecord();
  if (start > 0) shown_.insert(start);
  const std::size_t length = static_cast<std::size_t>(tree.header().keyLength());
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
        !(inPlace && tree.canStepWithinLeaf(forward) && tree.pathUnchanged(forward))) {
      if (mayHold && !file_.readBatchHeld()) {
        file_.holdReadBatch();
        batchSteps_ = 1;
      }
      // Inside a batch only counted: the blocks read in it need no proof.
      reads.emplace(file_);
      if (!inPlace || !tree.pathUnchanged(forward)) resynchronise(tree, true);
    }
    inPlace = true;
    const std::uint8_t* from = tree.positionKey();
    if (from != nullptr) stepKey_.assign(from, from + length);
    if (!(forward ? tree.stepForward() : tree.stepBack())) {
      if (walkFromEnd_) {
        walkFromEnd_ = false;
        checkWholeWalk(tree, forward);
      }
      lastRecord_ = tree.currentRecord();
      lastKey_.clear();
      return false;
    }
    const std::int32_t recNo = tree.currentRecord();
    // No row has a number below 1: the entry lies in a block torn or overwritten.
    if (recNo < 1) file_.damaged();
    const std::uint8_t* to = tree.positionKey();
    if (from != nullptr && to != nullptr) {
      const int order = tree.compareKeys(stepKey_.data(), to);
      // Both entries come from blocks read while no process of ours was changing the tree.
      if (forward ? order > 0 : order < 0) file_.damaged();
    }
    if (recNo == start || !shown_.insert(recNo)) continue;
    lastRecord_ = recNo;
    if (to != nullptr) lastKey_.assign(to, to + length);
    return true;
  }
}

bool IndexCursor::moveNext() {
  TagTree* tree = file_.selected();
  return tree != nullptr && step(*tree, true);
}

bool IndexCursor::movePrior() {
  TagTree* tree = file_.selected();
  return tree != nullptr && step(*tree, false);
}

void IndexCursor::moveBeforeFirst() {
  beginWalk();
  TagTree* tree = file_.selected();
  if (tree == nullptr) return;
  IndexFile::SharedReads reads(file_);
  resynchronise(*tree, false);
  tree->goFirst();
}

void IndexCursor::moveAfterLast() {
  beginWalk();
  TagTree* tree = file_.selected();
  if (tree == nullptr) return;
  IndexFile::SharedReads reads(file_);
  resynchronise(*tree, false);
  tree->goLast();
}

}  // namespace brelvane
