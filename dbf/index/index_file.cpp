// The index file: header, tag table, the trees of its tags, block reads, writes, locks and
// allocation, shared reads, and the row changes over every tag. Write batches are in
// index_batch.cpp; each tree in tag_tree.cpp.
#include "dbf/index/index_file.h"

#include "dbf/index/index_kept_reads.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/ascii_names.h"
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"

namespace brelvane {

namespace {

using H = MdxHeaderLayout;
using T = TagHeaderLayout;

void Put16(std::uint8_t* p, int value) {
  PutLe16(p, static_cast<std::uint16_t>(value));
}

std::string BaseName(const std::string& path, bool keepExtension) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (!keepExtension) {
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
  }
  return name;
}

void PutDate(std::uint8_t* p, const LocalDateTime& now) {
  p[0] = static_cast<std::uint8_t>(now.year - 1900);
  p[1] = static_cast<std::uint8_t>(now.month);
  p[2] = static_cast<std::uint8_t>(now.day);
}

// Page numbers beyond this would put a block past the 2 GB a file of the engine may hold.
constexpr std::int32_t kMaxPage = 0x7FFFFFFF / 512 - 2;

}  // namespace

IndexFile::IndexFile(IndexOwner& owner) : owner_(owner), directory_(*this) {}

IndexFile::~IndexFile() {
  try {
    close();
  } catch (...) {
    // Destruction must not raise; the write error flag tells what a failed write lost.
  }
}

void IndexFile::damaged() const {
  throw DbfError(IndexDamagedMessage(fileName()));
}

bool IndexFile::validBlockPage(std::int32_t page) const {
  return page >= headerPages() && page <= kMaxPage;
}

void IndexFile::recomputeMaintain() {
  maintainCurrentTagOnly_ = kind_ == IndexKind::ikNdx || tagCount() < 2;
}

std::string IndexFile::currentTagName() const {
  if (current_ < 0) return {};
  return directory_.name(current_);
}

void IndexFile::lockHeaderPage() {
  if (headerLockDepth_ == 0) {
    // Our own batch's shared hold would keep this process's exclusive lock waiting for ever.
    releaseReadBatch();
    // Its writes must not wait for its own kept hold, nor meet the blocks kept under it.
    releaseKeptReads();
    // What this process changes from here on was not read in the present hold, if any.
    readGeneration_ = ++generationCounter_;
    // Other dBase programs lock the whole index file at the byte the table gives its header
    // lock, and nothing else of it; our own writers lock the pages they change. A shared
    // change holds both, so that either program waits for the other, and the whole-index lock
    // first, so that two of ours never hold one each while waiting for the other.
    if (needsLocks()) lockRange(kHeaderLockOffset, 1, true);
    try {
      lockRecordSlot(0, true);
    } catch (...) {
      if (needsLocks()) unlockRange(kHeaderLockOffset, 1);
      throw;
    }
    // No other process of ours changes a block while this one holds page 0: the blocks are
    // read without a lock each.
    beginSharedReads(0);
    failuresBeforeChange_ = writeFailures();
    // Nobody else writes the file meanwhile, ours nor other programs: its size and header,
    // once read, are what this open makes of them until it lets go.
    holdSize();
    headerReadInHold_ = false;
  }
  ++headerLockDepth_;
}

void IndexFile::unlockHeaderPage() {
  if (headerLockDepth_ > 0 && --headerLockDepth_ == 0) {
    releaseSize();
    headerReadInHold_ = false;
    writtenPages_.clear();
    endSharedReads();
    if (!needsLocks()) {
      keptBlockLocks_.clear();
      return;
    }
    // Page 0, the blocks changed meanwhile and the whole-index lock go together: what lies
    // between them is this file's own locks only, the lock of a change in flight aside.
    if (changeLockHeld_ || changeClaimed_) {
      unlockRange(0, kInFlightLockOffset);
      unlockRange(kHeaderLockOffset, 1);
    } else {
      unlockRange(0, kHeaderLockOffset + 1);
    }
    keptBlockLocks_.clear();
  }
}

