// Ordered navigation over a tag: sequential numbers computed from the weights of the path, key
// searches in their three modes, key ranges, whose bounds are kept per tree level as the pages
// and positions of the blocks that hold them, and the checks that the path in memory is still
// the tree in the file.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbf/index/index_file.h"
#include "dbf/index/tag_tree.h"

namespace brelvane {

namespace {
constexpr std::int32_t kAfterLast = std::numeric_limits<std::int32_t>::max();
}  // namespace

bool TagTree::beforeFirst() const {
  const IndexBlock* l = leaf();
  return l == nullptr || l->entryNo_ < l->lowIndex_;
}

bool TagTree::afterLast() const {
  const IndexBlock* l = leaf();
  return l != nullptr && l->entryNo_ >= l->lowIndex_ && l->entryNo_ > l->highIndex_;
}

const std::uint8_t* TagTree::positionKey() const {
  const IndexBlock* l = leaf();
  if (l == nullptr || !l->atVisibleEntry()) return nullptr;
  return l->keyAt(l->entryNo_);
}

int TagTree::compareAtPosition(const std::uint8_t* key) const {
  if (beforeFirst()) return 1;
  const std::uint8_t* here = positionKey();
  if (here == nullptr) return -1;
  return compareKeys(key, here);
}

std::int32_t TagTree::orderNumber() const {
  if (beforeFirst()) return 0;
  if (afterLast()) return kAfterLast;
  std::int64_t n = 1;
  for (const IndexBlock* b = root_.get(); b != nullptr; b = b->inner_ ? b->lower_.get() : nullptr) {
    n += static_cast<std::int64_t>(std::max(b->entryNo_, 0)) * b->weight_;
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kAfterLast - 1));
}

std::int32_t TagTree::orderCount() const {
  const IndexBlock* r = root_.get();
  if (r == nullptr) return 0;
  std::int64_t n = r->weight_ * std::max(r->highIndex_ + 1, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kAfterLast - 1));
}

void TagTree::setOrderNumber(std::int32_t n) {
  if (root_ == nullptr) return;
  IndexFile::SharedReads reads(file_);
  if (n <= 0) {
    goFirst();
    return;
  }
  if (n == kAfterLast) {
    goLast();
    return;
  }
  std::int64_t a = static_cast<std::int64_t>(n) - 1;
  for (IndexBlock* b = root_.get(); b != nullptr;) {
    const std::int64_t q = a / b->weight_;
    std::int64_t r = a % b->weight_;
    if (q > b->highIndex_) {
      if (b->upper_ != nullptr && stepForwardAt(*b->upper_)) {
        b->positionAt(b->lowIndex_);
        r = 0;
      } else {
        // Past the last entry: the last entry of every level from here down.
        for (IndexBlock* x = b; x != nullptr; x = x->inner_ ? x->lower_.get() : nullptr) {
          x->positionAt(x->highIndex_);
        }
        return;
      }
    } else {
      b->positionAt(static_cast<int>(std::max<std::int64_t>(q, b->lowIndex_)));
    }
    if (!b->inner_) return;
    b = b->lower_.get();
    a = r;
  }
}

bool TagTree::searchKey(const std::uint8_t* key, SearchMode mode) {
  // One hold for the search and the way back when it fails: the blocks of the path back are
  // those the search has just read.
  // Searches one after the other share one hold and the blocks read under it.
  IndexFile::SearchReads kept(file_);
  IndexFile::SharedReads reads(file_);
  const std::int32_t seq = orderNumber();
  // The key may be the search buffer itself.
  std::vector<std::uint8_t> wanted(key, key + header_.keyLength());
  wanted.resize(TagHeader::kMaxKeyLength + 1, 0);
  const int c = find(EntrySearch::firstNotLess(), wanted.data());
  const bool there = positionKey() != nullptr;
  bool ok = false;
  switch (mode) {
    case SearchMode::smExact:
      ok = there && c == 0;
      break;
    case SearchMode::smAtOrAfter:
      ok = there && c <= 0;
      break;
    case SearchMode::smAfter:
      if (there && c < 0) {
        ok = true;
      } else if (there && c == 0) {
        while (stepForward()) {
          if (compareKeys(wanted.data(), positionKey()) != 0) {
            ok = true;
            break;
          }
        }
      }
      break;
  }
  if (!ok) setOrderNumber(seq);
  return ok;
}

// --- key ranges ---

void TagTree::resetBounds() {
  for (IndexBlock* b = root_.get(); b != nullptr; b = b->lower_.get()) {
    b->lowPage_ = 0;
    b->highPage_ = 0;
    b->computeRange();
  }
}

