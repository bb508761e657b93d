// The index files of a table: the production index (MDX, up to 47 tags, or 31 in a level-7
// file) and the older single-index kind (NDX). This module lays out the file header, the tag
// table and the tag headers, and keeps each tag's B-tree (index_tree.cpp) in step with the
// rows of the table. Every integer is little-endian; the block layouts are in index_block.h.
//
// MDX file header (pages 0 to 3, 2048 bytes; bytes not listed are 0 in a new file and left as
// they are otherwise):
//   0    1   version: 2 for level 4, 3 for level 7
//   1    3   date the frame was built: year - 1900, month, day
//   4   15   base name of the file, NUL padded (16 bytes cleared)
//   20   2   2 (block size in pages)
//   22   2   1024 (block size in bytes)
//   24   1   1 (production index)
//   25   1   48 (32 in a level-7 file)
//   26   1   L, the length of one tag table entry
//   28   2   tags in use
//   30   1   0
//   31   1   language driver id of the table
//   32   4   next free page (4 in a new file)
//   44   3   date of the last full rebuild
//   529  1   1
//   512 + L x (i + 1)   tag table entry i
// Read back: bytes 0, 26, 28-29, 31 and 32-35 only.
//
// Tag table entry (level 4: 32 bytes, an 11-byte name field; level 7: 48 bytes, a 33-byte one):
//   0    4   page of the tag header block
//   4    N   name: upper case, NUL-terminated, N the name field
//   4+N  1   key format: 0x10, 0x00 with the expression option
//   5+N  3   forward left, forward right, backward tag threads: 0
//   8+N  1   2
//   9+N  1   key type 'C' or 'N'
// Level-7 layout (our own, as no fixed one exists): the table starts at byte 560 (512 + one
// entry) and the 2048-byte header holds 31 entries; byte 25 reads 32 and byte 26 reads 48.
// Level-4 files keep 32-byte entries from byte 544 and 47 tags.
//
// Tag header (a 1024-byte block per tag; an NDX file's 512-byte header is its one tag header):
//   0    4   page of the root block
//   4    4   page counter: NDX, the next free page of the file; MDX, reset to 4 with the tree
//            and grown by 2 for each block allocated while the tag is current (not read back)
//   8    1   flags: 0x08 descending, 0x10 character key, 0x40 unique, 0x20 with 0x40 distinct
//   9    1   key type 'C' or 'N' (read back: 'N', 'F' and 'D' are numeric)
//   10   2   MDX 0, NDX 0x5800
//   12   2   key length (character at most 100; numeric 12 in an MDX, 8 in an NDX)
//   14   2   maximum keys per block = (block size - block header) / entry length
//   16   2   1 for a numeric key in an NDX, else 0
//   18   2   entry length: key length + pointer part, rounded up to a multiple of 4
//   20   2   2
//   22   1   0
//   23   1   uniqueness: 0 none, 1 unique, 0x21 distinct
//   24 220   key expression, NUL-terminated (at most 219 characters)
//   244  3   0, 0, 1
//   248  8   0
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/codec/field_defs.h"
#include "dbf/index/index_block.h"
#include "dbf/paged_file.h"
#include "dbf/table_index.h"

