// The cursor of a dataset with an active index: the rows in the order of one tag of an index
// file, with the position kept across changes made by this and other processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/cursor.h"
#include "dbf/index/index_file.h"

namespace brelvane {

class TableIndexFile;

// Its position is the current leaf entry of the index file's current tag: an entry, before
// the first visible entry or after the last. It owns nothing: the index file belongs to the
// table, and the rows are read through `rows` when the cursor goes to a row by number.
class IndexCursor : public VirtualCursor {
 public:
  IndexCursor(IndexFile& file, IndexRowSource& rows);
  // Over an index file whose owner serves the table's rows (the table's own index files).
  explicit IndexCursor(IndexFile& file);
  explicit IndexCursor(TableIndexFile& index);

  IndexFile& indexFile() const { return file_; }

  // The record number at the position; -1 before the first or after the last visible entry.
  std::int32_t recordNumber() override;
  std::int32_t orderNumber() override;
  std::int32_t orderCount() override;
  // Goes to row `recno` by its current key; a row the table does not hold changes nothing.
  void setRecordNumber(std::int32_t recno) override;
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
  bool searchKey(const std::uint8_t* key, SearchMode mode) { return file_.searchKey(key, mode); }
  int compareAtPosition(const std::uint8_t* key) const { return file_.compareAtPosition(key); }
  bool getTagInfo(const std::string& tagName, TagInfo& info) const {
    return file_.getTagInfo(tagName, info);
  }

 private:
  // Re-reads the tag header and root and applies the range again; with `keepPosition` the
  // position is found again by key and record number.
  void resynchronise(bool keepPosition);
  bool step(bool forward);

  IndexFile& file_;
  IndexRowSource* rows_;
};

}  // namespace brelvane
