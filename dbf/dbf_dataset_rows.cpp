// The row operations the dataset's editing runs on its table file.
#include <cstring>

#include "dbf/common.h"
#include "dbf/dbf_dataset.h"

namespace brelvane {

namespace {

// Builds blank rows, appends new ones and rewrites edited ones, with a lock on each row's slot so
// that processes can share the table. An append claims a slot, counts the row in the header under
// slot 0's lock and then writes it. An edit calls lockRecordForEdit first and writeEditedRecord
// last, and the row stays locked in between. Write failures show in the file's error flag, which
// is cleared and turned into an exception.
constexpr char kErrorWriting[] = "Error while writing occurred. (Disk full?)";

std::uint32_t HeaderCount(const DbfFile& file) {
  const std::uint8_t* h = file.header();
  // The count is stored lowest byte first: 0x2C, 0x01, 0, 0 is 300.
  return static_cast<std::uint32_t>(h[4]) | static_cast<std::uint32_t>(h[5]) << 8 |
         static_cast<std::uint32_t>(h[6]) << 16 | static_cast<std::uint32_t>(h[7]) << 24;
}

void SetHeaderCount(DbfFile& file, std::uint32_t count) {
  std::uint8_t* h = file.header();
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
}

// Page 0's lock, which serialises the changes of the header between processes.
class HeaderLock {
 public:
  explicit HeaderLock(DbfFile& file) : file_(file) { file_.lockRecordSlot(0, true); }
  ~HeaderLock() { file_.unlockRecordSlot(0); }
  // A copy would unlock the slot a second time when destroyed.
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  DbfFile& file_;
};

}  // namespace

std::vector<std::uint8_t> DbfDataset::blankRecord() const {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(file_->recordSize()), ' ');
  const DbfFieldDefs& columns = file_->fieldDefs();
  for (int i = 0; i < columns.count(); ++i) {
    const DbfFieldDef& column = columns.item(i);
    const char type = column.nativeFieldType();
    // These columns hold binary values, for which spaces would read as a number; a 4-byte memo
    // column holds a binary block number.
    const bool zero = std::strchr("+0@IOY", type) != nullptr ||
                      (column.isMemoLike() && column.size() == 4);
    const auto offset = static_cast<std::size_t>(column.offset());
    const auto size = static_cast<std::size_t>(column.size());
    if (offset + size > record.size()) continue;
    // Tested before the zero case, because set bits mark the columns as null and zeroes would not.
    if (&column == file_->nullFlagsField()) {
      std::memset(record.data() + offset, 0xFF, size);
    } else if (zero) {
      std::memset(record.data() + offset, 0, size);
    }
  }
  return record;
}

// If slot 11 is taken in a table of 10 rows, the append tries 12, and so on.
std::int32_t DbfDataset::appendRecord(std::vector<std::uint8_t>& record) {
  DbfFile& file = *file_;
  // Another process appending claims its number by the same lock byte.
  std::int32_t recno = file.countRecords() + 1;
  while (!file.lockRecordSlot(recno, false)) ++recno;
  {
    HeaderLock lock(file);
    // Reloaded under the lock, so that one is added to the count other processes have left.
    file.loadHeader();
    SetHeaderCount(file, HeaderCount(file) + 1);
    file.headerChanged();
  }
  if (file.writeError()) {
    file.unlockRecordSlot(recno);
    file.clearWriteError();
    throw DbfWriteError(kErrorWriting);
  }
  file.writePage(recno, record.data());
  file.unlockRecordSlot(recno);
  if (file.writeError()) {
    file.clearWriteError();
    // Takes back one from the current count instead of restoring the old one, which would lose
    // rows others appended meanwhile.
    HeaderLock lock(file);
    file.loadHeader();
    SetHeaderCount(file, HeaderCount(file) - 1);
    file.headerChanged();
    file.clearWriteError();
    throw DbfWriteError(kErrorWriting);
  }
  return recno;
}

void DbfDataset::lockRecordForEdit(std::int32_t recno, std::vector<std::uint8_t>& record) {
  DbfFile& file = *file_;
  if (!file.lockRecordSlot(recno, false)) throw DbfError("Record locked.");
  // An edit starts from the row as it is on disk now, whatever another process wrote.
  record.assign(static_cast<std::size_t>(file.recordSize()), ' ');
  file.readPage(recno, record.data());
  file.previousRecord() = record;
}

void DbfDataset::writeEditedRecord(std::int32_t recno, const std::vector<std::uint8_t>& record) {
  DbfFile& file = *file_;
  file.writePage(recno, record.data());
  if (file.writeError()) {
    file.clearWriteError();
    throw DbfWriteError(kErrorWriting);
  }
  // Reached only after a good write; a failed one leaves the row locked.
  file.unlockRecordSlot(recno);
}

}  // namespace brelvane
