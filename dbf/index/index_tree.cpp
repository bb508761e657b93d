// The B-tree of a tag: key comparison, search, insertion with splits on the way down,
// deletion with unlinking of emptied blocks, tree walking, and the row operations that keep
// every tag in step with the table.
#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tree_rules.h"

namespace brelvane {

namespace {

class BlockLock {
 public:
  explicit BlockLock(IndexBlock& block) : block_(block) { block_.lock(); }
  ~BlockLock() { block_.unlock(); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

 private:
  IndexBlock& block_;
};

bool IsZeroDecimal(const std::uint8_t* k) {
  return k[0] == 0x34 && k[1] == 0x01;
}

int CompareDecimal(const std::uint8_t* k1, const std::uint8_t* k2) {
  bool neg1 = (k1[1] & 0x80) != 0;
  bool neg2 = (k2[1] & 0x80) != 0;
  if (neg1 != neg2) return neg1 ? -1 : 1;
  int result;
  if (k1[0] == k2[0]) {
    result = std::memcmp(k1 + 2, k2 + 2, 8);
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
  } else if (IsZeroDecimal(k1)) {
    result = -1;
  } else if (IsZeroDecimal(k2)) {
    result = 1;
  } else {
    result = static_cast<int>(k1[0]) - static_cast<int>(k2[0]);
  }
  return neg1 ? -result : result;
}

}  // namespace

int IndexFile::compareKeys(const std::uint8_t* key1, const std::uint8_t* key2) const {
  int result;
  if (keyType_ != 'C') {
    if (kind_ == IndexKind::ikNdx) {
      double a;
      double b;
      std::memcpy(&a, key1, 8);
      std::memcpy(&b, key2, 8);
      result = a > b ? 1 : a < b ? -1 : 0;
    } else {
      result = CompareDecimal(key1, key2);
    }
  } else {
    int order = CompareKeyText(*collation_, reinterpret_cast<const char*>(key1), keyLength_,
                               reinterpret_cast<const char*>(key2), keyLength_);
    result = order - 2;
  }
  return descending_ ? -result : result;
}

void IndexFile::refreshCurrentTag() {
  if (current_ < 0) return;
  // Within a batch the tag, once read again, is what this process holds.
  if (batchDepth_ > 0) {
    const auto slot = static_cast<std::size_t>(current_);
    if (slot < batchFreshTags_.size() && batchFreshTags_[slot]) return;
    if (slot < batchFreshTags_.size()) batchFreshTags_[slot] = true;
  }
  readTagHeader(current_);
  decodeCurrent();
  IndexBlock& r = *slots_[current_].root;
  std::int32_t rootPage = Get32(slotHeader(current_) + TagHeaderLayout::kRootPage);
  if (r.page_ == rootPage) {
    r.reload();
  } else {
    r.load(rootPage);
  }
}

IndexFile::SharedReads::SharedReads(IndexFile& file) : file_(file) {
  if (!file_.needsLocks() || file_.headerLockDepth_ > 0) return;
  file_.enterSharedReads();
  held_ = true;
}

IndexFile::SharedReads::~SharedReads() {
  if (held_) file_.leaveSharedReads();
}

void IndexFile::enterSharedReads() {
  beginSharedReads(0);
  if (sharedReadsDepth_++ > 0) return;
  // Without the lock (refused, or virtual locks that readers cannot share) a block may change
  // between two reads: nothing counts as current then.
  readsCurrent_ = sharedReadsHeld();
  if (readsCurrent_) ++readGeneration_;
}

void IndexFile::leaveSharedReads() {
  if (sharedReadsDepth_ > 0 && --sharedReadsDepth_ == 0) readsCurrent_ = false;
  endSharedReads();
}

bool IndexFile::blockCurrent(const IndexBlock& block) const {
  return readsCurrent_ && headerLockDepth_ == 0 && block.generation_ == readGeneration_ &&
         block.page_ > 0 && !block.modified_ && block.lockCount_ == 0;
}

void IndexFile::holdReadBatch() {
  if (readBatchHeld_ || !needsLocks() || headerLockDepth_ > 0 || !active()) return;
  enterSharedReads();
  readBatchHeld_ = true;
}

void IndexFile::releaseReadBatch() {
  if (!readBatchHeld_) return;
  readBatchHeld_ = false;
  leaveSharedReads();
}

bool IndexFile::canStepWithinLeaf(bool forward) const {
  const IndexBlock* l = leaf();
  if (l == nullptr || !l->atVisibleEntry()) return false;
  return forward ? l->entryNo_ < l->highIndex_ : l->entryNo_ > l->lowIndex_;
}

bool IndexFile::pathUnchanged(bool forward) {
  IndexBlock* b = leaf();
  if (b == nullptr || rangeActive() || stream() == nullptr) return false;
  if (!b->atVisibleEntry()) return false;
  const std::size_t size = static_cast<std::size_t>(blockSize());
  compareBuffer_.resize(size);
  for (;;) {
    if (b->page_ <= 0 || b->lockCount_ != 0 || b->modified_) return false;
    if (!blockCurrent(*b)) {
      if (stream()->readAt(compareBuffer_.data(), static_cast<std::int64_t>(size),
                           pageOffset(b->page_)) != static_cast<std::int64_t>(size) ||
          std::memcmp(compareBuffer_.data(), b->buffer_.data(), size) != 0) {
        return false;
      }
      // Found as the file holds it while the writers are held off: current for this hold.
      if (readsCurrent_ && headerLockDepth_ == 0) b->generation_ = readGeneration_;
    }
    // A block that has the next entry in itself ends what the step needs. A root that
    // has none would have changed when another process split it under a new root.
    const bool leaves = forward ? b->entryNo_ >= b->highIndex_ : b->entryNo_ <= b->lowIndex_;
    if (!leaves || b->upper_ == nullptr) return true;
    b = b->upper_;
  }
}

bool IndexFile::revalidatePosition(std::int32_t recNo, const std::uint8_t* key) {
  if (current_ < 0 || rangeActive() || !slots_[current_].root) return false;
  readTagHeader(current_);
  decodeCurrent();
  IndexBlock* b = slots_[current_].root.get();
  if (b->page_ <= 0 || b->page_ != Get32(slotHeader(current_) + TagHeaderLayout::kRootPage))
    return false;
  for (;;) {
    const int entry = b->entryNo_;
    const bool wasInner = b->inner_;
    const std::int32_t below = wasInner && b->lower_ ? b->lower_->page_ : 0;
    b->reload();
    if (b->inner_ != wasInner || !b->visible(entry)) return false;
    b->entryNo_ = entry;
    if (!b->inner_) {
      return b->recNoAt(entry) == recNo &&
             std::memcmp(b->keyAt(entry), key, static_cast<std::size_t>(keyLength_)) == 0;
    }
    if (below <= 0 || b->childAt(entry) != below) return false;
    b = b->lower_.get();
  }
}

int IndexFile::bisect(IndexBlock& block, EntrySearch where) {
  int lo = block.lowIndex_;
  int hi = block.entryCount();
  while (hi > lo) {
    int mid = (lo + hi) / 2;
    int c = compareKeys(searchKey_.data(), block.keyAt(mid));
    if (c < 0 || (c == 0 && !where.afterEqualKeys())) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return hi;
}

int IndexFile::findKey(bool forInsert) {
  if (current_ < 0 || !slots_[current_].root) return 1;
  if (needsLocks()) refreshCurrentTag();
  const EntrySearch where = uniqueness_ != Uniqueness::umNone ? EntrySearch::firstNotLess()
                            : forInsert                       ? EntrySearch::afterEqual()
                                                              : search_;
  IndexBlock* b = slots_[current_].root.get();
  for (;;) {
    int pos = bisect(*b, where);
    if (forInsert) {
      bool full = b->inner_ ? b->entryCount() >= maxKeys_ - 1 : b->entryCount() >= maxKeys_;
      if (full) {
        b->entryNo_ = pos;
        splitBlock(*b);
        pos = b->entryNo_;
      }
    }
    if (b->inner_) {
      // Under a key range an inner block may show no entry, or none as far as the search
      // key: nothing visible lies at or after it then.
      if (b->highIndex_ < b->lowIndex_) {
        goLast();
        return 1;
      }
      if (pos > b->highIndex_) pos = b->highIndex_;
      b->positionAt(pos);
      b = b->lower_.get();
      continue;
    }
    b->positionAt(pos);
    int c = pos > b->highIndex_ ? 1 : compareKeys(searchKey_.data(), b->keyAt(pos));
    if (!where.forRecord()) return c;
    // An exact search runs through the equal keys, into the following leaves if need be; a
    // damaged file whose leaves lead round in a circle ends the search.
    std::int64_t leaves = 0;
    for (;;) {
      if (!b->atVisibleEntry()) {
        if (++leaves > walkLimit_ && leaves > walkLimit()) damaged();
        if (!stepForwardAt(*b)) return 1;
        b = leaf();
        continue;
      }
      c = compareKeys(searchKey_.data(), b->keyAt(b->entryNo_));
      if (c != 0) return c;
      if (b->recNoAt(b->entryNo_) == where.recNo()) return 0;
      ++b->entryNo_;
    }
  }
}

int IndexFile::find(EntrySearch where, const std::uint8_t* key) {
  if (current_ < 0) return 1;
  SharedReads reads(*this);
  if (keyLength_ > 0) std::memcpy(searchKey_.data(), key, keyLength_);
  search_ = where;
  return findKey(false);
}

void IndexFile::growRoot(IndexBlock& oldRoot) {
  TagSlot& slot = slots_[current_];
  std::unique_ptr<IndexBlock> top = oldRoot.makeSibling(nullptr);
  top->page_ = allocateBlock();
  top->lock();
  std::int32_t headerPage = tagHeaderPage(current_);
  if (headerPage == 0) {
    lockHeaderPage();
  } else {
    lockBlock(headerPage);
  }
  lockedTagHeaderPage_ = headerPage;
  Put32(slotHeader(current_) + TagHeaderLayout::kRootPage, top->page_);
  top->inner_ = true;
  top->setCount(0);
  // The extra entry carries the largest key below it, as every inner entry does.
  int last = oldRoot.inner_ ? oldRoot.entryCount() : oldRoot.entryCount() - 1;
  std::memcpy(top->keyAt(0), oldRoot.keyAt(std::max(last, 0)), keyLength_);
  top->setPointersAt(0, 0, oldRoot.page_);
  top->lowIndex_ = 0;
  top->highIndex_ = 0;
  top->entryNo_ = 0;
  top->modified_ = true;
  top->lower_ = std::move(slot.root);
  oldRoot.upper_ = top.get();
  for (IndexBlock* b = &oldRoot; b; b = b->lower_.get()) b->depth_ = b->upper_->depth_ + 1;
  slot.root = std::move(top);
  slot.root->computeWeights();
  AssertBlockRules(*this, *slot.root);
  writeTagHeader(current_, true);
}

void IndexFile::releaseRootChangeLock() {
  if (lockedTagHeaderPage_ == 0) {
    unlockHeaderPage();
  } else if (lockedTagHeaderPage_ > 0) {
    unlockBlock(lockedTagHeaderPage_);
  }
  lockedTagHeaderPage_ = -1;
}

void IndexFile::splitBlock(IndexBlock& block) {
  const bool newRoot = block.upper_ == nullptr;
  if (newRoot) {
    growRoot(block);
  } else {
    block.upper_->lock();
  }
  IndexBlock& upper = *block.upper_;
  // A split that stops half way (a damaged file) still lets go of the parent and of the tag
  // header: other processes would otherwise wait for them until this one closes the file.
  class SplitLocks {
   public:
    SplitLocks(IndexFile& file, IndexBlock& upper, bool newRoot)
        : file_(file), upper_(upper), newRoot_(newRoot) {}
    ~SplitLocks() {
      if (!held_) return;
      try {
        release();
      } catch (...) {
        // The error under way says what went wrong.
      }
    }
    SplitLocks(const SplitLocks&) = delete;
    SplitLocks& operator=(const SplitLocks&) = delete;
    void release() {
      held_ = false;
      upper_.unlock();
      if (newRoot_) file_.releaseRootChangeLock();
    }

   private:
    IndexFile& file_;
    IndexBlock& upper_;
    bool newRoot_;
    bool held_ = true;
  } locks(*this, upper, newRoot);
  // The block keeps entries 0 .. kept - 1; the rest move to a new block on its right.
  int kept;
  const int insertAt = block.entryNo_;
  {
    BlockLock blockLock(block);
    const int count = block.entryCount();
    const bool inner = block.inner_;
    kept = count / 2 + (inner && count % 2 ? 1 : 0);
    int moved = count - kept;
    // The half that takes the insertion is made the smaller one.
    if (moved > kept && insertAt > kept) {
      ++kept;
      --moved;
    } else if (moved < kept && insertAt < kept) {
      --kept;
      ++moved;
    }
    std::unique_ptr<IndexBlock> right = block.makeSibling(&upper);
    right->page_ = allocateBlock();
    right->inner_ = inner;
    const int recordLength = entryLength_;
    // An inner block's extra entry goes along with the moved ones.
    std::memcpy(right->entryAt(0), block.entryAt(kept),
                static_cast<std::size_t>(moved + (inner ? 1 : 0)) * recordLength);
    if (!inner) std::memset(block.entryAt(kept), 0, pointerSize());
    // An inner block's last kept entry becomes its extra one.
    block.setCount(inner ? kept - 1 : kept);
    right->setCount(moved);
    block.computeRange();
    right->computeRange();
    block.modified_ = true;
    right->modified_ = true;
    // The block's largest key is now the one at kept - 1 (a leaf's last, an inner block's
    // extra).
    std::vector<std::uint8_t> largest(block.keyAt(kept - 1), block.keyAt(kept - 1) + keyLength_);
    insertEntry(upper, 0, largest.data(), block.page_);
    upper.setPointersAt(upper.entryNo_ + 1, 0, right->page_);
    upper.modified_ = true;
    AssertBlockRules(*this, block);
    AssertBlockRules(*this, *right);
    AssertParentKey(*this, block);
    right->write();
  }
  locks.release();
  if (insertAt >= kept) {
    upper.positionAt(upper.entryNo_ + 1);
    block.entryNo_ = insertAt - kept;
  } else {
    block.entryNo_ = insertAt;
  }
}

void IndexFile::setUpperKey(IndexBlock& block, const std::uint8_t* key) {
  IndexBlock* u = block.upper_;
  if (!u) return;
  BlockLock lock(*u);
  if (u->entryNo_ < 0 || u->entryNo_ > u->entryCount()) damaged();
  std::memmove(u->keyAt(u->entryNo_), key, keyLength_);
  u->modified_ = true;
  if (u->entryNo_ == u->highIndex_ && u->upper_) setUpperKey(*u, key);
}

void IndexFile::insertEntry(IndexBlock& b, std::int32_t recNo, const std::uint8_t* key,
                            std::int32_t child) {
  BlockLock lock(b);
  int n = b.entryCount();
  bool inner = b.inner_;
  int free = maxKeys_ - n - (inner ? 1 : 0);
  int p = b.entryNo_;
  if (free <= 0 || p < 0 || p > n) damaged();
  int r = entryLength_;
  std::size_t bytes = inner ? static_cast<std::size_t>(n - p + 1) * r
                            : static_cast<std::size_t>(n - p) * r + (free > 1 ? pointerSize() : 0);
  std::memmove(b.entryAt(p + 1), b.entryAt(p), bytes);
  ++b.highIndex_;
  b.setCount(n + 1);
  if (p == b.highIndex_ && b.upper_) setUpperKey(b, key);
  std::memset(b.entryAt(p), 0, r);
  std::memcpy(b.keyAt(p), key, keyLength_);
  b.setPointersAt(p, recNo, child);
  b.modified_ = true;
  AssertBlockRules(*this, b);
  if (p == b.highIndex_) AssertParentKey(*this, b);
}

void IndexFile::deleteEntry(IndexBlock& b) {
  {
    BlockLock lock(b);
    int p = b.entryNo_;
    if (!b.visible(p)) damaged();
    int r = entryLength_;
    if (p < b.highIndex_) {
      std::memmove(b.entryAt(p), b.entryAt(p + 1), static_cast<std::size_t>(b.highIndex_ - p) * r);
    } else if (b.upper_ && b.highIndex_ > b.lowIndex_) {
      setUpperKey(b, b.keyAt(b.highIndex_ - 1));
    }
    b.setCount(b.entryCount() - 1);
    --b.highIndex_;
    std::memset(b.entryAt(b.highIndex_ + 1), 0, pointerSize());
    if (b.highIndex_ < b.entryNo_) b.entryNo_ = b.highIndex_;
    b.modified_ = true;
    // An inner block that gave up its last pointer holds a count of -1 until the step below
    // unlinks it from its parent; there is no rule for it to keep meanwhile.
    if (b.highIndex_ >= 0 || !b.inner_) AssertBlockRules(*this, b);
  }
  if (b.highIndex_ == -1 && b.upper_) {
    bool more = false;
    for (IndexBlock* x = b.upper_; x; x = x->upper_) more = more || x->highIndex_ > 0;
    if (more) {
      deleteEntry(*b.upper_);
      return;
    }
  }
  if (b.inner_ && b.entryNo_ >= b.lowIndex_) {
    b.ensureLower().load(b.childAt(b.entryNo_));
  }
}

// --- walking ---

bool IndexFile::stepForwardAt(IndexBlock& b) {
  if (b.entryNo_ < b.highIndex_) {
    b.positionAt(std::max(b.entryNo_ + 1, b.lowIndex_));
    return true;
  }
  if (!b.upper_ || !stepForwardAt(*b.upper_)) {
    if (!b.inner_) b.entryNo_ = b.highIndex_ + 1;
    return false;
  }
  b.positionAt(b.lowIndex_);
  return true;
}

bool IndexFile::stepBackAt(IndexBlock& b) {
  if (b.entryNo_ > b.lowIndex_) {
    b.positionAt(std::min(b.entryNo_ - 1, b.highIndex_));
    return true;
  }
  if (!b.upper_ || !stepBackAt(*b.upper_)) {
    if (!b.inner_) b.entryNo_ = b.lowIndex_ - 1;
    return false;
  }
  b.positionAt(b.highIndex_);
  return true;
}

std::int64_t IndexFile::walkLimit() {
  // No walk of a sound tree takes more steps than the file has room for entries: every block
  // of it a full leaf. Counted again from the size of the file, which other processes grow.
  const std::int64_t blocks = std::int64_t{countRecords()} + 2;
  walkLimit_ = std::max(walkLimit_, blocks * 2 * std::max(maxKeys_, 1));
  return walkLimit_;
}

void IndexFile::restartWalk() {
  walkSteps_ = 0;
  walkDirection_ = 0;
}

void IndexFile::countWalkStep(int direction) {
  if (direction != walkDirection_) {
    walkDirection_ = direction;
    walkSteps_ = 0;
  }
  // A file whose blocks lead round in a circle would let a walk go on for ever.
  if (++walkSteps_ > walkLimit_ && walkSteps_ > walkLimit()) damaged();
}

bool IndexFile::stepForward() {
  IndexBlock* l = leaf();
  if (!l) return false;
  for (;;) {
    countWalkStep(1);
    if (!stepForwardAt(*l)) return false;
    l = leaf();
    if (l->atVisibleEntry()) return true;
  }
}

bool IndexFile::stepBack() {
  IndexBlock* l = leaf();
  if (!l) return false;
  for (;;) {
    countWalkStep(-1);
    if (!stepBackAt(*l)) return false;
    l = leaf();
    if (l->atVisibleEntry()) return true;
  }
}

void IndexFile::goFirst() {
  restartWalk();
  for (IndexBlock* b = root(); b; b = b->lower_.get()) {
    if (!b->inner_) {
      b->entryNo_ = b->lowIndex_ - 1;
      return;
    }
    b->positionAt(b->lowIndex_);
  }
}

void IndexFile::goLast() {
  restartWalk();
  for (IndexBlock* b = root(); b; b = b->lower_.get()) {
    if (!b->inner_) {
      b->entryNo_ = b->highIndex_ + 1;
      return;
    }
    b->positionAt(b->highIndex_);
  }
}

std::int32_t IndexFile::currentRecord() {
  IndexBlock* l = leaf();
  if (!l || !l->atVisibleEntry()) return -1;
  return l->entryRecNo();
}

// --- rows ---

bool IndexFile::skipsRows() const {
  return !updatesAllowed_ || keyLength_ == 0 || !slots_[current_].parser;
}

void IndexFile::noteKeyViolation(std::int32_t heldBy) {
  if (!keyViolation_.empty()) return;
  keyViolation_ =
      KeyViolationMessage(currentTagName(), heldBy,
                          std::string_view(reinterpret_cast<const char*>(searchKey_.data()),
                                           static_cast<std::size_t>(keyLength_)));
}

void IndexFile::raiseKeyViolation() {
  std::string message;
  message.swap(keyViolation_);
  throw DbfError(message);
}

bool IndexFile::insertSearchKey(std::int32_t recNo) {
  HeaderPageLock lock(*this);
  search_ = EntrySearch::ofRecord(recNo);
  int result = findKey(true);
  IndexBlock* l = leaf();
  if (result != 0 || uniqueness_ == Uniqueness::umNone) {
    if (l->entryNo_ > l->highIndex_) l->entryNo_ = l->highIndex_ + 1;
    if (l->entryNo_ < l->lowIndex_) l->entryNo_ = l->lowIndex_;
    insertEntry(*l, recNo, searchKey_.data(), 0);
    return true;
  }
  if (uniqueness_ == Uniqueness::umUnique) return true;
  noteKeyViolation(l->entryRecNo());
  return false;
}

bool IndexFile::deleteSearchKey(std::int32_t recNo) {
  HeaderPageLock lock(*this);
  search_ = EntrySearch::ofRecord(recNo);
  int result = findKey(false);
  IndexBlock* l = leaf();
  // Only the row's own entry goes: a key the tag does not hold for this row changes nothing.
  if (result != 0 || !l->atVisibleEntry() || l->entryRecNo() != recNo) {
    return false;
  }
  deleteEntry(*l);
  return true;
}

bool IndexFile::insertInCurrent(std::int32_t recNo, const std::uint8_t* row) {
  if (uniqueness_ == Uniqueness::umDistinct && row[0] == '*') return true;
  if (skipsRows()) return true;
  slots_[current_].parser->buildKey(row, searchKey_.data());
  return insertSearchKey(recNo);
}

void IndexFile::deleteInCurrent(std::int32_t recNo, const std::uint8_t* row, bool distinctOnly) {
  if (skipsRows()) return;
  if (distinctOnly && uniqueness_ != Uniqueness::umDistinct) return;
  slots_[current_].parser->buildKey(row, searchKey_.data());
  deleteSearchKey(recNo);
}

bool IndexFile::updateInCurrent(std::int32_t recNo, const std::uint8_t* oldRow,
                                const std::uint8_t* newRow) {
  if (skipsRows()) return true;
  // A distinct tag holds no deleted row: a row that was deleted has no entry to move, and a
  // row that is deleted now takes none.
  const bool distinct = uniqueness_ == Uniqueness::umDistinct;
  const bool oldHeld = !(distinct && oldRow[0] == '*');
  const bool newHeld = !(distinct && newRow[0] == '*');
  std::vector<std::uint8_t> oldKey(searchKey_.size());
  std::vector<std::uint8_t> newKey(searchKey_.size());
  slots_[current_].parser->buildKey(oldRow, oldKey.data());
  slots_[current_].parser->buildKey(newRow, newKey.data());
  if (oldHeld == newHeld && compareKeys(oldKey.data(), newKey.data()) == 0) return true;
  if (oldHeld) {
    std::memcpy(searchKey_.data(), oldKey.data(), keyLength_);
    deleteSearchKey(recNo);
  }
  if (!newHeld) return true;
  std::memcpy(searchKey_.data(), newKey.data(), keyLength_);
  if (insertSearchKey(recNo)) return true;
  if (oldHeld) {
    std::memcpy(searchKey_.data(), oldKey.data(), keyLength_);
    insertSearchKey(recNo);
  }
  return false;
}

IndexFile::TagSpan IndexFile::tagsToMaintain() const {
  if (!maintainCurrentTagOnly_) return {0, tagCount()};
  // With one tag and none selected, that tag is still the one to maintain.
  const int tag = current_ >= 0 ? current_ : tagCount() > 0 ? 0 : -1;
  if (tag < 0) return {0, 0};
  return {tag, tag + 1};
}

class IndexFile::RowOperationScope {
 public:
  RowOperationScope(IndexFile& file, int currentTag, bool rangeSuspended)
      : file_(file), currentTag_(currentTag), rangeSuspended_(rangeSuspended) {}
  ~RowOperationScope() { file_.endRowOperation(currentTag_, rangeSuspended_); }
  RowOperationScope(const RowOperationScope&) = delete;
  RowOperationScope& operator=(const RowOperationScope&) = delete;

 private:
  IndexFile& file_;
  int currentTag_;
  bool rangeSuspended_;
};

void IndexFile::endRowOperation(int currentTag, bool rangeSuspended) noexcept {
  try {
    if (currentTag >= 0)
      makeCurrent(currentTag);
    else
      current_ = -1;
  } catch (...) {
    // The tag was readable before the operation; nothing to add to the error under way.
  }
  try {
    resumeRange(rangeSuspended);
  } catch (...) {
    // The rows are in the tags; the range comes back at the next apply.
  }
}

bool IndexFile::insertKey(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return true;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, current_, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    makeCurrent(i);
    if (!insertInCurrent(recNo, row)) {
      for (int j = tags.first; j < i; ++j) {
        makeCurrent(j);
        deleteInCurrent(recNo, row, false);
      }
      return false;
    }
  }
  return true;
}

void IndexFile::deleteKey(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, current_, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    makeCurrent(i);
    deleteInCurrent(recNo, row, false);
  }
}

void IndexFile::recordDeleted(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, current_, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    makeCurrent(i);
    deleteInCurrent(recNo, row, true);
  }
}