namespace brelvane {

struct MdxHeaderLayout {
  static constexpr int kSize = 2048;
  static constexpr int kVersion = 0;
  static constexpr int kBuilt = 1;
  static constexpr int kName = 4;
  static constexpr int kNameField = 16;  // cleared; the name takes at most 15
  static constexpr int kBlockPages = 20;
  static constexpr int kBlockBytes = 22;
  static constexpr int kProduction = 24;
  static constexpr int kTagSlots = 25;
  static constexpr int kEntryLength = 26;
  static constexpr int kTagCount = 28;
  static constexpr int kReserved30 = 30;
  static constexpr int kLanguage = 31;
  static constexpr int kNextFreePage = 32;
  static constexpr int kRebuilt = 44;
  static constexpr int kByte529 = 529;
  // The tag table begins one entry past this offset.
  static constexpr int kTagTableBase = 512;
  static constexpr std::uint8_t kLevel4 = 2;
  static constexpr std::uint8_t kLevel7 = 3;
};

// Offsets within a tag table entry; the one-byte fields follow the name field.
struct TagEntryLayout {
  static constexpr int kHeaderPage = 0;
  static constexpr int kName = 4;
  // After the name field.
  static constexpr int kKeyFormat = 0;
  static constexpr int kForwardLeft = 1;
  static constexpr int kForwardRight = 2;
  static constexpr int kBackward = 3;
  static constexpr int kReserved = 4;
  static constexpr int kKeyType = 5;
  // The bytes an entry needs past its name field.
  static constexpr int kAfterName = 6;
};

struct TagHeaderLayout {
  static constexpr int kRootPage = 0;
  static constexpr int kPageCounter = 4;  // an NDX file's next free page
  static constexpr int kFlags = 8;
  static constexpr int kKeyType = 9;
  static constexpr int kField10 = 10;
  static constexpr int kKeyLength = 12;
  static constexpr int kMaxKeys = 14;
  static constexpr int kNumeric = 16;
  static constexpr int kEntryLength = 18;
  static constexpr int kField20 = 20;
  static constexpr int kByte22 = 22;
  static constexpr int kUniqueness = 23;
  static constexpr int kExpression = 24;
  static constexpr int kExpressionField = 220;
  static constexpr int kByte244 = 244;
  static constexpr int kByte245 = 245;
  static constexpr int kByte246 = 246;
  static constexpr int kField248 = 248;
  static constexpr int kField252 = 252;

  static constexpr std::uint8_t kDescending = 0x08;
  static constexpr std::uint8_t kCharacter = 0x10;
  static constexpr std::uint8_t kDistinct = 0x20;
  static constexpr std::uint8_t kUnique = 0x40;
  static constexpr std::uint8_t kUniqueMark = 1;       // byte 23 of a unique tag
  static constexpr std::uint8_t kDistinctMark = 0x21;  // byte 23 of a distinct tag
};

// The key expression of a tag header: up to its first NUL within the field.
std::string TagExpression(const std::uint8_t* tagHeader);

// Builds a tag's key from a table record. The expression compiler of the table gives one per
// tag; tests give raw keys.
class IndexKeyBuilder {
 public:
  virtual ~IndexKeyBuilder() = default;
  // 'C' for a character key, 'N' for a numeric one.
  virtual char keyType() const = 0;
  // Bytes of a character key (numeric keys take the file kind's length).
  virtual int keyLength() const = 0;
  // Writes the key built from `row` (deletion mark first): at most 100 bytes.
  virtual void buildKey(const std::uint8_t* row, std::uint8_t* key) = 0;
};

// The rows a tag is built from.
class IndexRowSource {
 public:
  virtual ~IndexRowSource() = default;
  virtual std::int32_t recordCount() = 0;
  // Record `recNo` (1-based), deletion mark first.
  virtual std::vector<std::uint8_t> readRow(std::int32_t recNo) = 0;
  // Records `first` .. `first` + `count` - 1 one after the other into `rows`, each `rowSize`
  // bytes: what building a tag reads, in fewer reads than one per row where the source can.
  virtual void readRows(std::int32_t first, std::int32_t count, std::size_t rowSize,
                        std::vector<std::uint8_t>& rows);
};

// What an index file needs of the table that owns it.
class IndexOwner {
 public:
  virtual ~IndexOwner() = default;
  virtual int languageId() const = 0;
  virtual DbfVersion tableVersion() const = 0;
  // Raises DbfError "Exclusive access is required for this operation." unless the table is
  // held exclusively.
  virtual void requireExclusive() const = 0;
  // Compiles a key expression; raises the compiler's error for a bad one.
  virtual std::unique_ptr<IndexKeyBuilder> compileKey(const std::string& expression) = 0;
  virtual DbfLocaleErrorEvent localeErrorHandler() const { return {}; }
  // The table's rows, for a cursor that goes to a row by number; nullptr when none.
  virtual IndexRowSource* rowSource() { return nullptr; }
};

enum class IndexKind { ikNdx, ikMdx4, ikMdx7 };
// How searchKey matches: the key itself, the first key not less, the first key greater.
enum class SearchMode { smExact, smAtOrAfter, smAfter };

// Where a search of the tree ends among the entries that hold an equal key.
class EntrySearch {
 public:
  // At the first entry whose key is not less than the one searched.
  static EntrySearch firstNotLess() { return EntrySearch(Target::tFirstNotLess, 0); }
  // Past the entries of an equal key: where an insertion goes.
  static EntrySearch afterEqual() { return EntrySearch(Target::tAfterEqual, 0); }
  // At the entry of row `recNo` among those of an equal key, running into the following
  // leaves if need be; a record number below 1 searches as firstNotLess.
  static EntrySearch ofRecord(std::int32_t recNo) { return EntrySearch(Target::tRecord, recNo); }

