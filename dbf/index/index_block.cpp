// Index blocks in memory: loading with the checks that keep a damaged file from steering
// reads outside the buffer, positioning, locks and write-back.
#include "dbf/index/index_block.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tag_tree.h"

namespace brelvane {

namespace {

// Deep enough for any tree a 2 GB file can hold; a chain of child pointers longer than this
// goes round in circles.
constexpr int kMaxDepth = 24;

// Room behind the block for the key bytes of an inner block's extra last entry. Other dBase
// programs fill an inner block with as many keyed entries as a leaf holds, so that only the
// pointer of the extra entry lies inside the block; its key, which is kept up to date but
// never compared, then lands here and is never written to the file.
constexpr std::size_t kKeySlack = 128;

}  // namespace

IndexBlock::IndexBlock(TagTree& tree, IndexBlock* upper)
    : tree_(tree), upper_(upper), buffer_(tree.file().blockSize() + kKeySlack, 0) {
  depth_ = upper ? upper->depth_ + 1 : 0;
  if (depth_ > kMaxDepth) file().damaged();
}

IndexFile& IndexBlock::file() const {
  return tree_.file();
}

IndexBlock::~IndexBlock() {
  lower_.reset();
  write();
}

void IndexBlock::write() {
  if (modified_ && page_ > 0) {
    file().writePage(page_, buffer_.data());
  }
  modified_ = false;
}

void IndexBlock::clear() {
  lower_.reset();
  std::fill(buffer_.begin(), buffer_.end(), 0);
  page_ = -1;
  entryNo_ = -1;
  modified_ = false;
  inner_ = false;
  lowIndex_ = 0;
  highIndex_ = -1;
  lowPage_ = 0;
  highPage_ = 0;
  weight_ = 1;
  generation_ = 0;
}

void IndexBlock::computeRange() {
  int n = entryCount();
  int last = inner_ ? n : n - 1;
  lowIndex_ = 0;
  highIndex_ = last;
  if (page_ <= 0) return;
  // A bound never widens what the block holds.
  if (lowPage_ == page_) lowIndex_ = std::clamp(savedLowIndex_, 0, last + 1);
  if (highPage_ == page_) highIndex_ = std::clamp(savedHighIndex_, -1, last);
}

void IndexBlock::computeWeights() {
  // Weights run from the bottom up: a leaf weighs 1, an inner block the maximum keys times
  // its lower level's weight.
  if (inner_ && lower_) {
    lower_->computeWeights();
    weight_ = static_cast<std::int64_t>(tree_.header().maxKeys()) * lower_->weight_;
    if (weight_ > (std::int64_t{1} << 40)) weight_ = std::int64_t{1} << 40;
  } else {
    weight_ = 1;
  }
}

IndexBlock& IndexBlock::ensureLower() {
  if (!lower_) {
    lower_ = makeSibling(this);
    IndexBlock* top = this;
    while (top->upper_) top = top->upper_;
    top->computeWeights();
  }
  return *lower_;
}

void IndexBlock::load(std::int32_t page) {
  // A block read in this batch is still what the file holds: nobody else can change it.
  if (page == page_ &&
      (!file().needsLocks() || (file().inWriteBatch() && batchMark_ == file().batchGeneration()))) {
    return;
  }
  if (lockCount_ != 0) file().damaged();  // a locked block is in the middle of a change
  // Read while the writers have been held off without a break since: the file holds the same
  // bytes, so the block is taken up again without reading it.
  const bool current = page == page_ && file().blockCurrent(*this);
  write();
  page_ = page;
  entryNo_ = -1;
  // A block refused here is read and checked again by the next load: no later search or walk
  // may take it up as it is. (Unless a write of this process failed: the change under way then
  // undoes itself over the blocks it holds, and reports the failed write.)
  auto refuse = [this] {
    if (!file().writeError()) page_ = -1;
    file().damaged();
  };
  if (!current) {
    if (!file().validBlockPage(page)) refuse();
    if (!file().takeKeptBlock(page, buffer_.data())) {
      if (file().readPage(page, buffer_.data()) != file().blockSize()) refuse();
      file().keepBlock(page, buffer_.data());
    }
    batchMark_ = file().inWriteBatch() ? file().batchGeneration() : 0;
    std::fill(buffer_.begin() + file().blockSize(), buffer_.end(), 0);
    generation_ = file().readGeneration();
  }
  int n = entryCount();
  if (n < 0 || n > tree_.header().maxKeys()) refuse();
  inner_ = computeInner();
  // A leaf goes out of the tree with its last entry: an empty one below an inner block that
  // leads elsewhere too is a block whose entries were lost (zeroed, torn, cut off), which a
  // walk would pass over as if the rows it held did not exist. (After a write of this process
  // failed, the block may be one that never reached the file: the failed write is what the
  // change under way reports.)
  if (!inner_ && n == 0 && !file().writeError()) {
    for (const IndexBlock* x = upper_; x != nullptr; x = x->upper_) {
      if (x->entryCount() > 0) refuse();
    }
  }
  computeRange();
  if (inner_) {
    ensureLower();
  } else {
    entryNo_ = lowIndex_;
  }
}

void IndexBlock::reload() {
  std::int32_t page = page_;
  if (lockCount_ != 0) file().damaged();
  write();
  if (!file().blockCurrent(*this)) page_ = -1;
  load(page);
}

void IndexBlock::positionAt(int p) {
  if (p < lowIndex_) {
    if (!inner_) entryNo_ = lowIndex_ - 1;
    return;
  }
  if (p > highIndex_) {
    entryNo_ = highIndex_ + 1;
    return;
  }
  entryNo_ = p;
  if (inner_) ensureLower().load(childAt(p));
}

void IndexBlock::lock() {
  if (lockCount_ == 0 && page_ > 0) file().lockBlock(page_);
  ++lockCount_;
}

void IndexBlock::unlock() {
  if (lockCount_ <= 0) return;
  if (--lockCount_ == 0 && page_ > 0) {
    if (file().needsLocks()) {
      // Another process may read the block as soon as the lock is gone.
      write();
    }
    file().unlockBlock(page_);
  }
}

// --- MDX ---

std::uint8_t* MdxBlock::entryAt(int k) {
  return buffer_.data() + MdxBlockLayout::kEntries + k * tree_.header().entryLength();
}
const std::uint8_t* MdxBlock::entryAt(int k) const {
  return buffer_.data() + MdxBlockLayout::kEntries + k * tree_.header().entryLength();
}
std::int32_t MdxBlock::childAt(int k) const {
  return Get32(entryAt(k) + MdxBlockLayout::kPointer);
}
std::int32_t MdxBlock::recNoAt(int k) const {
  return Get32(entryAt(k) + MdxBlockLayout::kPointer);
}
int MdxBlock::entryCount() const {
  return GetLe16(buffer_.data() + MdxBlockLayout::kCount);
}
bool MdxBlock::computeInner() const {
  int n = entryCount();
  if (n > tree_.header().maxKeys()) return false;
  // The pointer after the last keyed entry tells the kind. This engine leaves room for a
  // whole extra entry (at most maximum - 1 keyed entries); other programs let an inner block
  // hold the maximum when that pointer alone still fits in the block.
  const std::size_t pointerEnd = MdxBlockLayout::kEntries +
                                 static_cast<std::size_t>(n) * tree_.header().entryLength() +
                                 MdxBlockLayout::kKey;
  if (pointerEnd > static_cast<std::size_t>(file().blockSize())) return false;
  return Get32(entryAt(n) + MdxBlockLayout::kPointer) != 0;
}
void MdxBlock::setCount(int n) {
  Put32(buffer_.data() + MdxBlockLayout::kCount, n);
}
void MdxBlock::setPointersAt(int k, std::int32_t recNo, std::int32_t child) {
  Put32(entryAt(k) + MdxBlockLayout::kPointer, inner_ ? child : recNo);
}
std::unique_ptr<IndexBlock> MdxBlock::makeSibling(IndexBlock* upper) {
  return std::make_unique<MdxBlock>(tree_, upper);
}

// --- NDX ---

std::uint8_t* NdxBlock::entryAt(int k) {
  return buffer_.data() + NdxBlockLayout::kEntries + k * tree_.header().entryLength();
}
const std::uint8_t* NdxBlock::entryAt(int k) const {
  return buffer_.data() + NdxBlockLayout::kEntries + k * tree_.header().entryLength();
}
std::int32_t NdxBlock::childAt(int k) const {
  return Get32(entryAt(k) + NdxBlockLayout::kChild);
}
std::int32_t NdxBlock::recNoAt(int k) const {
  return Get32(entryAt(k) + NdxBlockLayout::kRecNo);
}
int NdxBlock::entryCount() const {
  std::int32_t n = Get32(buffer_.data() + NdxBlockLayout::kCount);
  // A count beyond any block is damage; fold it to a value the check in load refuses.
  return n < 0 || n > 0xFFFF ? 0x10000 : n;
}
bool NdxBlock::computeInner() const {
  return Get32(entryAt(0) + NdxBlockLayout::kChild) != 0;
}
void NdxBlock::setCount(int n) {
  Put32(buffer_.data() + NdxBlockLayout::kCount, n);
}
void NdxBlock::setPointersAt(int k, std::int32_t recNo, std::int32_t child) {
  Put32(entryAt(k) + NdxBlockLayout::kChild, child);
  Put32(entryAt(k) + NdxBlockLayout::kRecNo, recNo);
}
std::unique_ptr<IndexBlock> NdxBlock::makeSibling(IndexBlock* upper) {
  return std::make_unique<NdxBlock>(tree_, upper);
}

}  // namespace brelvane
