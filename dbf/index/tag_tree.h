// One tag of an index file: its tag header, its key builder and its B-tree, with the path from
// the root to one leaf entry that searches, walks and edits go along. Each tag is a tree of
// its own: nothing here depends on which tag the file's user has selected. The blocks are read
// and written, locked and allocated through the index file (index_file.h), which also holds
// the write batch and the shared reads that every tree of the file takes part in.
//
// The tag header's bytes and figures are in tag_header.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/index/index_block.h"
#include "dbf/index/tag_header.h"
#include "dbf/table_index.h"

namespace brelvane {

class IndexFile;
class IndexKeyBuilder;
class IndexRowSource;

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
  TagHeader& header() { return header_; }
  const TagHeader& header() const { return header_; }
  // Takes the figures from the header (TagHeader::decode); a header no tag can have raises
  // the damaged-index error.
  void decodeHeader();
  // Reads the header from the file (within a stretch of shared reads, once per hold).
  void readHeader();
  // Writes the header: a shared file (or `atOnce`) at once, an exclusive one at flush.
  void writeHeader(bool atOnce = false);
  // Writes a header left modified; the file writes the blocks of the tree afterwards.
  void flushHeader();
  // Clears the header block and forgets the tree: the tag is new, or its slot is emptied.
  void clear();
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
  // Whether a walk from one end to the other must meet every row the table has counted: a tag
  // that takes every row's key (no key range on, no uniqueness, kept up to date).
  bool holdsEveryRow() const;
  // The rows of 1 .. `rows` that the tag holds an entry for, counted by a walk from its first
  // entry to its last (the position is left before the first).
  std::int64_t countRowsHeld(std::int32_t rows);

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
  // Whether updateRow of these rows would move an entry of the tag.
  bool rowMoves(const std::uint8_t* oldRow, const std::uint8_t* newRow);
  // Fills the tree, empty, with every row's key (tag_build.cpp); false on a key violation in
  // a distinct tag, noted with the file.
  bool buildFromRows(IndexRowSource& rows);
  // Keys that building a tag sorts in memory at once (key and record number each); more go to
  // sorted runs in a file beside the index, merged as the leaves are written. A test sets it
  // small to make a small table take that path.
  static void setBuildRunKeys(std::size_t keys);
  static std::size_t buildRunKeys();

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
  // Deletes every entry that points at `recNo`, whatever its key: for a row whose entry is not
  // under the key the row gives (a stale key left by a writer stopped half way). Walks the
  // whole tag; true when it deleted any.
  bool deleteEntriesOf(std::int32_t recNo);
  bool insertSearchKey(std::int32_t recNo);
  void noteKeyViolation(std::int32_t heldBy);
  std::int64_t walkLimit();
  void countWalkStep(int direction);
  void recordBounds(bool low);

  IndexFile& file_;
  int slot_;
  TagHeader header_;
  // The hold of shared reads during which the header was read (0 none).
  std::uint64_t headerGeneration_ = 0;
  // The write batch in which the header and root were read again (0 none).
  std::uint32_t refreshedInBatch_ = 0;
  std::unique_ptr<IndexKeyBuilder> builder_;
  std::unique_ptr<IndexBlock> root_;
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