  bool afterEqualKeys() const { return target_ == Target::tAfterEqual; }
  bool forRecord() const { return target_ == Target::tRecord && recNo_ > 0; }
  std::int32_t recNo() const { return recNo_; }

 private:
  enum class Target { tFirstNotLess, tAfterEqual, tRecord };
  EntrySearch(Target target, std::int32_t recNo) : target_(target), recNo_(recNo) {}
  Target target_;
  std::int32_t recNo_;
};

// What a tag says of itself, in the terms of the dataset's index definitions.
struct TagInfo {
  std::string name;
  std::string expression;
  TagOptions options;  // `expression` always set
};

// A view over one tag table entry.
class IndexTag {
 public:
  virtual ~IndexTag() = default;
  void point(std::uint8_t* entry) { entry_ = entry; }
  std::uint8_t* entry() const { return entry_; }

  virtual std::int32_t headerPage() const;
  virtual std::string tagName() const;
  virtual std::uint8_t keyFormat() const;
  virtual std::uint8_t forwardLeft() const;
  virtual std::uint8_t forwardRight() const;
  virtual std::uint8_t backward() const;
  virtual std::uint8_t reserved() const;
  virtual char keyType() const;
  virtual void setHeaderPage(std::int32_t page);
  // Upper-cases ASCII letters and cuts to the name field's capacity.
  virtual void setTagName(const std::string& name);
  virtual void setKeyFormat(std::uint8_t value);
  virtual void setForwardLeft(std::uint8_t value);
  virtual void setForwardRight(std::uint8_t value);
  virtual void setBackward(std::uint8_t value);
  virtual void setReserved(std::uint8_t value);
  virtual void setKeyType(char value);

  // Bytes of the name field (name and its NUL).
  virtual int nameField() const = 0;

 protected:
  // The one-byte field `field` (TagEntryLayout) after the name.
  std::uint8_t* afterName(int field) const;
  std::uint8_t* entry_ = nullptr;
};

class Mdx4Tag : public IndexTag {
 public:
  int nameField() const override { return 11; }
};

class Mdx7Tag : public IndexTag {
 public:
  int nameField() const override { return 33; }
};

class IndexFile : public PagedFile {
 public:
  static constexpr int kMaxKeyLength = 100;

  // A closed index file bound to its table. The owner sets the file name and mode (and auto
  // create) through PagedFile before `open`.
  explicit IndexFile(IndexOwner& owner);
  ~IndexFile() override;

  // Opens, or creates, the file. On an existing MDX whose locale check refuses the open the
  // file is closed again and `localeFailed()` is set; the caller drops it.
  void open();
  void close();
  bool opened() const { return opened_; }
  bool localeFailed() const { return localeFailed_; }
  IndexOwner& owner() const { return owner_; }

