/*
 * Keeps rows in a vector and serves them to the dataset framework through a numeric cursor.
 * getRecord moves the cursor and copies one row into a Buffer; edits change that copy until
 * internalPost writes it back. Rows are matched by id rather than by index, because a deletion
 * shifts indexes but leaves ids alone. Ids come from a rising counter and new rows go at the end,
 * so id order and physical order agree, which compareBookmarks relies on.
 */
#include "platform/data/memory_dataset.h"

#include "platform/data/data_messages.h"

namespace brelvane {

struct MemoryDataset::Buffer : RecordBuffer {
  std::uint64_t id = 0;
  int position = 0;
  std::vector<FieldValue> values;
};

MemoryDataset::MemoryDataset(std::string name) : DataSet(std::move(name)) {}

MemoryDataset::~MemoryDataset() {
  // Closed here because virtual calls still reach this class's overrides; by the time the base
  // destructor runs they no longer would.
  close();
}

void MemoryDataset::addStoredRow(std::vector<FieldValue> values) {
  rows_.push_back(Row{nextId_++, std::move(values)});
}

void MemoryDataset::internalOpen() {
  // Short rows gain nulls and longer ones lose their tail. Rows added after opening are fitted on
  // their copy in getRecord instead.
  for (Row& row : rows_) row.values.resize(fieldDefs().size());
  position_ = 0;
  open_ = true;
}

void MemoryDataset::internalClose() {
  open_ = false;
}

std::unique_ptr<RecordBuffer> MemoryDataset::allocRecordBuffer() {
  return std::make_unique<Buffer>();
}

GetResult MemoryDataset::getRecord(RecordBuffer& buffer, GetMode mode, bool /*doCheck*/) {
  auto& target = static_cast<Buffer&>(buffer);
  const int count = static_cast<int>(rows_.size());
  // Repeats when the filter rejects a row, moving one further in the same direction. With the
  // cursor on row 1 and row 2 filtered out, gmNext reads 2, rejects it and returns row 3.
  for (;;) {
    switch (mode) {
      case gmNext:
        if (position_ >= count) {
          position_ = count + 1;
          return grEOF;
        }
        ++position_;
        break;
      case gmPrior:
        if (position_ <= 1) {
          position_ = 0;
          return grBOF;
        }
        --position_;
        break;
      case gmCurrent:
        if (position_ < 1 || position_ > count) return grError;
        break;
    }
    const Row& row = rows_[static_cast<std::size_t>(position_ - 1)];
    target.id = row.id;
    target.position = position_;
    target.values = row.values;
    target.values.resize(fieldDefs().size());
    target.bookmarkFlag = bfCurrent;
    // Runs before filterRecord, so the filter sees whatever this call puts in the buffer.
    fillCalculatedFields(target);
    if (!filtered() || filterRecord(target)) return grOK;
    // gmCurrent does not move the cursor, so another turn would test the same row for ever.
    if (mode == gmCurrent) return grError;
  }
}

int MemoryDataset::indexOfId(std::uint64_t id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

void MemoryDataset::internalSetToRecord(const RecordBuffer& buffer) {
  const auto& source = static_cast<const Buffer&>(buffer);
  // An inserted buffer has no stored row yet, so the cursor stays where it is.
  if (source.bookmarkFlag == bfInserted) return;
  const int index = indexOfId(source.id);
  // If the row has been deleted, the position noted when the buffer was read stands in for it.
  position_ = index >= 0 ? index + 1 : source.position;
}

Bookmark MemoryDataset::getBookmark(const RecordBuffer& buffer) const {
  const std::uint64_t id = static_cast<const Buffer&>(buffer).id;
  Bookmark bookmark(8);
  // Lowest byte first, the order IdOf expects: id 258 gives 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) bookmark[static_cast<std::size_t>(i)] = (id >> (8 * i)) & 0xFF;
  return bookmark;
}

namespace {
std::uint64_t IdOf(const Bookmark& bookmark) {
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < bookmark.size() && i < 8; ++i)
    id |= static_cast<std::uint64_t>(bookmark[i]) << (8 * i);
  return id;
}
}  // namespace

void MemoryDataset::internalGotoBookmark(const Bookmark& bookmark) {
  const int index = indexOfId(IdOf(bookmark));
  // A row that is gone leaves the cursor nowhere, so the exact refetch reports it.
  position_ = index >= 0 ? index + 1 : 0;
}

int MemoryDataset::compareBookmarks(const Bookmark& a, const Bookmark& b) const {
  // An empty bookmark sorts after a filled one, and two empty ones are equal.
  if (a.empty() || b.empty()) return static_cast<int>(a.empty()) - static_cast<int>(b.empty());
  const std::uint64_t x = IdOf(a), y = IdOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int MemoryDataset::getRecNo() const {
  const auto* buffer = static_cast<const Buffer*>(stateBuffer());
  if (buffer == nullptr || buffer->bookmarkFlag == bfInserted) return 0;
  return buffer->position;
}

void MemoryDataset::internalSetRecNo(int recNo) {
  const int count = static_cast<int>(rows_.size());
  // With three rows, 0 becomes 1 and 7 becomes 3.
  position_ = recNo < 1 ? 1 : (recNo > count ? count : recNo);
}

void MemoryDataset::internalInitRecord(RecordBuffer& buffer) {
  auto& target = static_cast<Buffer&>(buffer);
  // Stored ids start at 1, so 0 matches no row.
  target.id = 0;
  target.position = 0;
  target.values.assign(fieldDefs().size(), FieldValue{});
}

bool MemoryDataset::getFieldData(const Field& field, const RecordBuffer& buffer,
                                 FieldValue& out) const {
  const auto& source = static_cast<const Buffer&>(buffer);
  // Field numbers count from 1; a number of 0 wraps to a huge column and fails the range test
  // below.
  const auto column = static_cast<std::size_t>(field.fieldNo() - 1);
  if (column >= source.values.size()) return false;
  out = source.values[column];
  return !IsNull(out);
}

void MemoryDataset::setFieldData(const Field& field, RecordBuffer& buffer,
                                 const FieldValue& value) {
  auto& target = static_cast<Buffer&>(buffer);
  const auto column = static_cast<std::size_t>(field.fieldNo() - 1);
  if (column >= target.values.size()) target.values.resize(fieldDefs().size());
  // at() throws if the column lies beyond the field definitions even after the resize.
  target.values.at(column) = value;
}

void MemoryDataset::internalPost() {
  auto& buffer = static_cast<Buffer&>(*activeBuffer());
  if (state() == dsInsert) {
    rows_.push_back(Row{nextId_++, buffer.values});
    position_ = static_cast<int>(rows_.size());
    return;
  }
  const int index = indexOfId(buffer.id);
  if (index < 0) databaseError(data_messages::kRecordNotFound);
  rows_[static_cast<std::size_t>(index)].values = buffer.values;
  position_ = index + 1;
}

void MemoryDataset::internalDelete() {
  const auto& buffer = static_cast<const Buffer&>(*activeBuffer());
  const int index = indexOfId(buffer.id);
  if (index < 0) databaseError(data_messages::kRecordNotFound);
  rows_.erase(rows_.begin() + index);
  // The row that took its place is the neighbour the refetch finds first.
  position_ = index + 1;
}

}  // namespace brelvane