void IndexFile::noteWrittenPage(std::int32_t page, const void* buffer, bool stored) {
  if (!needsLocks() || headerLockDepth_ == 0) return;
  if (!stored) {
    writtenPages_.erase(page);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  writtenPages_[page].assign(bytes, bytes + recordSize());
}

bool IndexFile::takeWrittenPage(std::int32_t page, void* buffer) const {
  if (headerLockDepth_ == 0) return false;
  const auto it = writtenPages_.find(page);
  if (it == writtenPages_.end() || it->second.size() != static_cast<std::size_t>(recordSize()))
    return false;
  std::memcpy(buffer, it->second.data(), it->second.size());
  return true;
}

bool IndexFile::keepBlockLock(std::int32_t page) {
  // Nobody else changes or reads a block under page 0 and the whole-index lock: a block
  // written under them keeps its lock until they go, and goes with them in one call.
  if (!needsLocks() || headerLockDepth_ == 0 || batchDepth_ > 0) return false;
  if (!blockLockKept(page)) keptBlockLocks_.push_back(page);
  return true;
}

bool IndexFile::blockLockKept(std::int32_t page) const {
  return std::find(keptBlockLocks_.begin(), keptBlockLocks_.end(), page) != keptBlockLocks_.end();
}

void IndexFile::makeTrees(int count) {
  trees_.clear();
  for (int i = 0; i < count; ++i) trees_.push_back(std::make_unique<TagTree>(*this, i));
}

void IndexFile::freeTrees() {
  trees_.clear();
  current_ = -1;
}

void IndexFile::open() {
  if (opened_) return;
  localeFailed_ = false;
  std::string name = BaseName(fileName(), true);
  auto dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char& c : ext) c = AsciiUpper(c);
  bool mdx = ext == ".MDX";
  setVirtualLocks(false);
  openStream();
  try {
    changeAddressing(false);
    bool created = isCreateMode();
    if (mdx) {
      changeHeaderSize(H::kSize);
      changeRecordSize(MdxBlockLayout::kSize);
      changePageSize(512);
      bool level7;
      if (created) {
        level7 = owner_.tableVersion() == DbfVersion::xBaseVII;
      } else {
        level7 = header()[H::kVersion] == H::kLevel7;
      }
      kind_ = level7 ? IndexKind::ikMdx7 : IndexKind::ikMdx4;
      if (created) {
        directory_.useNewMdx(level7);
      } else if (!directory_.useMdx(level7, header()[H::kEntryLength])) {
        damaged();
      }
      makeTrees(directory_.maxTags());
    } else {
      kind_ = IndexKind::ikNdx;
      changeHeaderSize(512);
      changeRecordSize(NdxBlockLayout::kSize);
      changePageSize(512);
      directory_.useNdx();
      makeTrees(1);
    }
    collation_ = &ByteOrderCollation();
    updatesAllowed_ = true;
    current_ = -1;
    if (created) {
      std::memset(header(), 0, headerSize());
      if (kind_ == IndexKind::ikNdx) {
        current_ = 0;
        // An empty tag until addTag gives it a key; its figures follow from key length 0.
        trees_[0]->decodeHeader();
      }
      rebuildFrame();
    } else if (kind_ == IndexKind::ikNdx) {
      current_ = 0;
      TagTree& tree = *trees_[0];
      tree.decodeHeader();
      if (tree.header().keyLength() > 0)
        tree.setKeyBuilder(owner_.compileKey(tree.header().expression()));
      tree.loadRootChain();
    } else {
      LocaleCheck check = CheckIndexLocale(owner_.languageId(), header()[H::kLanguage],
                                           owner_.localeErrorHandler());
      if (check.localeFailed) {
        localeFailed_ = true;
        freeTrees();
        closeStream();
        return;
      }
      collation_ = check.collation ? check.collation : &CollationForIndex(header()[H::kLanguage]);
      updatesAllowed_ = check.updatesAllowed;
      if (directory_.storedCount() > directory_.maxTags()) damaged();
      for (int i = 0; i < tagCount(); ++i) {
        TagTree& tree = *trees_[i];
        tree.readHeader();
        tree.decodeHeader();
        tree.loadRootChain();
        if (tree.header().keyLength() > 0)
          tree.setKeyBuilder(owner_.compileKey(tree.header().expression()));
      }
    }
  } catch (...) {
    freeTrees();
    closeStream();
    throw;
  }
  recomputeMaintain();
  opened_ = true;
}

