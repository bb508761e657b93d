// The index files of a table: the production index (MDX, up to 47 tags, or 31 in a level-7
// file) and the older single-index kind (NDX). This module lays out the file header, holds the
// tag table (tag_directory.h) and one tree per tag (tag_tree.h), reads, writes, locks and
// allocates their blocks, and keeps every tag in step with the rows of the table. Every
// integer is little-endian; the block layouts are in index_block.h.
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
//   496  4   ours: row changes in flight (see "the mark of row changes in flight" below)
//   529  1   1
//   512 + L x (i + 1)   tag table entry i
// Read back: bytes 0, 26, 28-29, 31 and 32-35 only.
//
// The tag table is laid out in tag_directory.h, each tag header in tag_tree.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/codec/field_defs.h"
#include "dbf/index/index_block.h"
#include "dbf/index/tag_directory.h"
#include "dbf/index/tag_tree.h"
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
  // Reserved by the format (zero in the files other programs write, and left as they are by
  // them and by us): the count of row changes in flight.
  static constexpr int kChangesInFlight = 496;
  static constexpr int kByte529 = 529;
  // The tag table begins one entry past this offset.
  static constexpr int kTagTableBase = 512;
  static constexpr std::uint8_t kLevel4 = 2;
  static constexpr std::uint8_t kLevel7 = 3;
};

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
  // The rows every tag that takes all rows must hold an entry for: those the table has
  // counted as written whole, as the file says now. Nothing when the source cannot tell.
  virtual std::optional<std::int32_t> committedCount() { return std::nullopt; }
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

// What a tag says of itself, in the terms of the dataset's index definitions.
struct TagInfo {
  std::string name;
  std::string expression;
  TagOptions options;  // `expression` always set
};

class IndexFile : public PagedFile {
 public:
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

  // --- the tags ---
  void addTag(const std::string& expression, const std::string& tagName, const TagOptions& options);
  void removeTag(const std::string& tagName);
  int findTag(const std::string& tagName) const;
  void listTags(std::vector<std::string>& list) const;
  // The named tag's expression and options; false when there is no such tag.
  bool getTagInfo(const std::string& tagName, TagInfo& info) const;
  // Builds the named tag (every tag of the MDX when empty) from all rows.
  // With `keepOnFailure` a tag whose build fails stays (a heal that failed leaves the tag as
  // the failure left it, counted in flight, rather than no tag at all).
  void buildTag(const std::string& tagName, IndexRowSource& rows, bool keepOnFailure = false);
  int tagCount() const { return directory_.count(); }
  int maxTags() const { return directory_.maxTags(); }
  const TagDirectory& directory() const { return directory_; }
  // The tree of the tag in entry `slot` of the tag table.
  TagTree& tree(int slot) const { return *trees_[static_cast<std::size_t>(slot)]; }

  // --- the selected tag: the one a cursor walks ---
  // False when no tag has that name (the selected tag is then none). Leaving the tag that
  // holds the key range takes its bounds off; selecting it again puts them on again.
  bool selectTag(const std::string& tagName);
  int currentTag() const { return current_; }
  std::string currentTagName() const;
  // The selected tag's tree; nullptr when none is selected.
  TagTree* selected() const { return current_ >= 0 ? trees_[current_].get() : nullptr; }
  // A key range (both keys key length bytes) on the selected tag. The range stays with that
  // tag until cleared, across row changes (applied again after each) and selections of other
  // tags (restored on coming back); one tag of the file holds a range at a time.
  void setKeyRange(const std::uint8_t* low, const std::uint8_t* high);
  void clearKeyRange();
  void applyRange(bool keepPosition);
  bool rangeActive() const { return current_ >= 0 && trees_[current_]->hasRange(); }

