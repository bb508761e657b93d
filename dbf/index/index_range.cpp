// Ordered navigation over the current tag: sequential numbers computed from the weights of the
// path, key searches in their three modes, and key ranges, whose bounds are kept per tree
// level as the pages and positions of the blocks that hold them.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbf/index/index_file.h"

namespace brelvane {

namespace {
// Turns a position in the current tag into a sequential number and back, and uses that number to
// return to a place. searchKey notes it before moving and goes back to it when nothing fits;
// applyRange does the same around its search for the bounds. setKeyRange stores the two keys, and
// applyRange finds them in the whole tag and has recordBounds mark them on each level of the path.
// Number 0 means before the first entry, kAfterLast past the last.
constexpr std::int32_t kAfterLast = std::numeric_limits<std::int32_t>::max();
}  // namespace

bool IndexFile::beforeFirst() const {
  const IndexBlock* l = leaf();
  return l == nullptr || l->entryNo_ < l->lowIndex_;
}

bool IndexFile::afterLast() const {
  const IndexBlock* l = leaf();
  // With nothing visible, say low 3 and high 1, goFirst leaves entry 2, which is above high as
  // well; the test against low makes that count as before the first only.
  return l != nullptr && l->entryNo_ >= l->lowIndex_ && l->entryNo_ > l->highIndex_;
}

const std::uint8_t* IndexFile::positionKey() const {
  const IndexBlock* l = leaf();
  if (l == nullptr || !l->atVisibleEntry()) return nullptr;
  return l->keyAt(l->entryNo_);
}

std::int32_t IndexFile::orderNumber() const {
  if (beforeFirst()) return 0;
  if (afterLast()) return kAfterLast;
  // Root entry 2 of weight 10 and leaf entry 3 of weight 1 give 1 + 20 + 3 = 24. A leaf with fewer
  // entries than its parent's weight leaves a gap in the numbers.
  std::int64_t n = 1;
  for (const IndexBlock* b = root(); b != nullptr; b = b->inner_ ? b->lower_.get() : nullptr) {
    n += static_cast<std::int64_t>(std::max(b->entryNo_, 0)) * b->weight_;
  }
  // Capped one below kAfterLast, so that a position on an entry is not taken for past the last.
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kAfterLast - 1));
}

std::int32_t IndexFile::orderCount() const {
  const IndexBlock* r = root();
  if (r == nullptr) return 0;
  // Counts each root entry at its full weight: three entries of weight 10 give 30, even if the
  // leaves hold fewer.
  std::int64_t n = r->weight_ * std::max(r->highIndex_ + 1, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kAfterLast - 1));
}

