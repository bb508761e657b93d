// The row operations of the table file: the blank record, appending under the table's locks,
// locking a row for editing and writing it back, the deletion notice, the "_DBASELOCK" stamp,
// dBase VII autoincrement values, and the upkeep of every index file, each step undone when a
// later one fails.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/messages.h"
#include "platform/os/system.h"

namespace brelvane {

namespace {

// dBase VII descriptors: 48 bytes from offset 68; the next autoincrement value is the
// little-endian 4 bytes at offset 42 of a descriptor.
constexpr std::size_t kViiHeaderPart = 68;
constexpr std::size_t kViiDescriptorSize = 48;
constexpr std::size_t kAutoIncrementAt = 42;
constexpr std::size_t kRecordCountAt = 4;

[[noreturn]] void RaiseWriteError(std::string_view message) {
  throw DbfWriteError(std::string(message));
}

// An index file that did not raise its key violation when asked: the refusal still stands.
[[noreturn]] void RaiseKeyViolation(TableIndex& index) {
  index.raiseKeyViolation();
  throw DbfError(std::string(kKeyViolation));
}

// Holds the lock of one row until released or destroyed, so that no path out of a row
// operation leaves the row locked by mistake.
class RowLock {
 public:
  RowLock(PagedFile& file, std::int32_t recno) : file_(file), recno_(recno) {}
  ~RowLock() { release(); }
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;
  void release() {
    if (held_) file_.unlockRecordSlot(recno_);
    held_ = false;
  }
  // The row stays locked beyond this operation.
  void keep() { held_ = false; }