void IndexFile::close() {
  releaseReadBatch();
  releaseKeptReads();
  // Closing lets go of the lock of a change in flight; a change that never wrote its row
  // stays counted, for the next open to heal.
  ownChanges_ = 0;
  abandonedChanges_ = 0;
  changeSpoiled_ = false;
  changeLockHeld_ = false;
  changeClaimed_ = false;
  keptBlockLocks_.clear();
  writtenPages_.clear();
  if (!active()) {
    opened_ = false;
    batchDepth_ = 0;
    batchBlocks_.clear();
    return;
  }
  if (batchDepth_ > 0) {
    batchDepth_ = 1;
    endWriteBatch();
  }
  try {
    flush();
  } catch (...) {
    freeTrees();
    closeStream();
    opened_ = false;
    throw;
  }
  freeTrees();
  closeStream();
  opened_ = false;
}

void IndexFile::flush() {
  if (!active()) return;
  for (int i = 0; i < static_cast<int>(trees_.size()); ++i) {
    if (i < tagCount()) trees_[i]->flushHeader();
    trees_[i]->writeBlocks();
  }
  saveHeader();
}

void IndexFile::enterExclusive() {
  releaseReadBatch();
  releaseKeptReads();
  // Reopening lets go of every lock: what a batch holds is written first.
  if (batchDepth_ > 0) {
    batchDepth_ = 1;
    endWriteBatch();
  }
  const bool wasShared = needsLocks();
  PagedFile::enterExclusive();
  if (!opened_ || !wasShared || needsLocks()) return;
  try {
    reloadTrees();
  } catch (const DbfError&) {
    // A damaged tree stays shared, where every search reads it again and reports the damage;
    // the table's exclusive period goes on without this file.
    PagedFile::leaveExclusive();
  }
}

void IndexFile::leaveExclusive() {
  if (inExclusivePeriod() && opened_) flush();
  PagedFile::leaveExclusive();
}

void IndexFile::reloadTrees() {
  // The selected tag's position is found again by key and record once its tree is read anew.
  TagTree* selected = this->selected();
  const bool before = selected != nullptr && selected->beforeFirst();
  const bool after = selected != nullptr && selected->afterLast();
  const std::int32_t recNo = selected != nullptr ? selected->currentRecord() : -1;
  std::vector<std::uint8_t> key(TagHeader::kMaxKeyLength + 1, 0);
  if (const std::uint8_t* here = selected != nullptr ? selected->positionKey() : nullptr) {
    std::memcpy(key.data(), here, static_cast<std::size_t>(selected->header().keyLength()));
  }
  loadHeader();
  for (int i = 0; i < tagCount(); ++i) {
    TagTree& tree = *trees_[i];
    if (!tree.root()) continue;
    // Nothing is left unwritten in a shared file; what is held is only a copy, maybe stale.
    tree.writeBlocks();
    if (kind_ != IndexKind::ikNdx) tree.readHeader();
    tree.decodeHeader();
    tree.loadRootChain();
  }
  if (selected == nullptr) return;
  selected->decodeHeader();
  applyRange(false);
  if (before) {
    selected->goFirst();
  } else if (after) {
    selected->goLast();
  } else if (recNo > 0) {
    selected->find(EntrySearch::ofRecord(recNo), key.data());
  }
}

std::int32_t IndexFile::allocatePages(std::int32_t count) {
  HeaderPageLock lock(*this);
  refreshHeader();
  const bool ndx = kind_ == IndexKind::ikNdx;
  const std::int32_t step = ndx ? 1 : 2;
  std::uint8_t* counter = header() + (ndx ? T::kPageCounter : H::kNextFreePage);
  std::int32_t result = Get32(counter);
  // Another program that keeps the counter in memory from its open may have written back one
  // that lies inside the blocks written since: a block is never handed out where one may be.
  if (!ndx && needsLocks() && result >= headerPages()) {
    const std::int64_t end = (liveSize() + 511) / 512;
    if (end > result && end <= kMaxPage) result = static_cast<std::int32_t>(end + (end & 1));
  }
  // The last of the blocks must start at a page the file may hold.
  if (result < headerPages() || result > kMaxPage || count - 1 > (kMaxPage - result) / step) {
    damaged();
  }
  Put32(counter, result + count * step);
  headerChanged();
  return result;
}