  void addTag(const std::string& expression, const std::string& tagName, const TagOptions& options);
  void removeTag(const std::string& tagName);
  int findTag(const std::string& tagName) const;
  // False when no tag has that name (the current tag is then none). Leaving the tag that holds
  // the key range switches the range off; selecting it again applies it again.
  bool selectTag(const std::string& tagName);
  void listTags(std::vector<std::string>& list) const;
  void rebuildFrame();
  void resetTree();
  std::int32_t allocateBlock();
  void flush() override;
  // A run of row changes under page 0's lock, held from begin to end (nested calls only
  // count). Meanwhile every block the run reads stays locked as writers lock a block they
  // change, is read from the file once and kept in memory, and every block, tag header and
  // file header the run changes is written once at the end: new blocks first, then the blocks
  // the tree already had, then the tag headers and the file header, which alone link the new
  // blocks in. No process of ours reads the file before the end (page 0 is held) and no other
  // program can change or read a locked block; a writer killed half way leaves rows the
  // table's count does not cover, whose repair builds every tag again. Other writers wait
  // meanwhile: keep a run short.
  void beginWriteBatch();
  void endWriteBatch();
  bool inWriteBatch() const { return batchDepth_ > 0; }
  // Numbers the batches from 1.
  std::uint32_t batchGeneration() const { return batchGeneration_; }
  // Through the batch's blocks while one runs.
  std::int32_t readPage(std::int32_t page, void* buffer) override;
  void writePage(std::int32_t page, const void* buffer) override;
  // Marks the header modified; a shared file writes it at once, or at the end of a batch.
  void headerChanged() override;
  // An exclusive period of a shared file: entering reads the header, the tag headers and the
  // trees again (other processes may have changed them since this one last looked, and an
  // exclusive file trusts what it holds); leaving writes back everything held in memory first.
  void enterExclusive() override;
  void leaveExclusive() override;

  // --- rows (every tag, or the current one only) ---
  bool insertKey(std::int32_t recNo, const std::uint8_t* row);
  void deleteKey(std::int32_t recNo, const std::uint8_t* row);
  bool updateKey(std::int32_t recNo, const std::uint8_t* oldRow, const std::uint8_t* newRow);
  void recordDeleted(std::int32_t recNo, const std::uint8_t* row);
  // Raises DbfError with the last key violation and forgets it.
  void raiseKeyViolation();
  bool hasKeyViolation() const { return !keyViolation_.empty(); }
  // Builds the named tag (every tag of the MDX when empty) from all rows.
  void buildTag(const std::string& tagName, IndexRowSource& rows);

  // --- the current tag's tree ---
  int compareKeys(const std::uint8_t* key1, const std::uint8_t* key2) const;
  int findKey(bool forInsert);
  // Searches `key` (key length bytes): 0 when the entry found holds it, else the comparison of
  // `key` with the key there (1 past the last visible entry).
  int find(EntrySearch where, const std::uint8_t* key);
  bool stepForward();
  bool stepBack();
  // Every level at its first (last) visible entry, the leaf before (after) it: a new walk.
  void goFirst();
  void goLast();
  std::int32_t currentRecord();
  // Steps in one direction since the walk began are bounded by what the file can hold, so
  // that a damaged tree raises the damaged-index error instead of being walked for ever. A
  // caller that puts the position elsewhere itself (a row by number, a search) begins a walk.
  void restartWalk();

  // --- ordered navigation and key ranges (index_range.cpp) ---

