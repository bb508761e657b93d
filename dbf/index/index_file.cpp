// The index file: header, tag table, tag headers, block allocation and write-back. The tree
// operations live in index_tree.cpp.
#include "dbf/index/index_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/ascii_names.h"
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"

namespace brelvane {

namespace {

using H = MdxHeaderLayout;
using T = TagHeaderLayout;

int Get16(const std::uint8_t* p) {
  return GetLe16(p);
}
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

std::string TagExpression(const std::uint8_t* tagHeader) {
  const char* text = reinterpret_cast<const char*>(tagHeader + T::kExpression);
  return std::string(text, strnlen(text, T::kExpressionField));
}

// --- tag table entries ---

namespace {
using E = TagEntryLayout;
}  // namespace

std::uint8_t* IndexTag::afterName(int field) const {
  return entry_ + E::kName + nameField() + field;
}

std::int32_t IndexTag::headerPage() const {
  return Get32(entry_ + E::kHeaderPage);
}
std::string IndexTag::tagName() const {
  std::string name;
  for (int i = 0; i < nameField() - 1 && entry_[E::kName + i] != 0; ++i) {
    name.push_back(static_cast<char>(entry_[E::kName + i]));
  }
  return name;
}
std::uint8_t IndexTag::keyFormat() const {
  return *afterName(E::kKeyFormat);
}
std::uint8_t IndexTag::forwardLeft() const {
  return *afterName(E::kForwardLeft);
}
std::uint8_t IndexTag::forwardRight() const {
  return *afterName(E::kForwardRight);
}
std::uint8_t IndexTag::backward() const {
  return *afterName(E::kBackward);
}
std::uint8_t IndexTag::reserved() const {
  return *afterName(E::kReserved);
}
char IndexTag::keyType() const {
  return static_cast<char>(*afterName(E::kKeyType));
}
void IndexTag::setHeaderPage(std::int32_t page) {
  Put32(entry_ + E::kHeaderPage, page);
}
void IndexTag::setTagName(const std::string& name) {
  std::memset(entry_ + E::kName, 0, nameField());
  for (int i = 0; i < nameField() - 1 && i < static_cast<int>(name.size()); ++i) {
    entry_[E::kName + i] = static_cast<std::uint8_t>(AsciiUpper(name[i]));
  }
}
void IndexTag::setKeyFormat(std::uint8_t value) {
  *afterName(E::kKeyFormat) = value;
}
void IndexTag::setForwardLeft(std::uint8_t value) {
  *afterName(E::kForwardLeft) = value;
}
void IndexTag::setForwardRight(std::uint8_t value) {
  *afterName(E::kForwardRight) = value;
}
void IndexTag::setBackward(std::uint8_t value) {
  *afterName(E::kBackward) = value;
}
void IndexTag::setReserved(std::uint8_t value) {
  *afterName(E::kReserved) = value;
}
void IndexTag::setKeyType(char value) {
  *afterName(E::kKeyType) = static_cast<std::uint8_t>(value);
}

// --- the file ---

IndexFile::IndexFile(IndexOwner& owner) : owner_(owner) {}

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

int IndexFile::tagCount() const {
  if (!active()) return 0;
  if (kind_ == IndexKind::ikNdx) return 1;
  return std::min(Get16(header() + H::kTagCount), maxTags_);
}

void IndexFile::setTagCount(int count) {
  Put16(header() + H::kTagCount, count);
}

void IndexFile::recomputeMaintain() {
  maintainCurrentTagOnly_ = kind_ == IndexKind::ikNdx || tagCount() < 2;
}

std::uint8_t* IndexFile::slotHeader(int slot) {
  return kind_ == IndexKind::ikNdx ? header() : slots_[slot].header.data();
}

const std::uint8_t* IndexFile::tagHeader(int slot) const {
  return kind_ == IndexKind::ikNdx ? header() : slots_[slot].header.data();
}

void IndexFile::pointView(IndexTag& view, int slot) const {
  view.point(const_cast<std::uint8_t*>(header()) + tagTableOffset_ + slot * tagEntryLength_);
}

std::int32_t IndexFile::tagHeaderPage(int slot) const {
  if (kind_ == IndexKind::ikNdx) return 0;
  return Get32(header() + tagTableOffset_ + slot * tagEntryLength_ + TagEntryLayout::kHeaderPage);
}

std::unique_ptr<IndexBlock> IndexFile::makePage(IndexBlock* upper) {
  if (kind_ == IndexKind::ikNdx) return std::make_unique<NdxBlock>(*this, upper);
  return std::make_unique<MdxBlock>(*this, upper);
}

IndexBlock* IndexFile::root() const {
  return current_ >= 0 ? slots_[current_].root.get() : nullptr;
}

IndexBlock* IndexFile::leaf() const {
  IndexBlock* b = root();
  while (b && b->inner_ && b->lower_) b = b->lower_.get();
  return b;
}

std::string IndexFile::currentTagName() const {
  if (current_ < 0) return {};
  if (kind_ == IndexKind::ikNdx) return BaseName(fileName(), false);
  return tagView_->tagName();
}

void IndexFile::lockHeaderPage() {
  if (headerLockDepth_ == 0) {
    // Our own batch's shared hold would keep this process's exclusive lock waiting for ever.
    releaseReadBatch();
    // What this process changes from here on was not read in the present hold, if any.
    ++readGeneration_;
    lockRecordSlot(0, true);
    // No other process of ours changes a block while this one holds page 0: the blocks are
    // read without a lock each.
    beginSharedReads(0);
  }
  ++headerLockDepth_;
}

void IndexFile::unlockHeaderPage() {
  if (headerLockDepth_ > 0 && --headerLockDepth_ == 0) {
    endSharedReads();
    unlockRecordSlot(0);
  }
}

void IndexFile::decodeCurrent() {
  const std::uint8_t* h = slotHeader(current_);
  std::uint8_t* mh = slotHeader(current_);
  keyType_ = static_cast<char>(h[T::kKeyType]);
  bool numeric = keyType_ == 'N' || keyType_ == 'F' || keyType_ == 'D';
  int length = Get16(h + T::kKeyLength);
  if (numeric) {
    // Numeric comparisons read a fixed number of key bytes.
    if (kind_ == IndexKind::ikNdx ? length != 8 : (length < 10 || length > kMaxKeyLength)) {
      damaged();
    }
  } else if (length > kMaxKeyLength) {
    length = kMaxKeyLength;
  }
  keyLength_ = length;
  entryLength_ = (length + pointerSize() + 3) / 4 * 4;
  maxKeys_ = (blockSize() - blockHeaderSize()) / entryLength_;
  // The stored figures may disagree with the key length; the ones that fit the block rule.
  Put16(mh + T::kKeyLength, keyLength_);
  Put16(mh + T::kMaxKeys, maxKeys_);
  Put16(mh + T::kEntryLength, entryLength_);
  std::uint8_t flags = h[T::kFlags];
  descending_ = (flags & T::kDescending) != 0;
  uniqueness_ = (flags & T::kDistinct) ? Uniqueness::umDistinct
                : (flags & T::kUnique) ? Uniqueness::umUnique
                                       : Uniqueness::umNone;
  if (!numeric) keyType_ = 'C';
  // A re-read tag header must not lose a search key already built.
  // The compiled expression may build a longer key than an outside program's tag header
  // says; the buffer holds the longest key any expression yields.
  searchKey_.resize(kMaxKeyLength + 1, 0);
  if (kind_ != IndexKind::ikNdx) pointView(*tagView_, current_);
}

void IndexFile::makeCurrent(int slot) {
  current_ = slot;
  decodeCurrent();
}

void IndexFile::writeTagHeader(int slot, bool atOnce) {
  if (kind_ == IndexKind::ikNdx) {
    headerChanged();
    if (atOnce) saveHeader();
    return;
  }
  std::int32_t page = tagHeaderPage(slot);
  if (page <= 0) return;  // the tag header has no block yet
  if (needsLocks() || atOnce) {
    writePage(page, slots_[slot].header.data());
    slots_[slot].headerModified = false;
  } else {
    slots_[slot].headerModified = true;
  }
}

void IndexFile::readTagHeader(int slot) {
  if (kind_ == IndexKind::ikNdx) {
    refreshHeader();
    return;
  }
  std::int32_t page = tagHeaderPage(slot);
  if (!validBlockPage(page)) damaged();
  if (readsCurrent_ && headerLockDepth_ == 0 && slot == headerSlotRead_ &&
      headerGeneration_ == readGeneration_ && !slots_[slot].headerModified)
    return;
  if (readPage(page, slots_[slot].header.data()) != blockSize()) damaged();
  slots_[slot].headerModified = false;
  headerSlotRead_ = readsCurrent_ && headerLockDepth_ == 0 ? slot : -1;
  headerGeneration_ = readGeneration_;
}

void IndexFile::loadRootChain(int slot) {
  TagSlot& s = slots_[slot];
  if (!s.root) s.root = makePage(nullptr);
  s.root->clear();
  s.root->load(Get32(slotHeader(slot) + T::kRootPage));
  // Walk down the first entries to find the leaf.
  IndexBlock* b = s.root.get();
  while (b->inner_) {
    b->positionAt(b->lowIndex_);
    if (!b->lower_ || b->entryNo_ != b->lowIndex_) break;
    b = b->lower_.get();
  }
}

void IndexFile::freeSlots() {
  slots_.clear();
  tagView_.reset();
  scanView_.reset();
  current_ = -1;
  rangeActive_ = false;
  rangeSlot_ = -1;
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
      changeHeaderSize(2048);
      changeRecordSize(1024);
      changePageSize(512);
      bool level7;
      if (created) {
        level7 = owner_.tableVersion() == DbfVersion::xBaseVII;
      } else {
        level7 = header()[H::kVersion] == H::kLevel7;
      }
      kind_ = level7 ? IndexKind::ikMdx7 : IndexKind::ikMdx4;
      tagView_ = level7 ? std::unique_ptr<IndexTag>(new Mdx7Tag) : std::make_unique<Mdx4Tag>();
      scanView_ = level7 ? std::unique_ptr<IndexTag>(new Mdx7Tag) : std::make_unique<Mdx4Tag>();
      if (created) {
        tagEntryLength_ = level7 ? 48 : 32;
      } else {
        tagEntryLength_ = header()[H::kEntryLength];
        // An entry must hold its name and six flag bytes.
        if (tagEntryLength_ <
            TagEntryLayout::kName + tagView_->nameField() + TagEntryLayout::kAfterName)
          damaged();
      }
      tagTableOffset_ = H::kTagTableBase + tagEntryLength_;
      maxTags_ = std::min(47, (H::kSize - H::kTagTableBase) / tagEntryLength_ - 1);
      slots_.clear();
      slots_.resize(maxTags_);
      for (TagSlot& s : slots_) s.header.assign(1024, 0);
    } else {
      kind_ = IndexKind::ikNdx;
      changeHeaderSize(512);
      changeRecordSize(512);
      changePageSize(512);
      maxTags_ = 1;
      slots_.clear();
      slots_.resize(1);
    }
    collation_ = &ByteOrderCollation();
    updatesAllowed_ = true;
    current_ = -1;
    if (created) {
      std::memset(header(), 0, headerSize());
      if (kind_ == IndexKind::ikNdx) {
        current_ = 0;
        slots_[0].root = makePage(nullptr);
        // An empty tag until AddTag gives it a key; its figures follow from key length 0.
        decodeCurrent();
      }
      rebuildFrame();
    } else if (kind_ == IndexKind::ikNdx) {
      current_ = 0;
      decodeCurrent();
      const std::uint8_t* h = header();
      std::string expression = TagExpression(h);
      if (keyLength_ > 0) slots_[0].parser = owner_.compileKey(expression);
      loadRootChain(0);
    } else {
      LocaleCheck check = CheckIndexLocale(owner_.languageId(), header()[H::kLanguage],
                                           owner_.localeErrorHandler());
      if (check.localeFailed) {
        localeFailed_ = true;
        freeSlots();
        closeStream();
        return;
      }
      collation_ = check.collation ? check.collation : &CollationForIndex(header()[H::kLanguage]);
      updatesAllowed_ = check.updatesAllowed;
      if (Get16(header() + H::kTagCount) > maxTags_) damaged();
      for (int i = 0; i < tagCount(); ++i) {
        readTagHeader(i);
        makeCurrent(i);
        const std::uint8_t* h = slots_[i].header.data();
        std::string expression = TagExpression(h);
        loadRootChain(i);
        if (keyLength_ > 0) slots_[i].parser = owner_.compileKey(expression);
      }
      current_ = -1;
    }
  } catch (...) {
    freeSlots();
    closeStream();
    throw;
  }
  recomputeMaintain();
  opened_ = true;
}