void TagTree::recordBounds(bool low) {
  for (IndexBlock* b = root_.get(); b != nullptr; b = b->inner_ ? b->lower_.get() : nullptr) {
    if (low) {
      b->lowPage_ = b->page_;
      b->savedLowIndex_ = b->entryNo_;
    } else {
      b->highPage_ = b->page_;
      b->savedHighIndex_ = b->entryNo_;
    }
    b->computeRange();
  }
}

void TagTree::setRange(const std::uint8_t* low, const std::uint8_t* high) {
  rangeLow_.assign(low, low + header_.keyLength());
  rangeHigh_.assign(high, high + header_.keyLength());
  rangeLow_.resize(TagHeader::kMaxKeyLength + 1, 0);
  rangeHigh_.resize(TagHeader::kMaxKeyLength + 1, 0);
  hasRange_ = true;
}

void TagTree::applyRange(bool keepPosition) {
  if (!hasRange_ || root_ == nullptr) return;
  IndexFile::SharedReads reads(file_);
  const std::int32_t seq = keepPosition ? orderNumber() : 0;
  resetBounds();
  if (!searchKey(rangeLow_.data(), SearchMode::smAtOrAfter)) goLast();
  recordBounds(true);
  if (searchKey(rangeHigh_.data(), SearchMode::smAfter)) {
    if (!stepBack()) goFirst();
  } else {
    goLast();
    stepBack();
  }
  recordBounds(false);
  setOrderNumber(seq);
}

// --- whole walks ---

bool TagTree::holdsEveryRow() const {
  return !hasRange_ && !skipsRows() && header_.uniqueness() == Uniqueness::umNone;
}

std::int64_t TagTree::countRowsHeld(std::int32_t rows) {
  std::vector<bool> held(static_cast<std::size_t>(std::max(rows, 0)) + 1, false);
  std::int64_t count = 0;
  goFirst();
  while (stepForward()) {
    const std::int32_t recNo = currentRecord();
    if (recNo < 1 || recNo > rows || held[static_cast<std::size_t>(recNo)]) continue;
    held[static_cast<std::size_t>(recNo)] = true;
    ++count;
  }
  goFirst();
  return count;
}

// --- the path against the file ---

bool TagTree::canStepWithinLeaf(bool forward) const {
  const IndexBlock* l = leaf();
  if (l == nullptr || !l->atVisibleEntry()) return false;
  return forward ? l->entryNo_ < l->highIndex_ : l->entryNo_ > l->lowIndex_;
}

bool TagTree::pathUnchanged(bool forward) {
  IndexBlock* b = leaf();
  if (b == nullptr || hasRange_ || file_.stream() == nullptr) return false;
  if (!b->atVisibleEntry()) return false;
  const std::size_t size = static_cast<std::size_t>(file_.blockSize());
  compareBuffer_.resize(size);
  for (;;) {
    if (b->page_ <= 0 || b->lockCount_ != 0 || b->modified_) return false;
    if (!file_.blockCurrent(*b)) {
      if (file_.stream()->readAt(compareBuffer_.data(), static_cast<std::int64_t>(size),
                                 file_.pageOffset(b->page_)) != static_cast<std::int64_t>(size) ||
          std::memcmp(compareBuffer_.data(), b->buffer_.data(), size) != 0) {
        return false;
      }
      // Found as the file holds it while the writers are held off: current for this hold.
      if (const std::uint64_t hold = file_.heldReadGeneration()) b->generation_ = hold;
    }
    // A block that has the next entry in itself ends what the step needs. A root that
    // has none would have changed when another process split it under a new root.
    const bool leaves = forward ? b->entryNo_ >= b->highIndex_ : b->entryNo_ <= b->lowIndex_;
    if (!leaves || b->upper_ == nullptr) return true;
    b = b->upper_;
  }
}

bool TagTree::revalidatePosition(std::int32_t recNo, const std::uint8_t* key) {
  if (hasRange_ || !root_) return false;
  readHeader();
  decodeHeader();
  IndexBlock* b = root_.get();
  if (b->page_ <= 0 || b->page_ != header_.rootPage()) return false;
  for (;;) {
    const int entry = b->entryNo_;
    const bool wasInner = b->inner_;
    const std::int32_t below = wasInner && b->lower_ ? b->lower_->page_ : 0;
    b->reload();
    if (b->inner_ != wasInner || !b->visible(entry)) return false;
    b->entryNo_ = entry;
    if (!b->inner_) {
      return b->recNoAt(entry) == recNo &&
             std::memcmp(b->keyAt(entry), key, static_cast<std::size_t>(header_.keyLength())) == 0;
    }
    if (below <= 0 || b->childAt(entry) != below) return false;
    b = b->lower_.get();
  }
}

}  // namespace brelvane