  // Sequential number of the position: 0 before the first visible entry, 2147483647 after
  // the last, else 1 + the sum over the levels of entry number x weight (an estimate while
  // blocks above the leaves are not full).
  std::int32_t orderNumber() const;
  // The root's weight x its visible entries.
  std::int32_t orderCount() const;
  void setOrderNumber(std::int32_t n);
  // Both keys are key length bytes. The range stays with the selected tag until cleared, across
  // row changes (applied again after each) and tag switches (restored on coming back).
  void setKeyRange(const std::uint8_t* low, const std::uint8_t* high);
  void clearKeyRange();
  void applyRange(bool keepPosition);
  bool rangeActive() const { return rangeActive_ && rangeSlot_ >= 0 && rangeSlot_ == current_; }
  // Positions at `key` (key length bytes); on failure the position is left as it was.
  bool searchKey(const std::uint8_t* key, SearchMode mode);
  // 1 before the first visible entry, -1 after the last, else compareKeys(key, key there).
  int compareAtPosition(const std::uint8_t* key) const;
  bool beforeFirst() const;
  bool afterLast() const;
  // The key of the position (key length bytes); nullptr outside the visible entries.
  const std::uint8_t* positionKey() const;
  // The current tag's key of a row.
  void buildKey(const std::uint8_t* row, std::uint8_t* key);
  // The named tag's expression and options; false when there is no such tag.
  bool getTagInfo(const std::string& tagName, TagInfo& info) const;

  // --- state ---
  IndexKind kind() const { return kind_; }
  int tagCount() const;
  int maxTags() const { return maxTags_; }
  int currentTag() const { return current_; }
  std::string currentTagName() const;
  const std::uint8_t* tagHeader(int slot) const;
  int keyLength() const { return keyLength_; }
  int entryLength() const { return entryLength_; }
  int maxKeys() const { return maxKeys_; }
  char keyType() const { return keyType_; }
  bool descending() const { return descending_; }
  Uniqueness uniqueness() const { return uniqueness_; }
  bool maintainCurrentTagOnly() const { return maintainCurrentTagOnly_; }
  void setMaintainCurrentTagOnly(bool value) { maintainCurrentTagOnly_ = value; }
  bool updatesAllowed() const { return updatesAllowed_; }
  const Collation& collation() const { return *collation_; }
  // The current tag's tree: root and the deepest level on the path.
  IndexBlock* root() const;
  IndexBlock* leaf() const;
  // Blocks per tree kind.
  int blockSize() const {
    return kind_ == IndexKind::ikNdx ? NdxBlockLayout::kSize : MdxBlockLayout::kSize;
  }
  int blockHeaderSize() const {
    return kind_ == IndexKind::ikNdx ? NdxBlockLayout::kEntries : MdxBlockLayout::kEntries;
  }
  int pointerSize() const {
    return kind_ == IndexKind::ikNdx ? NdxBlockLayout::kKey : MdxBlockLayout::kKey;
  }
  // Raises DbfError "Index file \"%s\" is damaged.".
  [[noreturn]] void damaged() const;
  // Whether a block of the tree may lie at `page`.
  bool validBlockPage(std::int32_t page) const;
  // The lock of page 0, nested: it serialises block allocation and, in a shared file, each
  // row's change of a tag (so that no process changes a block another has just read).
  void lockHeaderPage();
  void unlockHeaderPage();
  // Re-reads the current tag header and its root (another process may have changed them).
  void refreshCurrentTag();
  // The lock of a block for the span of its change; within a batch the batch holds it.
  void lockBlock(std::int32_t page);
  void unlockBlock(std::int32_t page);
  // Re-reads the current tag header and every block of the loaded path, and tells whether that
  // path still leads, in the file as it is now, to the entry of `recNo` holding `key`: the
  // root is still the tag's root and each inner entry on the path still names the block below.
  // Then the position stands as it is. Otherwise the path is stale and the caller finds its
  // entry again. Without a key range only (a range's bounds sit on the blocks).
  bool revalidatePosition(std::int32_t recNo, const std::uint8_t* key);
  // Whether a step forward (back) from the current entry would go through blocks that are in
  // the file as this process holds them: the leaf and, where the step leaves a block, the block
  // above it, each read again and compared. Then the step gives what the tree as it is now
  // gives, without finding the position again. Each block is read without a lock: a block
  // being rewritten reads other than the one held, and counts as changed. Not under a range.
  bool pathUnchanged(bool forward);
  // Whether the leaf in memory has a visible entry after (before) the current one: a step
  // there reads no other block.
  bool canStepWithinLeaf(bool forward) const;

