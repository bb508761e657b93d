// The cursor of a dataset with an active index: the rows in the order of one tag of an index
// file, with the position kept across changes made by this and other processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbf/cursor.h"
#include "dbf/index/index_file.h"

namespace brelvane {

class TableIndexFile;

// The rows a walk has shown, by record number: one bit per row up to a bound (a table of
// millions of rows costs a few hundred kilobytes, not a node per row), and the rare numbers
// beyond it (only a damaged entry holds one) in a set. Emptying it costs what the walk touched.
class ShownRows {
 public:
  // False when the row was shown already.
  bool insert(std::int32_t recNo);
  void clear();
  // How many of the rows shown have a number from 1 to `count`.
  std::int64_t countUpTo(std::int32_t count) const;

 private:
  static constexpr std::int32_t kBitBound = std::int32_t{1} << 26;
  std::vector<std::uint64_t> bits_;
  std::size_t lowWord_ = SIZE_MAX;
  std::size_t highWord_ = 0;
  std::unordered_set<std::int32_t> beyond_;
};

// Its position is the path of the index file's selected tag (IndexFile::selectTag) to an
// entry, before the first visible entry or after the last. It owns nothing: the index file belongs
// to the table, and the rows are read through `rows` when the cursor goes to a row by number.
class IndexCursor : public VirtualCursor {
 public:
  IndexCursor(IndexFile& file, IndexRowSource& rows);
  // Over an index file whose owner serves the table's rows (the table's own index files).
  explicit IndexCursor(IndexFile& file);
  explicit IndexCursor(TableIndexFile& index);
  ~IndexCursor() override;

  IndexFile& indexFile() const { return file_; }

  // The record number at the position; -1 before the first or after the last visible entry.
  std::int32_t recordNumber() override;
  std::int32_t orderNumber() override;
  std::int32_t orderCount() override;
  // Goes to row `recNo` by its current key; a row the table does not hold changes nothing.
  void setRecordNumber(std::int32_t recNo) override;
  void setOrderNumber(std::int32_t position) override;
  // With a shared file the position is first found again in the tree as it is now.
  bool moveNext() override;
  bool movePrior() override;
  void moveBeforeFirst() override;
  void moveAfterLast() override;

  // The index file's operations, for the dataset.
  bool selectTag(const std::string& tagName) { return file_.selectTag(tagName); }
  void setKeyRange(const std::uint8_t* low, const std::uint8_t* high) {
    file_.setKeyRange(low, high);
  }
  void clearKeyRange() { file_.clearKeyRange(); }
  void applyRange(bool keepPosition) { file_.applyRange(keepPosition); }
  // Through the selected tag: false (1) when none is selected.
  bool searchKey(const std::uint8_t* key, SearchMode mode) {
    TagTree* tree = file_.selected();
    return tree != nullptr && tree->searchKey(key, mode);
  }
  int compareAtPosition(const std::uint8_t* key) const {
    const TagTree* tree = file_.selected();
    return tree != nullptr ? tree->compareAtPosition(key) : 1;
  }

  // Whether `row` (a record, deletion mark first) gives the key of the entry the cursor
  // stands on, byte for byte: false off any entry.
  bool standsOnKeyOf(const std::uint8_t* row);

  // Steps in batches, for a walk that goes through the rows from one end to the other and
  // asks for it (a listing, a report, an export) while it lasts. With a shared file a batch of
  // up to kReadBatchSteps steps is served under one shared hold of the lock that writers take
  // exclusively, from blocks read once: writers of every process wait for the batch, which is
  // let go at the latest after those steps, when this process changes the index, and when
  // the walk ends or the cursor goes. Off by default: an idle cursor holds no lock. Nothing
  // else may write to the same index file through another open while it is on.
  void setReadBatch(bool on);
  bool readBatch() const { return readBatch_; }
  static constexpr int kReadBatchSteps = 128;
  bool getTagInfo(const std::string& tagName, TagInfo& info) const {
    return file_.getTagInfo(tagName, info);
  }

 private:
  // Re-reads the tag header and root and applies the range again; with `keepPosition` the
  // position is found again by key and record number.
  void resynchronise(TagTree& tree, bool keepPosition);
  bool step(TagTree& tree, bool forward);
  void goToRecord(TagTree& tree, std::int32_t recNo);
  // A walk is the run of steps in one direction from where the position was last put by
  // anything but a step (first, last, a row, a sequential number, a change of this process
  // that moved the tree to another key). It shows each row once: an entry of a row it has
  // shown already (a damaged tree, or a row another process moved ahead of the walk) is
  // passed over. An entry out of the tag's order raises the damaged-index error.
  void beginWalk();
  // At the end of a walk that began at the other end: a tag that holds every row must have
  // shown every row the table counts (in a file shared with other writers: at least one row
  // of a table that counts some), or it raises the damaged-index error.
  void checkWholeWalk(TagTree& tree, bool forward);
  // Whether the position is still the one the last step reached.
  bool whereLastStepEnded(const TagTree& tree) const;

  IndexFile& file_;
  IndexRowSource* rows_;
  int walkDirection_ = 0;
  bool walkFromEnd_ = false;
  ShownRows shown_;
  std::vector<std::uint8_t> stepKey_;
  std::int32_t lastRecord_ = 0;
  std::vector<std::uint8_t> lastKey_;
  std::vector<std::uint8_t> rowKey_;
  bool readBatch_ = false;
  int batchSteps_ = 0;
};

}  // namespace brelvane