  // --- rows (every tag, or the selected one only) ---
  bool insertKey(std::int32_t recNo, const std::uint8_t* row);
  void deleteKey(std::int32_t recNo, const std::uint8_t* row);
  bool updateKey(std::int32_t recNo, const std::uint8_t* oldRow, const std::uint8_t* newRow);
  // Whether updateKey of these rows would move any entry (a key that changes, or the deletion
  // mark of a row in a distinct tag).
  bool keysMove(const std::uint8_t* oldRow, const std::uint8_t* newRow);
  void recordDeleted(std::int32_t recNo, const std::uint8_t* row);
  // Raises DbfError with the last key violation and forgets it.
  void raiseKeyViolation();
  bool hasKeyViolation() const { return !keyViolation_.empty(); }
  // Keeps the text of a key violation for raiseKeyViolation; the first one stays.
  void noteKeyViolation(std::string message);
  bool maintainCurrentTagOnly() const { return maintainCurrentTagOnly_; }
  void setMaintainCurrentTagOnly(bool value) { maintainCurrentTagOnly_ = value; }
  bool updatesAllowed() const { return updatesAllowed_; }

  // --- the file ---
  IndexKind kind() const { return kind_; }
  const Collation& collation() const { return *collation_; }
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
  // Pages for `count` blocks one after the other at the end of the file; the first one. The
  // tag they are for counts them in its header (TagTree::allocateBlocks).
  std::int32_t allocatePages(std::int32_t count);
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
  // Whether a block write of a shared file's change of a tag failed since this process took
  // page 0 for the change: the change then writes nothing more.
  bool writesStopped() const {
    return batchDepth_ == 0 && needsLocks() && headerLockDepth_ > 0 &&
           writeFailures() != failuresBeforeChange_;
  }
  // Marks the header modified; a shared file writes it at once, or at the end of a batch.
  void headerChanged() override;
  // The header as it is in the file now, unless a batch holds it since it began, or this
  // hold of page 0 has read it already.
  void refreshHeader();
  // An exclusive period of a shared file: entering reads the header, the tag headers and the
  // trees again (other processes may have changed them since this one last looked, and an
  // exclusive file trusts what it holds); leaving writes back everything held in memory first.
  void enterExclusive() override;
  void leaveExclusive() override;

  // --- locks ---
  // The lock of page 0, nested: it serialises block allocation and, in a shared file, each
  // row's change of a tag (so that no process changes a block another has just read).
  void lockHeaderPage();
  void unlockHeaderPage();
  // The lock of a block for the span of its change; within a batch the batch holds it.
  void lockBlock(std::int32_t page);
  void unlockBlock(std::int32_t page);

  // --- the mark of row changes in flight ---
  //
  // A row change moves the row's keys first and writes the row last; a writer stopped in
  // between leaves tags that no longer match the rows, and its row lock dies with it. So the
  // file counts, in bytes 496-499 of its header, the changes that have begun moving keys and
  // not yet written their row: each writer adds 1 before its first key moves and takes it
  // off once its row is written. The bytes lie in the header's reserved area, which other
  // dBase programs neither read nor change, so the file stays theirs to read and write. (Not
  // in the table's header: its byte 14 is the format's own flag of a transaction under way,
  // which other programs act on, and its reserved bytes are rewritten by every program that
  // counts a row; the mark is about the index, which is what the next open rebuilds.)
  //
  // The count alone cannot tell a live writer from a dead one, so each writer in flight also
  // holds a shared lock of one byte, kInFlightLockOffset, far beyond the file's data, which
  // the system releases when the writer dies. A count above 0 that an open can lock that
  // byte exclusively against (nobody holds it shared any more) was left by writers that
  // stopped half way: the tags may not match the rows and are built again from them. The
  // count changes under page 0's lock, after reading it afresh, as every header write of ours
  // does, so concurrent writers never lose each other's counts.
  //
  // An NDX file, or a file opened read-only, keeps no count.
  static constexpr std::uint32_t kInFlightLockOffset = 0xEFFFFFF0u;
  // Whether this file keeps the count.
  bool countsChanges() const;
  // The count as the file holds it now; 0 for a file that keeps none.
  std::uint32_t changesInFlight();
  // Before the first key of a row change moves: holds the shared lock (waiting while an open
  // holds it exclusively to heal the tags) and adds 1 to the count. Nested calls only count.
  void beginChange();
  // After the row is written (`complete`): takes this change off the count. Otherwise leaves
  // the count as it is, so that the next open builds the tags again. Lets go of the lock.
  void endChange(bool complete);
  bool changeInFlight() const { return ownChanges_ > 0; }
  std::uint32_t abandonedChanges() const { return abandonedChanges_; }
  // Whether the count that the outermost beginChange met was above 0.
  bool othersCountedAtBegin() const { return countedAtBegin_ > 0; }
  // True when no other open of the file has a change in flight: the lock is then held
  // exclusively, keeping every other writer off until releaseChangeClaim. With `wait` it
  // waits for the changes in flight elsewhere to end.
  bool claimChanges(bool wait);
  // Leaves the claim: back to the shared lock while this file has a change of its own in
  // flight, else no lock at all.
  void releaseChangeClaim();
  // Sets the count (after the tags were built again, to what this file has in flight).
  void setChangesInFlight(std::uint32_t count);
  // Counts a change that moved keys without beginChange and could not be undone whole, as a
  // writer stopped half way leaves it: the next open builds the tags again (this one leaves
  // it). False when the count did not reach the file.
  bool noteAbandonedChange();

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
  // The same, and 0 while this process holds page 0 itself (it may be changing blocks).
  std::uint64_t heldReadGeneration() const {
    return readsCurrent_ && headerLockDepth_ == 0 ? readGeneration_ : 0;
  }
  bool blockCurrent(const IndexBlock& block) const;