  // A stretch of reads of a shared file during which no other process of ours changes any
  // tag: page 0, which every row's change of a tag holds exclusively, is held shared, and the
  // blocks are read without a lock each. Nothing while this process holds page 0 itself or the
  // file needs no locks. Keep it short: writers wait for it.
  class SharedReads {
   public:
    explicit SharedReads(IndexFile& file);
    ~SharedReads();
    SharedReads(const SharedReads&) = delete;
    SharedReads& operator=(const SharedReads&) = delete;

   private:
    IndexFile& file_;
    bool held_ = false;
  };

  // While a stretch of shared reads holds page 0, every block read (or found unchanged) during
  // it is what the file holds: the block and the tag header are then taken up again without
  // reading them. Each hold is a generation of its own; 0 while none is held.
  std::uint64_t readGeneration() const { return readsCurrent_ ? readGeneration_ : 0; }
  bool blockCurrent(const IndexBlock& block) const;

  // A read batch: a stretch of shared reads that outlasts the call that began it, for a walk
  // that asked for it (IndexCursor::setReadBatch). Writers of every process wait for it, so it
  // is let go by the walk after a bounded number of steps, and here before this process takes
  // page 0 itself, before an exclusive period and at close.
  void holdReadBatch();
  void releaseReadBatch();
  bool readBatchHeld() const { return readBatchHeld_; }

 private:
  friend class IndexBlock;

  struct TagSlot {
    std::vector<std::uint8_t> header;  // MDX tag header block
    std::unique_ptr<IndexKeyBuilder> parser;
    std::unique_ptr<IndexBlock> root;
    bool headerModified = false;
  };

  // Tag slots and headers.
  std::uint8_t* slotHeader(int slot);
  std::unique_ptr<IndexBlock> makePage(IndexBlock* upper);
  void pointView(IndexTag& view, int slot) const;
  std::int32_t tagHeaderPage(int slot) const;
  void makeCurrent(int slot);
  void decodeCurrent();
  void writeTagHeader(int slot, bool atOnce = false);
  void readTagHeader(int slot);
  void loadRootChain(int slot);
  void reloadTrees();
  void freeSlots();
  int headerPages() const { return kind_ == IndexKind::ikNdx ? 1 : 4; }
  void setTagCount(int count);
  void recomputeMaintain();

  // Tree operations (index_tree.cpp).
  int bisect(IndexBlock& block, EntrySearch where);
  void splitBlock(IndexBlock& block);
  void growRoot(IndexBlock& oldRoot);
  // Lets go of the tag header (or file header) page that a new root holds during its split.
  void releaseRootChangeLock();
  void insertEntry(IndexBlock& block, std::int32_t recNo, const std::uint8_t* key,
                   std::int32_t child);
  void deleteEntry(IndexBlock& block);
  void setUpperKey(IndexBlock& block, const std::uint8_t* key);
  bool stepForwardAt(IndexBlock& block);
  bool stepBackAt(IndexBlock& block);
  bool insertInCurrent(std::int32_t recNo, const std::uint8_t* row);
  void deleteInCurrent(std::int32_t recNo, const std::uint8_t* row, bool distinctOnly);
  bool updateInCurrent(std::int32_t recNo, const std::uint8_t* oldRow, const std::uint8_t* newRow);
  bool skipsRows() const;
  // The tags a row change goes to: every tag, or only the current one (the first when none is).
  struct TagSpan {
    int first;
    int end;
  };
  TagSpan tagsToMaintain() const;
  bool deleteSearchKey(std::int32_t recNo);
  bool insertSearchKey(std::int32_t recNo);
  void noteKeyViolation(std::int32_t heldBy);
  // Blocks at the end of the file for the current tag, `count` of them one after the other;
  // the first one's page.
  std::int32_t allocateBlocks(std::int32_t count);
  // Fills the current tag, empty, with every row's key (index_build.cpp); false on a key
  // violation in a distinct tag, noted for raiseKeyViolation.
  bool buildCurrentFromRows(IndexRowSource& rows);
  std::int64_t walkLimit();
  void countWalkStep(int direction);