void IndexFile::setOrderNumber(std::int32_t n) {
  if (root() == nullptr) return;
  SharedReads reads(*this);
  if (n <= 0) {
    goFirst();
    return;
  }
  if (n == kAfterLast) {
    goLast();
    return;
  }
  // Reverses orderNumber from the root down: 24 becomes 23, which is root entry 2 at weight 10,
  // and the remainder 3 is the leaf entry.
  std::int64_t a = static_cast<std::int64_t>(n) - 1;
  for (IndexBlock* b = root(); b != nullptr;) {
    const std::int64_t q = a / b->weight_;
    std::int64_t r = a % b->weight_;
    if (q > b->highIndex_) {
      // The number fell into a gap: 9 asks for entry 8 of a leaf that ends at 6, so the parent
      // steps on and the next leaf starts at its first visible entry.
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

void IndexFile::resetBounds() {
  for (IndexBlock* b = root(); b != nullptr; b = b->lower_.get()) {
    b->lowPage_ = 0;
    b->highPage_ = 0;
    b->computeRange();
  }
}

void IndexFile::recordBounds(bool low) {
  for (IndexBlock* b = root(); b != nullptr; b = b->inner_ ? b->lower_.get() : nullptr) {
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

// Lifts only the bounds; the keys and rangeActive_ stay, so resumeRange can search for the bounds
// again after rows have changed the blocks.
bool IndexFile::suspendRange() {
  if (!rangeActive()) return false;
  resetBounds();
  return true;
}

void IndexFile::resumeRange(bool suspended) {
  if (suspended && rangeActive()) applyRange(true);
}

// Both keys are keyLength_ bytes in tag order, so in a descending tag low is the larger value.
// Both ends belong to the range.
void IndexFile::setKeyRange(const std::uint8_t* low, const std::uint8_t* high) {
  if (current_ < 0) return;
  if (rangeActive()) resetBounds();
  rangeLow_.assign(low, low + keyLength_);
  rangeHigh_.assign(high, high + keyLength_);
  rangeLow_.resize(kMaxKeyLength + 1, 0);
  rangeHigh_.resize(kMaxKeyLength + 1, 0);
  rangeActive_ = true;
  rangeSlot_ = current_;
  applyRange(true);
}

void IndexFile::clearKeyRange() {
  // Must come before the flag falls, while the range still counts as active.
  if (rangeActive()) resetBounds();
  rangeActive_ = false;
  rangeSlot_ = -1;
}

void IndexFile::applyRange(bool keepPosition) {
  if (!rangeActive() || root() == nullptr) return;
  SharedReads reads(*this);
  const std::int32_t seq = keepPosition ? orderNumber() : 0;
  resetBounds();
  if (!searchKey(rangeLow_.data(), SearchMode::smAtOrAfter)) goLast();
  recordBounds(true);
  // With keys 10, 20, 20, 30 and the range 15 to 20, the low bound is the first 20; this search
  // stops at 30 and the step back gives the second 20.
  if (searchKey(rangeHigh_.data(), SearchMode::smAfter)) {
    if (!stepBack()) goFirst();
  } else {
    goLast();
    stepBack();
  }
  recordBounds(false);
  setOrderNumber(seq);
}

bool IndexFile::searchKey(const std::uint8_t* key, SearchMode mode) {
  if (current_ < 0) return false;
  // One hold for the search and the way back when it fails: the blocks of the path back are
  // those the search has just read.
  SharedReads reads(*this);
  const std::int32_t seq = orderNumber();
  // The key may be the search buffer itself.
  std::vector<std::uint8_t> wanted(key, key + keyLength_);
  wanted.resize(kMaxKeyLength + 1, 0);
  // Negative when the wanted key sorts before the entry found, 0 when equal; the result counts
  // only if the position shows an entry.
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
        // Equal keys may run on into further leaves; the first different one sorts after the
        // wanted key.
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

int IndexFile::compareAtPosition(const std::uint8_t* key) const {
  if (beforeFirst()) return 1;
  const std::uint8_t* here = positionKey();
  if (here == nullptr) return -1;
  return compareKeys(key, here);
}

// Without a current tag or a parser the key buffer is left as it was.
void IndexFile::buildKey(const std::uint8_t* row, std::uint8_t* key) {
  if (current_ < 0 || !slots_[current_].parser) return;
  slots_[current_].parser->buildKey(row, key);
}

bool IndexFile::getTagInfo(const std::string& tagName, TagInfo& info) const {
  // An NDX file has a single tag, so the name is not looked up there and comes back in info as
  // given.
  const int slot = kind_ == IndexKind::ikNdx ? (active() ? 0 : -1) : findTag(tagName);
  if (slot < 0) return false;
  const std::uint8_t* h = tagHeader(slot);
  info.name = tagName;
  info.expression = TagExpression(h);
  const std::uint8_t flags = h[TagHeaderLayout::kFlags];
  info.options = TagOptions{};
  info.options.expression = true;
  info.options.descending = (flags & TagHeaderLayout::kDescending) != 0;
  // Distinct is tested first and wins if both flags are set.
  info.options.uniqueness = (flags & TagHeaderLayout::kDistinct) ? Uniqueness::umDistinct
                            : (flags & TagHeaderLayout::kUnique) ? Uniqueness::umUnique
                                                                 : Uniqueness::umNone;
  return true;
}

}  // namespace brelvane