  // A read batch: a stretch of shared reads that outlasts the call that began it, for a walk
  // that asked for it (IndexCursor::setReadBatch). Writers of every process wait for it, so it
  // is let go by the walk after a bounded number of steps, and here before this process takes
  // page 0 itself, before an exclusive period and at close.
  void holdReadBatch();
  void releaseReadBatch();
  bool readBatchHeld() const { return readBatchHeld_; }

  // --- kept reads: searches one after the other under one hold ---
  //
  // A search of a shared file holds, for its span, the whole-index lock shared (the byte that
  // every writer of ours and of other programs takes exclusively before it changes a block),
  // and keeps holding it after the search for kKeptIdle, but never longer than kKeptHoldMax
  // since it was taken: consecutive searches run under the same hold and take up the blocks
  // read under it (at most kKeptBlocks of them) rather than reading them again. Nothing can
  // change them meanwhile. The hold goes by a timer thread once the searches stop, before
  // any open of this process takes page 0, before an exclusive period and at close, and the
  // blocks go with it, in the same step, never while a search runs. After a hold that reached its
  // bound, searches hold per search only (page 0) for kKeptPause, a writer's retry period, so
  // that a writer that waits for the whole-index lock gets it; a search that then meets the
  // lock held by a writer waits for it, holding nothing, so that the writer gets page 0 too.
  static constexpr int kKeptIdleMs = 2;
  static constexpr int kKeptHoldMaxMs = 20;
  static constexpr int kKeptPauseMs = 10;
  static constexpr std::size_t kKeptBlocks = 4096;
  class SearchReads {
   public:
    explicit SearchReads(IndexFile& file);
    ~SearchReads();
    SearchReads(const SearchReads&) = delete;
    SearchReads& operator=(const SearchReads&) = delete;

   private:
    IndexFile& file_;
    bool active_ = false;
  };
  // Block `page` as read under the present kept hold, into `buffer`; false when it was not.
  bool takeKeptBlock(std::int32_t page, std::uint8_t* buffer);
  // Keeps block `page` as just read, while a search runs under a kept hold.
  void keepBlock(std::int32_t page, const std::uint8_t* buffer);
  // Lets go of the kept hold and its blocks, if held.
  void releaseKeptReads();
  // Whether the kept hold is held now (for tests).
  bool keptReadsHeld() const;
  void closeStream() override;

