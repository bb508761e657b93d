// The B-tree of a tag: its header, key comparison, search, insertion with splits on the way
// down, deletion with unlinking of emptied blocks, tree walking, and the row changes.
#include "dbf/index/tag_tree.h"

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

// --- the tag header ---

TagTree::TagTree(IndexFile& file, int slot)
    : file_(file),
      slot_(slot),
      header_(file.kind() == IndexKind::ikNdx ? &file : nullptr),
      // A re-read tag header must not lose a search key already built.
      searchKey_(TagHeader::kMaxKeyLength + 1, 0) {}

TagTree::~TagTree() = default;

std::string TagTree::name() const {
  return file_.directory().name(slot_);
}

const Collation& TagTree::collation() const {
  return file_.collation();
}

void TagTree::decodeHeader() {
  if (!header_.decode(file_.kind() == IndexKind::ikNdx)) file_.damaged();
}

void TagTree::writeHeader(bool atOnce) {
  if (!header_.ownBlock()) {
    file_.headerChanged();
    if (atOnce) file_.saveHeader();
    return;
  }
  std::int32_t page = file_.directory().headerPage(slot_);
  if (page <= 0) return;  // the tag header has no block yet
  if (file_.needsLocks() || atOnce) {
    file_.writePage(page, header_.bytes());
    header_.setModified(false);
  } else {
    header_.setModified(true);
  }
}

void TagTree::flushHeader() {
  if (!header_.ownBlock() || !header_.modified()) return;
  std::int32_t page = file_.directory().headerPage(slot_);
  if (page > 0) file_.writePage(page, header_.bytes());
  header_.setModified(false);
}

void TagTree::readHeader() {
  if (!header_.ownBlock()) {
    file_.refreshHeader();
    return;
  }
  std::int32_t page = file_.directory().headerPage(slot_);
  if (!file_.validBlockPage(page)) file_.damaged();
  const std::uint64_t hold = file_.heldReadGeneration();
  if (hold != 0 && headerGeneration_ == hold && !header_.modified()) return;
  if (file_.readPage(page, header_.bytes()) != file_.blockSize()) file_.damaged();
  header_.setModified(false);
  headerGeneration_ = hold;
}

void TagTree::clear() {
  if (root_) root_->clear();
  header_.clear();
  headerGeneration_ = 0;
  hasRange_ = false;
}

// --- the key builder ---

void TagTree::setKeyBuilder(std::unique_ptr<IndexKeyBuilder> builder) {
  builder_ = std::move(builder);
}

void TagTree::buildKey(const std::uint8_t* row, std::uint8_t* key) {
  if (builder_) builder_->buildKey(row, key);
}

// --- the tree ---

std::unique_ptr<IndexBlock> TagTree::makeBlock(IndexBlock* upper) {
  if (file_.kind() == IndexKind::ikNdx) return std::make_unique<NdxBlock>(*this, upper);
  return std::make_unique<MdxBlock>(*this, upper);
}

IndexBlock* TagTree::leaf() const {
  IndexBlock* b = root_.get();
  while (b && b->inner_ && b->lower_) b = b->lower_.get();
  return b;
}

void TagTree::loadRootChain() {
  if (!root_) root_ = makeBlock(nullptr);
  root_->clear();
  root_->load(header_.rootPage());
  // Walk down the first entries to find the leaf.
  IndexBlock* b = root_.get();
  while (b->inner_) {
    b->positionAt(b->lowIndex_);
    if (!b->lower_ || b->entryNo_ != b->lowIndex_) break;
    b = b->lower_.get();
  }
}

void TagTree::writeBlocks() {
  for (IndexBlock* b = root_.get(); b; b = b->lower_.get()) b->write();
}

std::int32_t TagTree::allocateBlocks(std::int32_t count) {
  HeaderPageLock lock(file_);
  const std::int32_t result = file_.allocatePages(count);
  if (header_.ownBlock()) {
    header_.setPageCounter(header_.pageCounter() + count * 2);
    writeHeader();
  }
  return result;
}