void IndexFile::rebuildFrame() {
  if (kind_ == IndexKind::ikNdx) {
    trees_[0]->resetTree();
    resizeToRecords(Get32(header() + T::kPageCounter));
    return;
  }
  bool level7 = kind_ == IndexKind::ikMdx7;
  std::uint8_t* h = header();
  h[H::kVersion] = level7 ? H::kLevel7 : H::kLevel4;
  const LocalDateTime now = env().localNow();
  PutDate(h + H::kBuilt, now);
  std::memset(h + H::kName, 0, H::kNameField);
  std::string base = BaseName(fileName(), false);
  std::memcpy(h + H::kName, base.data(), std::min<std::size_t>(base.size(), H::kNameField - 1));
  Put16(h + H::kBlockPages, 2);
  Put16(h + H::kBlockBytes, MdxBlockLayout::kSize);
  h[H::kProduction] = 1;
  h[H::kTagSlots] = static_cast<std::uint8_t>(level7 ? 32 : 48);
  directory_.resetEntryLength(level7);
  h[H::kEntryLength] = static_cast<std::uint8_t>(directory_.entryLength());
  h[H::kReserved30] = 0;
  h[H::kLanguage] = static_cast<std::uint8_t>(owner_.languageId());
  Put32(h + H::kNextFreePage, H::kSize / 512);
  PutDate(h + H::kRebuilt, now);
  h[H::kByte529] = 1;
  collation_ = &CollationForIndex(owner_.languageId());
  // The frame now follows the table's driver: whatever the file said before, its tags are
  // built and kept in the table's order.
  updatesAllowed_ = true;
  for (int i = 0; i < tagCount(); ++i) {
    TagTree& tree = *trees_[i];
    std::int32_t page = tree.allocateBlock();
    directory_.setHeaderPage(i, page);
    writePage(page, tree.header().bytes());
    tree.header().setModified(false);
  }
  headerChanged();
  for (int i = 0; i < tagCount(); ++i) {
    TagTree& tree = *trees_[i];
    if (tree.root()) {
      tree.decodeHeader();
      tree.resetTree();
    }
  }
  resizeToRecords(Get32(header() + H::kNextFreePage));
}

void IndexFile::addTag(const std::string& expression, const std::string& tagName,
                       const TagOptions& options) {
  owner_.requireExclusive();
  std::unique_ptr<IndexKeyBuilder> builder = owner_.compileKey(expression);
  char type = builder->keyType();
  if (type != 'C' && type != 'N') {
    throw DbfError(std::string(kInvalidIndexType));
  }
  int keyLength = type == 'C' ? builder->keyLength() : (kind_ == IndexKind::ikNdx ? 8 : 12);
  if (type == 'C' && keyLength > TagHeader::kMaxKeyLength) {
    throw DbfError(IndexResultTooLongMessage(expression, keyLength));
  }
  int slot = 0;
  if (kind_ != IndexKind::ikNdx) {
    if (tagCount() >= maxTags()) {
      throw DbfError(std::string(kTooManyIndexes));
    }
    slot = tagCount();
    directory_.setEntry(slot, tagName, options.expression, type);
    headerChanged();
    trees_[slot]->clear();
    current_ = slot;
    std::int32_t page = trees_[slot]->allocateBlock();
    directory_.setHeaderPage(slot, page);
    directory_.setCount(slot + 1);
    recomputeMaintain();
    headerChanged();
  } else {
    current_ = 0;
    std::memset(header(), 0, headerSize());
    trees_[0]->clear();
  }
  TagTree& tree = *trees_[slot];
  tree.resetTree();
  tree.setKeyBuilder(std::move(builder));
  tree.header().init(kind_ == IndexKind::ikNdx, expression, type, keyLength, options);
  tree.writeHeader();
  tree.decodeHeader();
}