 private:
  PagedFile& file_;
  std::int32_t recno_;
  bool held_ = true;
};

}  // namespace

void DbfFile::checkBuffer(std::size_t size) const {
  if (!active() || recordSize() <= 0) throw std::logic_error("row operation on a closed table");
  if (size < static_cast<std::size_t>(recordSize())) {
    throw std::invalid_argument("row buffer shorter than a record");
  }
}

std::uint32_t DbfFile::headerCount() const {
  return GetLe32(header() + kRecordCountAt);
}

void DbfFile::setHeaderCount(std::uint32_t count) {
  PutLe32(header() + kRecordCountAt, count);
}

void DbfFile::buildBlankRecord() {
  const std::size_t size = static_cast<std::size_t>(recordSize());
  blankRecord_.assign(size, ' ');
  // Every field starts null; a default value below clears its field's bit again.
  if (nullFlagsField_ != nullptr &&
      static_cast<std::size_t>(nullFlagsField_->offset() + nullFlagsField_->size()) <= size) {
    std::fill_n(blankRecord_.data() + nullFlagsField_->offset(), nullFlagsField_->size(),
                std::uint8_t{0xFF});
  }
  for (int i = 0; i < fields_.count(); ++i) {
    const DbfFieldDef& field = fields_.item(i);
    const std::size_t offset = static_cast<std::size_t>(field.offset());
    const std::size_t length = static_cast<std::size_t>(field.size());
    if (offset + length > size) continue;  // the descriptors were checked against the record
    std::uint8_t* at = blankRecord_.data() + offset;
    const char type = field.nativeFieldType();
    if (&field == nullFlagsField_) continue;
    if (std::string_view("+0@IOY").find(type) != std::string_view::npos ||
        (field.isMemoLike() && length == 4)) {
      std::fill_n(at, length, std::uint8_t{0});
    }
    if (field.hasDefault()) {
      std::span<const std::uint8_t> value = field.defaultValue();
      std::copy_n(value.begin(), std::min(length, value.size()), at);
      if (nullFlagsField_ != nullptr && field.nullPosition() >= 0) {
        const std::size_t byte = static_cast<std::size_t>(nullFlagsField_->offset()) +
                                 static_cast<std::size_t>(field.nullPosition()) / 8;
        if (byte < size &&
            byte < static_cast<std::size_t>(nullFlagsField_->offset() + nullFlagsField_->size())) {
          blankRecord_[byte] &= static_cast<std::uint8_t>(~(1u << (field.nullPosition() % 8)));
        }
      }
    }
  }
}

void DbfFile::blankRecord(std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  if (blankRecord_.size() != static_cast<std::size_t>(recordSize())) buildBlankRecord();
  std::copy(blankRecord_.begin(), blankRecord_.end(), buffer.begin());
}

// The stamp tells other programs who holds the row and since when. The counter is this open's
// own, counting its stamps from 1.
void DbfFile::stampLockField(std::span<std::uint8_t> buffer) {
  if (lockField_ == nullptr || lockField_->size() < 8) return;
  const std::size_t offset = static_cast<std::size_t>(lockField_->offset());
  const std::size_t length = static_cast<std::size_t>(lockField_->size());
  if (offset + length > buffer.size()) return;
  std::uint8_t* p = buffer.data() + offset;
  ++stampCounter_;
  const LocalDateTime now = LocalNow();
  p[0] = static_cast<std::uint8_t>(stampCounter_ & 0xFF);
  p[1] = static_cast<std::uint8_t>(stampCounter_ >> 8);
  p[2] = static_cast<std::uint8_t>(now.hour);
  p[3] = static_cast<std::uint8_t>(now.minute);
  p[4] = static_cast<std::uint8_t>(now.second);
  p[5] = static_cast<std::uint8_t>(now.year - 1900);
  p[6] = static_cast<std::uint8_t>(now.month);
  p[7] = static_cast<std::uint8_t>(now.day);
  std::fill(p + 8, p + length, std::uint8_t{' '});
  const std::string user = HostName();
  const std::size_t n =
      std::min({user.size(), static_cast<std::size_t>(lockUserLength_), length - 8});
  std::memcpy(p + 8, user.data(), n);
}

void DbfFile::assignAutoIncrement(std::span<std::uint8_t> buffer) {
  if (!hasAutoIncrement_ || version_ != DbfVersion::xBaseVII) return;
  HeaderLock lock(*this);
  // Shared: the values other processes have handed out are in the file, not in our copy.
  if (needsLocks()) loadHeader();
  for (int i = 0; i < fields_.count(); ++i) {
    DbfFieldDef& field = fields_.item(i);
    if (field.nativeFieldType() != '+') continue;
    const std::size_t at =
        kViiHeaderPart + kViiDescriptorSize * static_cast<std::size_t>(i) + kAutoIncrementAt;
    const std::size_t offset = static_cast<std::size_t>(field.offset());
    if (at + 4 > static_cast<std::size_t>(headerSize()) || offset + 4 > buffer.size()) continue;
    const std::uint32_t value = needsLocks() ? GetLe32(header() + at) : field.autoIncrementNext();
    const std::uint32_t stored = value ^ 0x80000000u;  // the sign bit set, big-endian
    for (int b = 0; b < 4; ++b)
      buffer[offset + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(stored >> (8 * (3 - b)));
    field.setAutoIncrementNext(value + 1);
    PutLe32(header() + at, value + 1);
  }
  headerChanged();
}

std::int32_t DbfFile::appendRecord(std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  std::uint8_t* row = buffer.data();

  // 1. Claim a record number: the first one after the rows whose lock nobody holds. The count
  //    is read and the number claimed under page 0's lock, which every appender also holds
  //    while it writes its row: every row up to the count is then in the file, and a number
  //    above it whose lock is held belongs to an appender that has not written yet. (Judging
  //    by the count after the claim instead would take a row that a later number made the
  //    file cover as written, and leave a never-written row in the table.)
  std::int32_t number = 0;
  {
    HeaderLock lock(*this);
    number = countRecords() + 1;
    while (!lockRecordSlot(number, false)) {
      // Only a lock held by another appender sends us to the next number; a lock the system
      // refuses would be refused for every number.
      if (lastLockFailed()) throw DbfError(LockRefusedMessage(number));
      ++number;
    }
  }
  RowLock rowLock(*this, number);

  // 2. Autoincrement values, under page 0's lock.
  assignAutoIncrement(buffer);

  // 3. The keys, index file by index file; a refusal or a failed index write undoes the
  //    earlier ones.
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    bool accepted = false;
    try {
      accepted = index.insertKey(number, row);
    } catch (...) {
      rowLock.release();
      for (std::size_t j = 0; j < i; ++j) indexes_[j]->deleteKey(number, row);
      throw;
    }
    if (accepted && !index.writeError()) continue;
    rowLock.release();
    for (std::size_t j = 0; j < i; ++j) indexes_[j]->deleteKey(number, row);
    clearWriteError();
    if (!accepted) RaiseKeyViolation(index);
    RaiseWriteError(kWriteErrorIndexes);
  }

  // 4.-7. The record count and the row. Page 0's lock is held across both, so no other
  // process's header write puts its end-of-file byte over the row, and the count can be put
  // back exactly as it was read.
  bool failed = false;
  {
    HeaderLock lock(*this);
    if (needsLocks()) loadHeader();
    const std::uint32_t before = headerCount();
    setHeaderCount(before + 1);
    headerChanged();
    failed = writeError();
    if (!failed) {
      stampLockField(buffer);
      writePage(number, row);
      failed = writeError();
    }
    if (failed) {
      setHeaderCount(before);
      headerChanged();
    }
  }
  rowLock.release();
  if (failed) {
    for (auto& index : indexes_) index->deleteKey(number, row);
    // Reported now; the next operation starts afresh.
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  return number;
}

void DbfFile::lockRecordForEdit(std::int32_t recno, std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  if (recno < 1) throw DbfError(RecordDoesNotExistMessage(recno));
  if (!lockRecordSlot(recno, false)) throw DbfError(std::string(kRecordLocked));
  RowLock rowLock(*this, recno);
  // An edit always starts from what the row holds on disk now.
  if (!hasRecord(recno) || readPage(recno, buffer.data()) < recordSize()) {
    throw DbfError(RecordDoesNotExistMessage(recno));
  }
  std::copy_n(buffer.begin(), recordSize(), previousRecord_.begin());
  if (lockField_ != nullptr) {
    // Other programs see at once who holds the row.
    stampLockField(buffer);
    writePage(recno, buffer.data());
    if (writeError()) {
      writePage(recno, previousRecord_.data());
      clearWriteError();
      RaiseWriteError(kWriteErrorDiskFull);
    }
  }
  rowLock.keep();
}

void DbfFile::writeEditedRecord(std::int32_t recno, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  const std::uint8_t* row = buffer.data();
  const std::uint8_t* previous = previousRecord_.data();
  // Puts indexes [0, end) back to the previous record, the last changed first.
  auto restore = [&](std::size_t end) {
    for (std::size_t j = end; j-- > 0;) indexes_[j]->updateKey(recno, row, previous);
  };
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    bool accepted = false;
    try {
      accepted = index.updateKey(recno, previous, row);
    } catch (...) {
      restore(i);
      throw;
    }
    if (!accepted) {
      // The row stays locked and unwritten: the caller may correct it and post again.
      restore(i);
      RaiseKeyViolation(index);
    }
    if (index.writeError()) {
      restore(i + 1);
      RaiseWriteError(kWriteErrorIndexes);
    }
  }
  writePage(recno, row);
  if (writeError()) {
    // Nothing of the edit may stay half done: the indexes and the row go back to the previous
    // record, and the row stays locked for another try or a cancel.
    restore(indexes_.size());
    writePage(recno, previous);
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  unlockRecordSlot(recno);
}

void DbfFile::recordMarkedDeleted(std::int32_t recno, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  for (auto& index : indexes_) index->recordDeleted(recno, buffer.data());
}

void DbfFile::unlockRecord(std::int32_t recno) {
  unlockRecordSlot(recno);
}

void DbfFile::enterExclusive() {
  PagedFile::enterExclusive();
  // Another process holds the table: its companions stay shared too.
  if (needsLocks()) return;
  for (auto& index : indexes_) index->enterExclusive();
  if (memo_) memo_->enterExclusive();
}

void DbfFile::leaveExclusive() {
  for (auto& index : indexes_) index->leaveExclusive();
  if (memo_) memo_->leaveExclusive();
  PagedFile::leaveExclusive();
}

}  // namespace brelvane