void IndexFile::close() {
  releaseReadBatch();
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
    freeSlots();
    closeStream();
    opened_ = false;
    throw;
  }
  freeSlots();
  closeStream();
  opened_ = false;
}

void IndexFile::flush() {
  if (!active()) return;
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    TagSlot& s = slots_[i];
    if (kind_ != IndexKind::ikNdx && s.headerModified && i < tagCount()) {
      std::int32_t page = tagHeaderPage(i);
      if (page > 0) writePage(page, s.header.data());
      s.headerModified = false;
    }
    for (IndexBlock* b = s.root.get(); b; b = b->lower_.get()) b->write();
  }
  saveHeader();
}

void IndexFile::enterExclusive() {
  releaseReadBatch();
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
  // The current tag's position is found again by key and record once its tree is read anew.
  const int previous = current_;
  const bool before = previous >= 0 && beforeFirst();
  const bool after = previous >= 0 && afterLast();
  const std::int32_t recNo = previous >= 0 ? currentRecord() : -1;
  std::vector<std::uint8_t> key(kMaxKeyLength + 1, 0);
  if (const std::uint8_t* here = previous >= 0 ? positionKey() : nullptr) {
    std::memcpy(key.data(), here, static_cast<std::size_t>(keyLength_));
  }
  loadHeader();
  for (int i = 0; i < tagCount(); ++i) {
    TagSlot& s = slots_[i];
    if (!s.root) continue;
    // Nothing is left unwritten in a shared file; what is held is only a copy, maybe stale.
    for (IndexBlock* b = s.root.get(); b; b = b->lower_.get()) b->write();
    if (kind_ != IndexKind::ikNdx) readTagHeader(i);
    makeCurrent(i);
    loadRootChain(i);
  }
  if (previous < 0) {
    current_ = -1;
    return;
  }
  makeCurrent(previous);
  if (rangeActive()) applyRange(false);
  if (before) {
    goFirst();
  } else if (after) {
    goLast();
  } else if (recNo > 0) {
    find(EntrySearch::ofRecord(recNo), key.data());
  }
}