void TagTree::resetTree() {
  HeaderPageLock lock(file_);
  header_.setPageCounter(file_.headerSize() / 512);
  // An NDX keeps the counter in its file header, which a shared file re-reads to allocate.
  if (!header_.ownBlock()) file_.headerChanged();
  if (!root_) root_ = makeBlock(nullptr);
  root_->clear();
  std::int32_t page = allocateBlock();
  root_->page_ = page;
  root_->computeRange();
  root_->entryNo_ = 0;
  // The NDX header may have been re-read.
  header_.setRootPage(page);
  writeHeader();
  file_.writePage(page, root_->buffer_.data());
}

void TagTree::refresh() {
  // Within a batch the tag, once read again, is what this process holds.
  if (file_.inWriteBatch()) {
    if (refreshedInBatch_ == file_.batchGeneration()) return;
    refreshedInBatch_ = file_.batchGeneration();
  }
  readHeader();
  decodeHeader();
  IndexBlock& r = *root_;
  std::int32_t rootPage = header_.rootPage();
  if (r.page_ == rootPage) {
    r.reload();
  } else {
    r.load(rootPage);
  }
}

int TagTree::compareKeys(const std::uint8_t* key1, const std::uint8_t* key2) const {
  int result;
  if (header_.keyType() != 'C') {
    if (file_.kind() == IndexKind::ikNdx) {
      double a;
      double b;
      std::memcpy(&a, key1, 8);
      std::memcpy(&b, key2, 8);
      result = a > b ? 1 : a < b ? -1 : 0;
    } else {
      result = CompareDecimal(key1, key2);
    }
  } else {
    int order =
        CompareKeyText(collation(), reinterpret_cast<const char*>(key1), header_.keyLength(),
                       reinterpret_cast<const char*>(key2), header_.keyLength());
    result = order - 2;
  }
  return header_.descending() ? -result : result;
}