bool IndexFile::updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                          const std::uint8_t* newRow) {
  if (!opened_) return true;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, current_, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    makeCurrent(i);
    if (!updateInCurrent(recNo, oldRow, newRow)) {
      for (int j = i - 1; j >= tags.first; --j) {
        makeCurrent(j);
        updateInCurrent(recNo, newRow, oldRow);
      }
      return false;
    }
  }
  return true;
}

void IndexFile::buildTag(const std::string& tagName, IndexRowSource& rows) {
  bool previousMaintain = maintainCurrentTagOnly_;
  int previous = current_;
  if (tagName.empty() && kind_ != IndexKind::ikNdx) {
    rebuildFrame();
    maintainCurrentTagOnly_ = false;
    try {
      for (int i = 0; i < tagCount(); ++i) {
        makeCurrent(i);
        if (!buildCurrentFromRows(rows)) raiseKeyViolation();
      }
    } catch (...) {
      maintainCurrentTagOnly_ = previousMaintain;
      throw;
    }
    flush();
    maintainCurrentTagOnly_ = previousMaintain;
    if (previous >= 0) {
      makeCurrent(previous);
    } else {
      current_ = -1;
    }
    return;
  }
  int slot = kind_ == IndexKind::ikNdx ? 0 : findTag(tagName);
  if (slot < 0) return;
  makeCurrent(slot);
  // A tag just added has its empty root already; a new one would only leave a block unused.
  IndexBlock* r = slots_[slot].root.get();
  if (!r || r->page_ <= 0 || r->inner_ || r->entryCount() != 0) resetTree();
  maintainCurrentTagOnly_ = true;
  try {
    if (!buildCurrentFromRows(rows)) raiseKeyViolation();
  } catch (const DbfError&) {
    maintainCurrentTagOnly_ = previousMaintain;
    current_ = previous;
    removeTag(tagName);
    throw;
  }
  flush();
  maintainCurrentTagOnly_ = previousMaintain;
  if (previous >= 0) {
    makeCurrent(previous);
  } else {
    current_ = -1;
  }
}

}  // namespace brelvane