std::int32_t IndexFile::allocateBlock() {
  HeaderPageLock lock(*this);
  refreshHeader();
  std::int32_t result;
  if (kind_ == IndexKind::ikNdx) {
    result = Get32(header() + T::kPageCounter);
    if (result < 1 || result > kMaxPage) damaged();
    Put32(header() + T::kPageCounter, result + 1);
    headerChanged();
  } else {
    result = Get32(header() + H::kNextFreePage);
    if (result < headerPages() || result > kMaxPage) damaged();
    Put32(header() + H::kNextFreePage, result + 2);
    headerChanged();
    if (current_ >= 0) {
      std::uint8_t* h = slotHeader(current_);
      Put32(h + T::kPageCounter, Get32(h + T::kPageCounter) + 2);
      writeTagHeader(current_);
    }
  }
  return result;
}

void IndexFile::resetTree() {
  if (current_ < 0) return;
  HeaderPageLock lock(*this);
  std::uint8_t* h = slotHeader(current_);
  Put32(h + T::kPageCounter, headerSize() / 512);
  // An NDX keeps the counter in its file header, which a shared file re-reads to allocate.
  if (kind_ == IndexKind::ikNdx) headerChanged();
  TagSlot& s = slots_[current_];
  if (!s.root) s.root = makePage(nullptr);
  s.root->clear();
  std::int32_t page = allocateBlock();
  h = slotHeader(current_);  // the NDX header may have been re-read
  s.root->page_ = page;
  s.root->computeRange();
  s.root->entryNo_ = 0;
  Put32(h + T::kRootPage, page);
  writeTagHeader(current_);
  writePage(page, s.root->buffer_.data());
}