 private:
  int headerPages() const { return kind_ == IndexKind::ikNdx ? 1 : 4; }
  void recomputeMaintain();
  // Where a tag's change begins for writesStopped.
  void beginTagChange();
  // A block unlocked while page 0 is held keeps its lock until page 0 goes (true), or is
  // still held so since an earlier change of the same hold.
  bool keepBlockLock(std::int32_t page);
  bool blockLockKept(std::int32_t page) const;
  std::vector<std::int32_t> keptBlockLocks_;
  // The blocks written while page 0 is held, as the file now holds them: nobody else writes
  // the file meanwhile, so a block read again is taken from here (a failed write forgets it).
  void noteWrittenPage(std::int32_t page, const void* buffer, bool stored);
  bool takeWrittenPage(std::int32_t page, void* buffer) const;
  std::map<std::int32_t, std::vector<std::uint8_t>> writtenPages_;
  // A new frame: the file header of an empty file, every tag's header block allocated anew and
  // its tree emptied.
  void rebuildFrame();
  void buildTags(const std::string& tagName, IndexRowSource& rows, bool keepOnFailure);
  void reloadTrees();
  void freeTrees();
  void makeTrees(int count);
  // The tags a row change goes to: every tag, or only the selected one (the first when none is).
  struct TagSpan {
    int first;
    int end;
  };
  TagSpan tagsToMaintain() const;
  // Takes the range's bounds off the selected tag for a row change; true when it had them.
  bool suspendRange();
  void resumeRange(bool suspended);
  // Puts back the key range when a row operation over the tags ends.
  class RowOperationScope;
  // The end of a row operation: the key range comes back; nothing it meets is raised, as an
  // error of the operation may be under way.
  void endRowOperation(bool rangeSuspended) noexcept;

  IndexOwner& owner_;
  IndexKind kind_ = IndexKind::ikMdx4;
  TagDirectory directory_;
  std::vector<std::unique_ptr<TagTree>> trees_;
  int current_ = -1;
  const Collation* collation_ = &ByteOrderCollation();
  bool opened_ = false;
  bool maintainCurrentTagOnly_ = false;
  bool updatesAllowed_ = true;
  bool localeFailed_ = false;
  int headerLockDepth_ = 0;
  // Whether the file header was read since this hold of page 0 began (refreshHeader).
  bool headerReadInHold_ = false;
  // The count of failed writes when this hold of page 0 began (writesStopped).
  std::uint32_t failuresBeforeChange_ = 0;
  std::string keyViolation_;
  // The write batch (beginWriteBatch).
  struct BatchBlock {
    std::vector<std::uint8_t> data;  // empty until read or written
    bool dirty = false;
    bool locked = false;
  };
  // Takes the block's lock for the rest of the batch, unless it is new (beyond the file's end
  // when the batch began: nobody else can reach it before the batch links it in).
  BatchBlock& holdInBatch(std::int32_t page);
  // Before a batch takes page 0: lets a reader that holds it finish (10 ms at most), then
  // takes the whole-index lock and page 0; whether it holds them.
  bool takePageZeroAfterReaders();
  // Writes the batch's changed blocks, in runs of adjacent ones, then the file header, then
  // lets go of the locks.
  void writeBatch();
  int batchDepth_ = 0;
  std::uint32_t batchGeneration_ = 0;
  std::unordered_map<std::int32_t, BatchBlock> batchBlocks_;
  std::int64_t batchFileEnd_ = 0;
  // The length of the one lock that covers every block after page 0 for the batch (0: none).
  std::uint32_t batchBlocksLock_ = 0;
  bool batchHeaderDirty_ = false;
  bool batchMarkPending_ = false;  // the count of changes in flight goes first at the end
  // Shared reads (index_file.cpp).
  void enterSharedReads();
  void leaveSharedReads();
  int sharedReadsDepth_ = 0;
  bool readsCurrent_ = false;
  std::uint64_t readGeneration_ = 0;
  // Every generation ever given out, so that no two holds share one.
  std::uint64_t generationCounter_ = 0;
  bool readBatchHeld_ = false;
  // Kept reads (index_kept_reads.cpp); the state the timer thread shares is under its mutex.
  struct KeptReads;
  bool enterKeptReads();
  void leaveKeptReads();
  // Within a search under a kept hold: the hold's generation becomes the present one.
  bool takeKeptGeneration();
  std::unique_ptr<KeptReads> kept_;
  int searchDepth_ = 0;
  // The mark of row changes in flight (index_in_flight.cpp).
  void writeChangesInFlight(std::uint32_t count);
  int ownChanges_ = 0;
  // Changes of this open left counted because they could not be undone whole: the next open
  // heals them; this one leaves them (the failure that spoiled them is likely to stay).
  std::uint32_t abandonedChanges_ = 0;
  bool changeSpoiled_ = false;
  std::uint32_t countedAtBegin_ = 0;
  bool changeLockHeld_ = false;
  bool changeClaimed_ = false;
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
