// One tag of an index file: its tag header, its key builder and its B-tree, with the path from
// the root to one leaf entry that searches, walks and edits go along. Each tag is a tree of
// its own: nothing here depends on which tag the file's user has selected. The blocks are read
// and written, locked and allocated through the index file (index_file.h), which also holds
// the write batch and the shared reads that every tree of the file takes part in.
//
// Tag header (a 1024-byte block per tag; an NDX file's 512-byte header is its one tag header):
//   0    4   page of the root block
//   4    4   page counter: NDX, the next free page of the file; MDX, reset to 4 with the tree
//            and grown by 2 for each block allocated for the tag (not read back)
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
#include <memory>
#include <string>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/index/index_block.h"
#include "dbf/table_index.h"

namespace brelvane {

class IndexFile;
class IndexKeyBuilder;
class IndexRowSource;

struct TagHeaderLayout {
  static constexpr int kSize = 1024;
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
// The options a tag header's flags give (`expression` always set).
TagOptions TagHeaderOptions(const std::uint8_t* tagHeader);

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

class TagTree {
 public:
  static constexpr int kMaxKeyLength = 100;

  // The tag of entry `slot` of the file's tag table (0 in an NDX).
  TagTree(IndexFile& file, int slot);
  ~TagTree();
  TagTree(const TagTree&) = delete;
  TagTree& operator=(const TagTree&) = delete;

  IndexFile& file() const { return file_; }
  // The tag's entry in the tag table; it moves up when an earlier tag is removed.
  int slot() const { return slot_; }
  void setSlot(int slot) { slot_ = slot; }
  std::string name() const;

  // --- the tag header ---
  // The tag's own header block (an NDX's is the file header).
  std::uint8_t* header();
  const std::uint8_t* header() const;
  // Takes the figures from the header: the key length and those that follow from it (written
  // back into the header, as the block rule gives them), the key type and order, uniqueness.
  void decodeHeader();
  // Reads the header from the file (within a stretch of shared reads, once per hold).
  void readHeader();
  // Writes the header: a shared file (or `atOnce`) at once, an exclusive one at flush.
  void writeHeader(bool atOnce = false);
  // Writes a header left modified; the file writes the blocks of the tree afterwards.
  void flushHeader();
  bool headerModified() const { return headerModified_; }
  void setHeaderModified(bool value) { headerModified_ = value; }
  // Clears the header block and forgets the tree: the tag is new, or its slot is emptied.
  void clear();
  // Fills the header for a new tag of key type `type` ('C' or 'N') and `keyLength` bytes.
  void initHeader(const std::string& expression, char type, int keyLength,
                  const TagOptions& options);
  TagOptions options() const { return TagHeaderOptions(header()); }

  // --- figures of the header ---
  int keyLength() const { return keyLength_; }
  int entryLength() const { return entryLength_; }
  int maxKeys() const { return maxKeys_; }
  char keyType() const { return keyType_; }
  bool descending() const { return descending_; }
  Uniqueness uniqueness() const { return uniqueness_; }
  const Collation& collation() const;

  // --- the key builder ---
  void setKeyBuilder(std::unique_ptr<IndexKeyBuilder> builder);
  bool hasKeyBuilder() const { return builder_ != nullptr; }
  // The tag's key of a row; nothing without a builder.
  void buildKey(const std::uint8_t* row, std::uint8_t* key);

  // --- the tree ---
  IndexBlock* root() const { return root_.get(); }
  // The deepest level on the path.
  IndexBlock* leaf() const;
  std::unique_ptr<IndexBlock> makeBlock(IndexBlock* upper);
  // Loads the root the header names and the path down its first entries.
  void loadRootChain();
  // An empty tree: a new root leaf, the header's page counter reset.
  void resetTree();
  // Reads the header and the root again (another process may have changed them); within a
  // write batch once per batch.
  void refresh();
  // Writes every modified block of the path.
  void writeBlocks();
  // Blocks at the end of the file for this tag, `count` of them one after the other; the
  // first one's page. The tag header counts them.
  std::int32_t allocateBlocks(std::int32_t count);
  std::int32_t allocateBlock() { return allocateBlocks(1); }

  int compareKeys(const std::uint8_t* key1, const std::uint8_t* key2) const;
  // Searches `key` (key length bytes): 0 when the entry found holds it, else the comparison of
  // `key` with the key there (1 past the last visible entry).
  int find(EntrySearch where, const std::uint8_t* key);
  // Positions at `key` (key length bytes); on failure the position is left as it was.
  bool searchKey(const std::uint8_t* key, SearchMode mode);