void IndexFile::rebuildFrame() {
  if (kind_ == IndexKind::ikNdx) {
    resetTree();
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
  Put16(h + H::kBlockBytes, 1024);
  h[H::kProduction] = 1;
  h[H::kTagSlots] = static_cast<std::uint8_t>(level7 ? 32 : 48);
  tagEntryLength_ = level7 ? 48 : 32;
  tagTableOffset_ = H::kTagTableBase + tagEntryLength_;
  h[H::kEntryLength] = static_cast<std::uint8_t>(tagEntryLength_);
  h[H::kReserved30] = 0;
  h[H::kLanguage] = static_cast<std::uint8_t>(owner_.languageId());
  Put32(h + H::kNextFreePage, H::kSize / 512);
  PutDate(h + H::kRebuilt, now);
  h[H::kByte529] = 1;
  collation_ = &CollationForIndex(owner_.languageId());
  int previous = current_;
  for (int i = 0; i < tagCount(); ++i) {
    current_ = i;
    pointView(*tagView_, i);
    std::int32_t page = allocateBlock();
    tagView_->setHeaderPage(page);
    writePage(page, slots_[i].header.data());
    slots_[i].headerModified = false;
  }
  current_ = previous;
  headerChanged();
  for (int i = 0; i < tagCount(); ++i) {
    if (slots_[i].root) {
      makeCurrent(i);
      resetTree();
    }
  }
  if (previous >= 0) {
    makeCurrent(previous);
  } else {
    current_ = -1;
  }
  resizeToRecords(Get32(header() + H::kNextFreePage));
}

void IndexFile::addTag(const std::string& expression, const std::string& tagName,
                       const TagOptions& options) {
  owner_.requireExclusive();
  std::unique_ptr<IndexKeyBuilder> parser = owner_.compileKey(expression);
  char type = parser->keyType();
  if (type != 'C' && type != 'N') {
    throw DbfError(std::string(kInvalidIndexType));
  }
  int keyLength = type == 'C' ? parser->keyLength() : (kind_ == IndexKind::ikNdx ? 8 : 12);
  if (type == 'C' && keyLength > kMaxKeyLength) {
    throw DbfError(IndexResultTooLongMessage(expression, keyLength));
  }
  int slot = 0;
  if (kind_ != IndexKind::ikNdx) {
    if (tagCount() >= maxTags_) {
      throw DbfError(std::string(kTooManyIndexes));
    }
    slot = tagCount();
    pointView(*tagView_, slot);
    std::memset(tagView_->entry(), 0, tagEntryLength_);
    tagView_->setTagName(tagName);
    tagView_->setKeyFormat(options.expression ? 0x00 : 0x10);
    tagView_->setForwardLeft(0);
    tagView_->setForwardRight(0);
    tagView_->setBackward(0);
    tagView_->setReserved(2);
    tagView_->setKeyType(type);
    headerChanged();
    TagSlot& s = slots_[slot];
    if (!s.root) {
      s.root = makePage(nullptr);
    } else {
      s.root->clear();
    }
    std::fill(s.header.begin(), s.header.end(), 0);
    s.headerModified = false;
    current_ = slot;
    std::int32_t page = allocateBlock();
    pointView(*tagView_, slot);
    tagView_->setHeaderPage(page);
    setTagCount(slot + 1);
    recomputeMaintain();
    headerChanged();
  } else {
    current_ = 0;
    std::memset(header(), 0, headerSize());
    if (!slots_[0].root) slots_[0].root = makePage(nullptr);
    slots_[0].root->clear();
  }
  resetTree();
  slots_[slot].parser = std::move(parser);
  std::uint8_t* h = slotHeader(slot);
  bool ndx = kind_ == IndexKind::ikNdx;
  h[T::kFlags] = static_cast<std::uint8_t>((options.descending ? T::kDescending : 0) |
                                           (type == 'C' ? T::kCharacter : 0));
  h[T::kKeyType] = static_cast<std::uint8_t>(type);
  h[T::kUniqueness] = 0;
  if (options.uniqueness == Uniqueness::umDistinct) {
    h[T::kFlags] |= T::kDistinct | T::kUnique;
    h[T::kUniqueness] = T::kDistinctMark;
  } else if (options.uniqueness == Uniqueness::umUnique) {
    h[T::kFlags] |= T::kUnique;
    h[T::kUniqueness] = T::kUniqueMark;
  }
  int recordLength = (keyLength + pointerSize() + 3) / 4 * 4;
  Put16(h + T::kField10, ndx ? 0x5800 : 0);
  Put16(h + T::kKeyLength, keyLength);
  Put16(h + T::kMaxKeys, (blockSize() - blockHeaderSize()) / recordLength);
  Put16(h + T::kNumeric, type == 'N' && ndx ? 1 : 0);
  Put16(h + T::kEntryLength, recordLength);
  Put16(h + T::kField20, 2);
  h[T::kByte22] = 0;
  std::memset(h + T::kExpression, 0, T::kExpressionField);
  std::memcpy(h + T::kExpression, expression.data(),
              std::min<std::size_t>(expression.size(), T::kExpressionField - 1));
  h[T::kByte244] = 0;
  h[T::kByte245] = 0;
  h[T::kByte246] = 1;
  Put32(h + T::kField248, 0);
  Put32(h + T::kField252, 0);
  writeTagHeader(slot);
  decodeCurrent();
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
  std::uint8_t* base = header() + tagTableOffset_;
  std::memmove(base + slot * tagEntryLength_, base + (slot + 1) * tagEntryLength_,
               static_cast<std::size_t>(n - 1 - slot) * tagEntryLength_);
  std::memset(base + (n - 1) * tagEntryLength_, 0, tagEntryLength_);
  // The removed tag's objects go to the vacated slot; nothing of its tree is written again.
  if (slots_[slot].root) slots_[slot].root->clear();
  slots_[slot].headerModified = false;
  std::rotate(slots_.begin() + slot, slots_.begin() + slot + 1, slots_.begin() + n);
  for (int i = slot; i < n - 1; ++i) slots_[i].headerModified = true;
  if (current_ == slot) {
    current_ = -1;
  } else if (current_ > slot) {
    --current_;
  }
  if (rangeSlot_ == slot) {
    rangeActive_ = false;
    rangeSlot_ = -1;
  } else if (rangeSlot_ > slot) {
    --rangeSlot_;
  }
  setTagCount(n - 1);
  recomputeMaintain();
  headerChanged();
  if (current_ >= 0) pointView(*tagView_, current_);
}

int IndexFile::findTag(const std::string& tagName) const {
  if (!active()) return -1;
  if (kind_ == IndexKind::ikNdx) {
    return SameName(tagName, BaseName(fileName(), false)) ? 0 : -1;
  }
  for (int i = 0; i < tagCount(); ++i) {
    pointView(*scanView_, i);
    if (SameName(scanView_->tagName(), tagName)) return i;
  }
  return -1;
}

bool IndexFile::selectTag(const std::string& tagName) {
  int slot = kind_ == IndexKind::ikNdx ? (active() ? 0 : -1) : findTag(tagName);
  // The ranged tag's bounds go while another tag is in use; its range keys stay with the file.
  if (rangeActive() && slot != current_) resetBounds();
  if (slot < 0) {
    current_ = -1;
    return false;
  }
  makeCurrent(slot);
  if (rangeActive()) applyRange(false);
  return true;
}

void IndexFile::listTags(std::vector<std::string>& list) const {
  if (!active()) return;
  if (kind_ == IndexKind::ikNdx) {
    list.push_back(BaseName(fileName(), false));
    return;
  }
  for (int i = 0; i < tagCount(); ++i) {
    pointView(*scanView_, i);
    list.push_back(scanView_->tagName());
  }
}

}  // namespace brelvane