  IndexOwner& owner_;
  IndexKind kind_ = IndexKind::ikMdx4;
  int tagEntryLength_ = 32;
  int tagTableOffset_ = 544;
  int maxTags_ = 47;
  std::vector<TagSlot> slots_;
  std::unique_ptr<IndexTag> tagView_;
  std::unique_ptr<IndexTag> scanView_;
  int current_ = -1;
  // Decoded from the current tag header.
  int keyLength_ = 0;
  int entryLength_ = 0;
  int maxKeys_ = 0;
  char keyType_ = 'C';
  bool descending_ = false;
  Uniqueness uniqueness_ = Uniqueness::umNone;
  const Collation* collation_ = &ByteOrderCollation();
  std::vector<std::uint8_t> searchKey_;
  EntrySearch search_ = EntrySearch::firstNotLess();
  bool opened_ = false;
  bool maintainCurrentTagOnly_ = false;
  bool updatesAllowed_ = true;
  bool localeFailed_ = false;
  // Range bookkeeping (index_range.cpp).
  void resetBounds();
  void recordBounds(bool low);
  bool suspendRange();
  void resumeRange(bool suspended);
  // Puts back the current tag and the key range when a row operation over the tags ends.
  class RowOperationScope;
  // The end of a row operation: the tag that was current and the key range come back; nothing
  // it meets is raised, as an error of the operation may be under way.
  void endRowOperation(int currentTag, bool rangeSuspended) noexcept;

  bool rangeActive_ = false;
  int rangeSlot_ = -1;  // the one tag the range belongs to
  std::vector<std::uint8_t> rangeLow_;
  std::vector<std::uint8_t> rangeHigh_;
  std::int32_t lockedTagHeaderPage_ = -1;
  int headerLockDepth_ = 0;
  std::string keyViolation_;
  std::vector<std::uint8_t> compareBuffer_;
  // The write batch (beginWriteBatch).
  struct BatchBlock {
    std::vector<std::uint8_t> data;  // empty until read or written
    bool dirty = false;
    bool locked = false;
  };
  // Takes the block's lock for the rest of the batch, unless it is new (beyond the file's end
  // when the batch began: nobody else can reach it before the batch links it in).
  BatchBlock& holdInBatch(std::int32_t page);
  // Writes the batch's changed blocks, in runs of adjacent ones, then the file header, then
  // lets go of the locks.
  void writeBatch();
  // The header as it is in the file now, unless a batch holds it since it began.
  void refreshHeader();
  int batchDepth_ = 0;
  std::uint32_t batchGeneration_ = 0;
  std::vector<bool> batchFreshTags_;  // tags re-read since the batch began
  std::map<std::int32_t, BatchBlock> batchBlocks_;
  std::int64_t batchFileEnd_ = 0;
  bool batchHeaderDirty_ = false;
  std::int64_t walkSteps_ = 0;
  int walkDirection_ = 0;
  std::int64_t walkLimit_ = 0;
  // Shared reads (index_tree.cpp).
  void enterSharedReads();
  void leaveSharedReads();
  int sharedReadsDepth_ = 0;
  bool readsCurrent_ = false;
  std::uint64_t readGeneration_ = 0;
  bool readBatchHeld_ = false;
  // The slot whose tag header was read during the hold of `headerGeneration_`.
  int headerSlotRead_ = -1;
  std::uint64_t headerGeneration_ = 0;
};

// Holds page 0's lock of an index file for a scope (nested, like the lock itself).
class HeaderPageLock {
 public:
  explicit HeaderPageLock(IndexFile& file) : file_(file) { file_.lockHeaderPage(); }
  ~HeaderPageLock() { file_.unlockHeaderPage(); }
  HeaderPageLock(const HeaderPageLock&) = delete;
  HeaderPageLock& operator=(const HeaderPageLock&) = delete;

 private:
  IndexFile& file_;
};

}  // namespace brelvane