void IndexFile::removeTag(const std::string& tagName) {
  owner_.requireExclusive();
  if (kind_ == IndexKind::ikNdx) {
    close();
    removeFile();
    return;
  }
  int slot = findTag(tagName);
  if (slot < 0) return;
  int n = tagCount();
  directory_.removeEntry(slot, n);
  // The removed tag's objects go to the vacated slot; nothing of its tree is written again.
  trees_[slot]->clear();
  std::rotate(trees_.begin() + slot, trees_.begin() + slot + 1, trees_.begin() + n);
  for (int i = slot; i < n; ++i) trees_[i]->setSlot(i);
  for (int i = slot; i < n - 1; ++i) trees_[i]->header().setModified(true);
  if (current_ == slot) {
    current_ = -1;
  } else if (current_ > slot) {
    --current_;
  }
  directory_.setCount(n - 1);
  recomputeMaintain();
  headerChanged();
}

int IndexFile::findTag(const std::string& tagName) const {
  return directory_.find(tagName);
}

bool IndexFile::selectTag(const std::string& tagName) {
  int slot = kind_ == IndexKind::ikNdx ? (active() ? 0 : -1) : findTag(tagName);
  // The ranged tag's bounds go while another tag is in use; its range keys stay with the tag.
  if (rangeActive() && slot != current_) selected()->resetBounds();
  if (slot < 0) {
    current_ = -1;
    return false;
  }
  current_ = slot;
  trees_[slot]->decodeHeader();
  applyRange(false);
  return true;
}

void IndexFile::listTags(std::vector<std::string>& list) const {
  directory_.list(list);
}

bool IndexFile::getTagInfo(const std::string& tagName, TagInfo& info) const {
  const int slot = kind_ == IndexKind::ikNdx ? (active() ? 0 : -1) : findTag(tagName);
  if (slot < 0) return false;
  const TagHeader& header = trees_[slot]->header();
  info.name = tagName;
  info.expression = header.expression();
  info.options = header.options();
  return true;
}

// --- key ranges ---

void IndexFile::setKeyRange(const std::uint8_t* low, const std::uint8_t* high) {
  TagTree* tree = selected();
  if (tree == nullptr) return;
  if (rangeActive()) tree->resetBounds();
  for (const auto& t : trees_) t->dropRange();
  tree->setRange(low, high);
  tree->applyRange(true);
}

void IndexFile::clearKeyRange() {
  if (rangeActive()) selected()->resetBounds();
  for (const auto& t : trees_) t->dropRange();
}

void IndexFile::applyRange(bool keepPosition) {
  if (rangeActive()) selected()->applyRange(keepPosition);
}

// --- rows ---

void IndexFile::noteKeyViolation(std::string message) {
  if (keyViolation_.empty()) keyViolation_ = std::move(message);
}

void IndexFile::raiseKeyViolation() {
  std::string message;
  message.swap(keyViolation_);
  throw DbfError(message);
}

IndexFile::TagSpan IndexFile::tagsToMaintain() const {
  if (!maintainCurrentTagOnly_) return {0, tagCount()};
  // With one tag and none selected, that tag is still the one to maintain.
  const int tag = current_ >= 0 ? current_ : tagCount() > 0 ? 0 : -1;
  if (tag < 0) return {0, 0};
  return {tag, tag + 1};
}

bool IndexFile::suspendRange() {
  if (!rangeActive()) return false;
  selected()->resetBounds();
  return true;
}

void IndexFile::resumeRange(bool suspended) {
  if (suspended) applyRange(true);
}

class IndexFile::RowOperationScope {
 public:
  RowOperationScope(IndexFile& file, bool rangeSuspended)
      : file_(file), rangeSuspended_(rangeSuspended) {}
  ~RowOperationScope() { file_.endRowOperation(rangeSuspended_); }
  RowOperationScope(const RowOperationScope&) = delete;
  RowOperationScope& operator=(const RowOperationScope&) = delete;

 private:
  IndexFile& file_;
  bool rangeSuspended_;
};

void IndexFile::endRowOperation(bool rangeSuspended) noexcept {
  try {
    resumeRange(rangeSuspended);
  } catch (...) {
    // The rows are in the tags; the range comes back at the next apply.
  }
}

void IndexFile::beginTagChange() {
  // Within a longer hold of page 0 (one row's change of every tag), each tag's change is a
  // change of its own: a failed write stops the rest of it, not the undo that follows.
  if (headerLockDepth_ > 0) failuresBeforeChange_ = writeFailures();
}

