// A dataset whose rows live in memory: the smallest complete storage under the framework,
// for tests of the framework itself and of bound controls that need rows without a table.
//
// Define the columns in fieldDefs() before opening; rows may be added before or while open
// (addStoredRow, as another program would), and the stored rows read back (storedRow) to see
// what a post wrote. Rows are in physical order; a posted new row is appended at the end and
// becomes current, as the table engine does. RecNo is the 1-based position; a bookmark is the
// row's 8-byte identity, which survives deletions of other rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace brelvane {

class MemoryDataset : public DataSet {
 public:
  explicit MemoryDataset(std::string name = {});
  ~MemoryDataset() override;

  // A read-only dataset refuses insert, edit and delete.
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool canModify() const override { return !readOnly_; }
  int compareBookmarks(const Bookmark& a, const Bookmark& b) const override;

  // One value per field definition, in definition order (shorter rows are padded with null).
  void addStoredRow(std::vector<FieldValue> values);
  std::size_t storedRowCount() const { return rows_.size(); }
  const std::vector<FieldValue>& storedRow(std::size_t i) const { return rows_[i].values; }
  void clearStoredRows() { rows_.clear(); }

 protected:
  void internalOpen() override;
  void internalClose() override;
  bool isCursorOpen() const override { return open_; }
  std::unique_ptr<RecordBuffer> allocRecordBuffer() override;
  GetResult getRecord(RecordBuffer& buffer, GetMode mode, bool doCheck) override;
  void internalFirst() override { position_ = 0; }
  void internalLast() override { position_ = static_cast<int>(rows_.size()) + 1; }
  void internalSetToRecord(const RecordBuffer& buffer) override;
  Bookmark getBookmark(const RecordBuffer& buffer) const override;
  void internalGotoBookmark(const Bookmark& bookmark) override;
  int getRecordCount() const override { return static_cast<int>(rows_.size()); }
  int getRecNo() const override;
  void internalSetRecNo(int recNo) override;
  void internalInitRecord(RecordBuffer& buffer) override;
  bool getFieldData(const Field& field, const RecordBuffer& buffer, FieldValue& out) const override;
  void setFieldData(const Field& field, RecordBuffer& buffer, const FieldValue& value) override;
  void internalPost() override;
  void internalDelete() override;

 private:
  struct Row {
    std::uint64_t id;
    std::vector<FieldValue> values;
  };
  struct Buffer;

  int indexOfId(std::uint64_t id) const;

  std::vector<Row> rows_;
  std::uint64_t nextId_ = 1;
  // 0 before the first row, 1..n on a row, n+1 after the last.
  int position_ = 0;
  bool open_ = false;
  bool readOnly_ = false;
};

}  // namespace brelvane