int TagTree::bisect(IndexBlock& block, EntrySearch where) {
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

int TagTree::findKey(bool forInsert) {
  if (!root_) return 1;
  if (file_.needsLocks()) refresh();
  const EntrySearch where = header_.uniqueness() != Uniqueness::umNone ? EntrySearch::firstNotLess()
                            : forInsert                                ? EntrySearch::afterEqual()
                                                                       : search_;
  IndexBlock* b = root_.get();
  for (;;) {
    int pos = bisect(*b, where);
    if (forInsert) {
      bool full = b->inner_ ? b->entryCount() >= header_.maxKeys() - 1
                            : b->entryCount() >= header_.maxKeys();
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
        if (++leaves > walkLimit_ && leaves > walkLimit()) file_.damaged();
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

int TagTree::find(EntrySearch where, const std::uint8_t* key) {
  IndexFile::SharedReads reads(file_);
  if (header_.keyLength() > 0) std::memcpy(searchKey_.data(), key, header_.keyLength());
  search_ = where;
  return findKey(false);
}

void TagTree::growRoot(IndexBlock& oldRoot) {
  std::unique_ptr<IndexBlock> top = oldRoot.makeSibling(nullptr);
  top->page_ = allocateBlock();
  top->lock();
  std::int32_t headerPage = file_.directory().headerPage(slot_);
  if (headerPage == 0) {
    file_.lockHeaderPage();
  } else {
    file_.lockBlock(headerPage);
  }
  lockedTagHeaderPage_ = headerPage;
  // The tag header names the new root once the split has written it (splitBlock).
  top->inner_ = true;
  top->setCount(0);
  // The extra entry carries the largest key below it, as every inner entry does.
  int last = oldRoot.inner_ ? oldRoot.entryCount() : oldRoot.entryCount() - 1;
  std::memcpy(top->keyAt(0), oldRoot.keyAt(std::max(last, 0)), header_.keyLength());
  top->setPointersAt(0, 0, oldRoot.page_);
  top->lowIndex_ = 0;
  top->highIndex_ = 0;
  top->entryNo_ = 0;
  top->modified_ = true;
  top->lower_ = std::move(root_);
  oldRoot.upper_ = top.get();
  for (IndexBlock* b = &oldRoot; b; b = b->lower_.get()) b->depth_ = b->upper_->depth_ + 1;
  root_ = std::move(top);
  root_->computeWeights();
  AssertBlockRules(*this, *root_);
}

void TagTree::releaseRootChangeLock() {
  if (lockedTagHeaderPage_ == 0) {
    file_.unlockHeaderPage();
  } else if (lockedTagHeaderPage_ > 0) {
    file_.unlockBlock(lockedTagHeaderPage_);
  }
  lockedTagHeaderPage_ = -1;
}

void TagTree::splitBlock(IndexBlock& block) {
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
    SplitLocks(TagTree& tree, IndexBlock& upper, bool newRoot)
        : tree_(tree), upper_(upper), newRoot_(newRoot) {}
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
      if (newRoot_) tree_.releaseRootChangeLock();
    }

   private:
    TagTree& tree_;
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
    // An inner block's extra entry goes along with the moved ones.
    std::memcpy(right->entryAt(0), block.entryAt(kept),
                static_cast<std::size_t>(moved + (inner ? 1 : 0)) * header_.entryLength());
    if (!inner) std::memset(block.entryAt(kept), 0, file_.pointerSize());
    // An inner block's last kept entry becomes its extra one.
    block.setCount(inner ? kept - 1 : kept);
    right->setCount(moved);
    block.computeRange();
    right->computeRange();
    block.modified_ = true;
    right->modified_ = true;
    // The block's largest key is now the one at kept - 1 (a leaf's last, an inner block's
    // extra).
    std::vector<std::uint8_t> largest(block.keyAt(kept - 1),
                                      block.keyAt(kept - 1) + header_.keyLength());
    insertEntry(upper, 0, largest.data(), block.page_);
    upper.setPointersAt(upper.entryNo_ + 1, 0, right->page_);
    upper.modified_ = true;
    AssertBlockRules(*this, block);
    AssertBlockRules(*this, *right);
    AssertParentKey(*this, block);
    // The file keeps the tree it had until the blocks that lead to the new one are written:
    // the new block first, then the block above it (for a new root, the root and then the tag
    // header naming it), and the block that gave up half its entries last. Once a write
    // fails, a shared file writes nothing more of the change (IndexFile::writePage), so that
    // it holds the tree as it was rather than a part of the new one.
    right->write();
    if (file_.needsLocks()) upper.write();
    if (newRoot && !file_.writesStopped()) {
      header_.setRootPage(upper.page_);
      writeHeader(true);
    }
  }
  locks.release();
  if (insertAt >= kept) {
    upper.positionAt(upper.entryNo_ + 1);
    block.entryNo_ = insertAt - kept;
  } else {
    block.entryNo_ = insertAt;
  }
}

void TagTree::setUpperKey(IndexBlock& block, const std::uint8_t* key) {
  IndexBlock* u = block.upper_;
  if (!u) return;
  BlockLock lock(*u);
  if (u->entryNo_ < 0 || u->entryNo_ > u->entryCount()) file_.damaged();
  std::memmove(u->keyAt(u->entryNo_), key, header_.keyLength());
  u->modified_ = true;
  if (u->entryNo_ == u->highIndex_ && u->upper_) setUpperKey(*u, key);
}

void TagTree::insertEntry(IndexBlock& b, std::int32_t recNo, const std::uint8_t* key,
                          std::int32_t child) {
  BlockLock lock(b);
  int n = b.entryCount();
  bool inner = b.inner_;
  int free = header_.maxKeys() - n - (inner ? 1 : 0);
  int p = b.entryNo_;
  if (free <= 0 || p < 0 || p > n) file_.damaged();
  int r = header_.entryLength();
  std::size_t bytes =
      inner ? static_cast<std::size_t>(n - p + 1) * r
            : static_cast<std::size_t>(n - p) * r + (free > 1 ? file_.pointerSize() : 0);
  std::memmove(b.entryAt(p + 1), b.entryAt(p), bytes);
  ++b.highIndex_;
  b.setCount(n + 1);
  if (p == b.highIndex_ && b.upper_) setUpperKey(b, key);
  std::memset(b.entryAt(p), 0, r);
  std::memcpy(b.keyAt(p), key, header_.keyLength());
  b.setPointersAt(p, recNo, child);
  // A leaf's pointer after its last entry is 0 wherever it lies in the block, whatever another
  // program left there: it alone tells a leaf from an inner block.
  if (!inner && (b.entryAt(n + 1) - b.buffer()) + file_.pointerSize() <= file_.blockSize()) {
    std::memset(b.entryAt(n + 1), 0, file_.pointerSize());
  }
  b.modified_ = true;
  AssertBlockRules(*this, b);
  if (p == b.highIndex_) AssertParentKey(*this, b);
}

void TagTree::deleteEntry(IndexBlock& b) {
  {
    BlockLock lock(b);
    int p = b.entryNo_;
    if (!b.visible(p)) file_.damaged();
    int r = header_.entryLength();
    if (p < b.highIndex_) {
      std::memmove(b.entryAt(p), b.entryAt(p + 1), static_cast<std::size_t>(b.highIndex_ - p) * r);
    } else if (b.upper_ && b.highIndex_ > b.lowIndex_) {
      setUpperKey(b, b.keyAt(b.highIndex_ - 1));
    }
    b.setCount(b.entryCount() - 1);
    --b.highIndex_;
    std::memset(b.entryAt(b.highIndex_ + 1), 0, file_.pointerSize());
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

bool TagTree::stepForwardAt(IndexBlock& b) {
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

bool TagTree::stepBackAt(IndexBlock& b) {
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

std::int64_t TagTree::walkLimit() {
  // No walk of a sound tree takes more steps than the file has room for entries: every block
  // of it a full leaf. Counted again from the size of the file, which other processes grow.
  const std::int64_t blocks = std::int64_t{file_.countRecords()} + 2;
  walkLimit_ = std::max(walkLimit_, blocks * 2 * std::max(header_.maxKeys(), 1));
  return walkLimit_;
}

void TagTree::restartWalk() {
  walkSteps_ = 0;
  walkDirection_ = 0;
}

void TagTree::countWalkStep(int direction) {
  if (direction != walkDirection_) {
    walkDirection_ = direction;
    walkSteps_ = 0;
  }
  // A file whose blocks lead round in a circle would let a walk go on for ever.
  if (++walkSteps_ > walkLimit_ && walkSteps_ > walkLimit()) file_.damaged();
}

bool TagTree::stepForward() {
  IndexBlock* l = leaf();
  if (!l) return false;
  for (;;) {
    countWalkStep(1);
    if (!stepForwardAt(*l)) return false;
    l = leaf();
    if (l->atVisibleEntry()) return true;
  }
}

bool TagTree::stepBack() {
  IndexBlock* l = leaf();
  if (!l) return false;
  for (;;) {
    countWalkStep(-1);
    if (!stepBackAt(*l)) return false;
    l = leaf();
    if (l->atVisibleEntry()) return true;
  }
}

void TagTree::goFirst() {
  restartWalk();
  for (IndexBlock* b = root_.get(); b; b = b->lower_.get()) {
    if (!b->inner_) {
      b->entryNo_ = b->lowIndex_ - 1;
      return;
    }
    b->positionAt(b->lowIndex_);
  }
}

void TagTree::goLast() {
  restartWalk();
  for (IndexBlock* b = root_.get(); b; b = b->lower_.get()) {
    if (!b->inner_) {
      b->entryNo_ = b->highIndex_ + 1;
      return;
    }
    b->positionAt(b->highIndex_);
  }
}

std::int32_t TagTree::currentRecord() const {
  IndexBlock* l = leaf();
  if (!l || !l->atVisibleEntry()) return -1;
  return l->entryRecNo();
}

// --- rows ---

bool TagTree::skipsRows() const {
  return !file_.updatesAllowed() || header_.keyLength() == 0 || !builder_;
}

void TagTree::noteKeyViolation(std::int32_t heldBy) {
  file_.noteKeyViolation(
      KeyViolationMessage(name(), heldBy,
                          std::string_view(reinterpret_cast<const char*>(searchKey_.data()),
                                           static_cast<std::size_t>(header_.keyLength()))));
}

bool TagTree::insertSearchKey(std::int32_t recNo) {
  HeaderPageLock lock(file_);
  search_ = EntrySearch::ofRecord(recNo);
  int result = findKey(true);
  IndexBlock* l = leaf();
  if (result != 0 || header_.uniqueness() == Uniqueness::umNone) {
    if (l->entryNo_ > l->highIndex_) l->entryNo_ = l->highIndex_ + 1;
    if (l->entryNo_ < l->lowIndex_) l->entryNo_ = l->lowIndex_;
    insertEntry(*l, recNo, searchKey_.data(), 0);
    return true;
  }
  if (header_.uniqueness() == Uniqueness::umUnique) return true;
  noteKeyViolation(l->entryRecNo());
  return false;
}

bool TagTree::deleteSearchKey(std::int32_t recNo) {
  HeaderPageLock lock(file_);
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

bool TagTree::deleteEntriesOf(std::int32_t recNo) {
  HeaderPageLock lock(file_);
  const std::uint32_t failures = file_.writeFailures();
  bool any = false;
  // A row has one entry in a sound tag; a few more are what a damaged one may hold. A
  // deletion that did not reach the file would be found again: the walk stops there.
  for (int round = 0; round < 16 && file_.writeFailures() == failures; ++round) {
    if (file_.needsLocks()) refresh();
    goFirst();
    bool found = false;
    while (stepForward()) {
      if (currentRecord() != recNo) continue;
      deleteEntry(*leaf());
      found = any = true;
      break;
    }
    // After a deletion the walk starts again: the tree's shape may have changed under it.
    if (!found) break;
  }
  return any;
}

bool TagTree::insertRow(std::int32_t recNo, const std::uint8_t* row) {
  if (header_.uniqueness() == Uniqueness::umDistinct && row[0] == '*') return true;
  if (skipsRows()) return true;
  builder_->buildKey(row, searchKey_.data());
  return insertSearchKey(recNo);
}

void TagTree::deleteRow(std::int32_t recNo, const std::uint8_t* row, bool distinctOnly) {
  if (skipsRows()) return;
  if (distinctOnly && header_.uniqueness() != Uniqueness::umDistinct) return;
  builder_->buildKey(row, searchKey_.data());
  deleteSearchKey(recNo);
}

bool TagTree::rowMoves(const std::uint8_t* oldRow, const std::uint8_t* newRow) {
  if (skipsRows()) return false;
  const bool distinct = header_.uniqueness() == Uniqueness::umDistinct;
  if (distinct && (oldRow[0] == '*') != (newRow[0] == '*')) return true;
  std::vector<std::uint8_t> oldKey(searchKey_.size());
  std::vector<std::uint8_t> newKey(searchKey_.size());
  builder_->buildKey(oldRow, oldKey.data());
  builder_->buildKey(newRow, newKey.data());
  return compareKeys(oldKey.data(), newKey.data()) != 0;
}

bool TagTree::updateRow(std::int32_t recNo, const std::uint8_t* oldRow,
                        const std::uint8_t* newRow) {
  if (skipsRows()) return true;
  // A distinct tag holds no deleted row: a row that was deleted has no entry to move, and a
  // row that is deleted now takes none.
  const bool distinct = header_.uniqueness() == Uniqueness::umDistinct;
  const bool oldHeld = !(distinct && oldRow[0] == '*');
  const bool newHeld = !(distinct && newRow[0] == '*');
  std::vector<std::uint8_t> oldKey(searchKey_.size());
  std::vector<std::uint8_t> newKey(searchKey_.size());
  builder_->buildKey(oldRow, oldKey.data());
  builder_->buildKey(newRow, newKey.data());
  if (oldHeld == newHeld && compareKeys(oldKey.data(), newKey.data()) == 0) return true;
  if (oldHeld) {
    std::memcpy(searchKey_.data(), oldKey.data(), header_.keyLength());
    // The row's entry is not under its key: a writer stopped half way left it under another
    // one (or none). Whatever key it has, it goes, so that the row is not listed twice.
    if (!deleteSearchKey(recNo) && newHeld) deleteEntriesOf(recNo);
  }
  if (!newHeld) return true;
  std::memcpy(searchKey_.data(), newKey.data(), header_.keyLength());
  if (insertSearchKey(recNo)) return true;
  if (oldHeld) {
    std::memcpy(searchKey_.data(), oldKey.data(), header_.keyLength());
    insertSearchKey(recNo);
  }
  return false;
}

}  // namespace brelvane