bool IndexFile::insertKey(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return true;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    beginTagChange();
    if (!trees_[i]->insertRow(recNo, row)) {
      for (int j = tags.first; j < i; ++j) {
        beginTagChange();
        trees_[j]->deleteRow(recNo, row, false);
      }
      return false;
    }
  }
  return true;
}

void IndexFile::deleteKey(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    beginTagChange();
    trees_[i]->deleteRow(recNo, row, false);
  }
}

void IndexFile::recordDeleted(std::int32_t recNo, const std::uint8_t* row) {
  if (!opened_) return;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, suspendRange());
  for (int i = tags.first; i < tags.end; ++i) {
    beginTagChange();
    trees_[i]->deleteRow(recNo, row, true);
  }
}

bool IndexFile::updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                          const std::uint8_t* newRow) {
  if (!opened_) return true;
  const TagSpan tags = tagsToMaintain();
  RowOperationScope scope(*this, suspendRange());
  // One hold of page 0 for the row's change of every tag, rather than one per entry moved.
  HeaderPageLock hold(*this);
  beginTagChange();
  for (int i = tags.first; i < tags.end; ++i) {
    if (!trees_[i]->updateRow(recNo, oldRow, newRow)) {
      for (int j = i - 1; j >= tags.first; --j) trees_[j]->updateRow(recNo, newRow, oldRow);
      return false;
    }
  }
  return true;
}

bool IndexFile::keysMove(const std::uint8_t* oldRow, const std::uint8_t* newRow) {
  if (!opened_) return false;
  const TagSpan tags = tagsToMaintain();
  for (int i = tags.first; i < tags.end; ++i) {
    if (trees_[i]->rowMoves(oldRow, newRow)) return true;
  }
  return false;
}

void IndexFile::buildTag(const std::string& tagName, IndexRowSource& rows, bool keepOnFailure) {
  const bool failedBefore = writeError();
  try {
    buildTags(tagName, rows, keepOnFailure);
  } catch (const DbfError&) {
    // Reading back what a failed write never stored meets damage: the write is what failed.
    if (failedBefore || !writeError()) throw;
    clearWriteError();
    throw DbfWriteError(std::string(kWriteErrorIndexes));
  }
}

void IndexFile::buildTags(const std::string& tagName, IndexRowSource& rows, bool keepOnFailure) {
  const bool previousMaintain = maintainCurrentTagOnly_;
  if (tagName.empty() && kind_ != IndexKind::ikNdx) {
    rebuildFrame();
    maintainCurrentTagOnly_ = false;
    try {
      for (int i = 0; i < tagCount(); ++i) {
        trees_[i]->decodeHeader();
        if (!trees_[i]->buildFromRows(rows)) raiseKeyViolation();
      }
    } catch (...) {
      maintainCurrentTagOnly_ = previousMaintain;
      throw;
    }
    flush();
    maintainCurrentTagOnly_ = previousMaintain;
    return;
  }
  int slot = kind_ == IndexKind::ikNdx ? 0 : findTag(tagName);
  if (slot < 0) return;
  TagTree& tree = *trees_[slot];
  tree.decodeHeader();
  // A tag just added has its empty root already; a new one would only leave a block unused.
  IndexBlock* r = tree.root();
  if (!r || r->page() <= 0 || r->inner() || r->entryCount() != 0) tree.resetTree();
  maintainCurrentTagOnly_ = true;
  try {
    if (!tree.buildFromRows(rows)) raiseKeyViolation();
  } catch (const DbfError&) {
    maintainCurrentTagOnly_ = previousMaintain;
    if (!keepOnFailure) removeTag(tagName);
    throw;
  }
  flush();
  maintainCurrentTagOnly_ = previousMaintain;
}

// --- shared reads ---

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
  if (!readsCurrent_) return;
  // Under a kept hold the blocks read by the searches before this one are still current.
  if (!takeKeptGeneration()) readGeneration_ = ++generationCounter_;
}

void IndexFile::leaveSharedReads() {
  if (sharedReadsDepth_ > 0 && --sharedReadsDepth_ == 0) readsCurrent_ = false;
  endSharedReads();
}

bool IndexFile::blockCurrent(const IndexBlock& block) const {
  const std::uint64_t hold = heldReadGeneration();
  return hold != 0 && block.generation() == hold && block.page() > 0 && !block.modified() &&
         !block.locked();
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

}  // namespace brelvane
