// Cursors over a table: the operations every order of the rows offers (physical order here,
// index order in the index engine), and the cursor that walks the records as they lie in the
// file.
#pragma once

#include <cstdint>

namespace brelvane {

class PagedFile;

// A position among the rows of a table. Record numbers are physical (1-based, 0 before the
// first row); order numbers count positions in the cursor's own order.
class VirtualCursor {
 public:
  explicit VirtualCursor(PagedFile& file) : file_(file) {}
  virtual ~VirtualCursor() = default;
  VirtualCursor(const VirtualCursor&) = delete;
  VirtualCursor& operator=(const VirtualCursor&) = delete;

  // Physical record number at the position; 0 before the first row.
  virtual std::int32_t recordNumber() = 0;
  virtual std::int32_t orderNumber() = 0;
  virtual std::int32_t orderCount() = 0;
  virtual void setRecordNumber(std::int32_t recNo) = 0;
  virtual void setOrderNumber(std::int32_t position) = 0;
  // Advance; false at the end.
  virtual bool moveNext() = 0;
  // Step back; false at the start.
  virtual bool movePrior() = 0;
  virtual void moveBeforeFirst() = 0;
  virtual void moveAfterLast() = 0;

  PagedFile& file() const { return file_; }

 private:
  PagedFile& file_;
};

// The records in the order they lie in the file, deleted ones included: the order and the
// record number are the same. Nothing is cached, so rows that another process appends are
// reached by the next move.
class DbfCursor : public VirtualCursor {
 public:
  explicit DbfCursor(PagedFile& file) : VirtualCursor(file) {}

  std::int32_t recordNumber() override { return position_; }
  std::int32_t orderNumber() override { return position_; }
  std::int32_t orderCount() override;
  void setRecordNumber(std::int32_t recNo) override { position_ = recNo; }
  void setOrderNumber(std::int32_t position) override { position_ = position; }
  bool moveNext() override;
  bool movePrior() override;
  void moveBeforeFirst() override { position_ = 0; }
  void moveAfterLast() override;

 private:
  std::int32_t position_ = 0;
};

}  // namespace brelvane