  // --- the position ---
  bool stepForward();
  bool stepBack();
  // Every level at its first (last) visible entry, the leaf before (after) it: a new walk.
  void goFirst();
  void goLast();
  std::int32_t currentRecord() const;
  // Steps in one direction since the walk began are bounded by what the file can hold, so
  // that a damaged tree raises the damaged-index error instead of being walked for ever. A
  // caller that puts the position elsewhere itself (a row by number, a search) begins a walk.
  void restartWalk();
  bool beforeFirst() const;
  bool afterLast() const;
  // The key of the position (key length bytes); nullptr outside the visible entries.
  const std::uint8_t* positionKey() const;
  // 1 before the first visible entry, -1 after the last, else compareKeys(key, key there).
  int compareAtPosition(const std::uint8_t* key) const;
  // Sequential number of the position: 0 before the first visible entry, 2147483647 after
  // the last, else 1 + the sum over the levels of entry number x weight (an estimate while
  // blocks above the leaves are not full).
  std::int32_t orderNumber() const;
  // The root's weight x its visible entries.
  std::int32_t orderCount() const;
  void setOrderNumber(std::int32_t n);
  // Re-reads the header and every block of the loaded path, and tells whether that path still
  // leads, in the file as it is now, to the entry of `recNo` holding `key`: the root is still
  // the tag's root and each inner entry on the path still names the block below. Then the
  // position stands as it is. Otherwise the path is stale and the caller finds its entry
  // again. Not under a key range (a range's bounds sit on the blocks).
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

  // --- a key range: bounds on the blocks of each level ---
  // Keeps `low` and `high` (key length bytes) as the tag's range; applyRange puts it on.
  void setRange(const std::uint8_t* low, const std::uint8_t* high);
  // Forgets the range (its bounds stay on the blocks until resetBounds).
  void dropRange() { hasRange_ = false; }
  bool hasRange() const { return hasRange_; }
  // Puts the bounds of the kept range on the tree; with `keepPosition` the sequential number
  // of the position stays.
  void applyRange(bool keepPosition);
  // Takes the bounds off every level.
  void resetBounds();

  // --- rows ---
  // Puts row `recNo`'s key in the tree; false on a key violation of a distinct tag, noted
  // with the file. A tag without a key or a builder, or one the file may not update, takes
  // nothing.
  bool insertRow(std::int32_t recNo, const std::uint8_t* row);
  // Takes row `recNo`'s entry out (with `distinctOnly`, only from a distinct tag).
  void deleteRow(std::int32_t recNo, const std::uint8_t* row, bool distinctOnly);
  bool updateRow(std::int32_t recNo, const std::uint8_t* oldRow, const std::uint8_t* newRow);
  // Fills the tree, empty, with every row's key (tag_build.cpp); false on a key violation in
  // a distinct tag, noted with the file.
  bool buildFromRows(IndexRowSource& rows);

 private:
  friend class IndexBlock;

  bool skipsRows() const;
  int findKey(bool forInsert);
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
  bool deleteSearchKey(std::int32_t recNo);
  bool insertSearchKey(std::int32_t recNo);
  void noteKeyViolation(std::int32_t heldBy);
  std::int64_t walkLimit();
  void countWalkStep(int direction);
  void recordBounds(bool low);

  IndexFile& file_;
  int slot_;
  std::vector<std::uint8_t> header_;  // an MDX tag header block
  bool headerModified_ = false;
  // The hold of shared reads during which the header was read (0 none).
  std::uint64_t headerGeneration_ = 0;
  // The write batch in which the header and root were read again (0 none).
  std::uint32_t refreshedInBatch_ = 0;
  std::unique_ptr<IndexKeyBuilder> builder_;
  std::unique_ptr<IndexBlock> root_;
  // Decoded from the header.
  int keyLength_ = 0;
  int entryLength_ = 0;
  int maxKeys_ = 0;
  char keyType_ = 'C';
  bool descending_ = false;
  Uniqueness uniqueness_ = Uniqueness::umNone;
  // The compiled expression may build a longer key than an outside program's tag header
  // says; the buffer holds the longest key any expression yields.
  std::vector<std::uint8_t> searchKey_;
  EntrySearch search_ = EntrySearch::firstNotLess();
  std::int32_t lockedTagHeaderPage_ = -1;
  std::vector<std::uint8_t> compareBuffer_;
  std::int64_t walkSteps_ = 0;
  int walkDirection_ = 0;
  std::int64_t walkLimit_ = 0;
  std::vector<std::uint8_t> rangeLow_;
  std::vector<std::uint8_t> rangeHigh_;
  bool hasRange_ = false;
};

}  // namespace brelvane
