// The row operations of the table file: the blank record, appending under the table's locks,
// locking a row for editing and writing it back, the deletion notice, the "_DBASELOCK" stamp,
// dBase VII autoincrement values, and the upkeep of every index file, each step undone when a
// later one fails.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/dbf_file.h"
#include "platform/os/env.h"

namespace brelvane {

namespace {

// dBase VII descriptors: 48 bytes from offset 68; the next autoincrement value is the
// little-endian 4 bytes at offset 42 of a descriptor.
constexpr std::size_t kViiHeaderPart = 68;
constexpr std::size_t kViiDescriptorSize = 48;
constexpr std::size_t kAutoIncrementAt = 42;
constexpr std::size_t kRecordCountAt = 4;
constexpr std::uint8_t kEndOfFile = 0x1A;
// Rows whose locks are probed before a count that disagrees with the file is taken for a dead
// writer's (a damaged count may name millions).
constexpr std::int32_t kLockProbeLimit = 64;
// Rows of an append batch that one reservation of index space is made for.
constexpr std::int32_t kBatchReserveRows = 16;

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
  RowLock(PagedFile& file, std::int32_t recNo) : file_(file), recno_(recNo) {}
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
  const LocalDateTime now = env().localNow();
  p[0] = static_cast<std::uint8_t>(stampCounter_ & 0xFF);
  p[1] = static_cast<std::uint8_t>(stampCounter_ >> 8);
  p[2] = static_cast<std::uint8_t>(now.hour);
  p[3] = static_cast<std::uint8_t>(now.minute);
  p[4] = static_cast<std::uint8_t>(now.second);
  p[5] = static_cast<std::uint8_t>(now.year - 1900);
  p[6] = static_cast<std::uint8_t>(now.month);
  p[7] = static_cast<std::uint8_t>(now.day);
  std::fill(p + 8, p + length, std::uint8_t{' '});
  const std::string user = env().hostName();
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

bool DbfFile::rowFlagSound(std::uint8_t flag) {
  return flag == ' ' || flag == '*';
}

std::optional<std::pair<std::int32_t, std::int32_t>> DbfFile::interruptedRows() {
  if (!active() || recordSize() <= 0 || headerSize() < 32) return std::nullopt;
  HeaderLock lock(*this);
  if (needsLocks()) loadHeader();
  const std::uint32_t counted = headerCount();
  const std::int32_t held = countRecords();
  // A count above the file is no trace of our appends, which count their row after writing it:
  // the open takes the file's count as for any count that disagrees.
  if (counted >= static_cast<std::uint32_t>(held)) return std::nullopt;
  const std::int32_t first = static_cast<std::int32_t>(counted) + 1;
  const std::int32_t last = std::min(held, first + kLockProbeLimit);
  // A program that writes its row before counting it holds the row's lock until it has: such
  // an append is under way, not interrupted. (Our own appends hold page 0's lock throughout.)
  if (needsLocks()) {
    for (std::int32_t r = first; r <= last; ++r) {
      if (!lockRecordSlot(r, false)) return std::nullopt;
      unlockRecordSlot(r);
    }
  }
  return std::make_pair(first, held);
}

void DbfFile::recoverInterruptedAppend() {
  if (!stream() || !stream()->writable()) return;
  HeaderLock lock(*this);
  const auto rows = interruptedRows();
  if (!rows) return;
  // A row written whole whose flag the dead writer had no time to set takes it; a row it left
  // unwritten (zeros, maybe the end-of-file byte first) becomes a deleted blank row, which
  // every reader passes over.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(recordSize()));
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(recordSize()));
  blankRecord(blank);
  blank[0] = '*';
  for (std::int32_t r = std::max(rows->first, 1); r <= rows->second; ++r) {
    if (readPage(r, row.data()) < recordSize() || rowFlagSound(row[0])) continue;
    const bool written = row[0] == kEndOfFile && std::any_of(row.begin() + 1, row.end(),
                                                             [](std::uint8_t b) { return b != 0; });
    if (written) {
      const std::uint8_t live = ' ';
      writeAt(&live, 1, pageOffset(r));
    } else {
      writePage(r, blank.data());
    }
  }
  // The dead writer may have stopped in the middle of a tree's change: every tag is built
  // again from the rows as they are.
  for (auto& index : indexes_) index->rebuildTags();
  if (needsLocks()) loadHeader();
  setHeaderCount(static_cast<std::uint32_t>(countRecords()));
  headerChanged();
  const bool failed = writeError();
  clearWriteError();
  if (failed) RaiseWriteError(kWriteErrorIndexes);
}

void DbfFile::beginAppendBatch() {
  checkBuffer(static_cast<std::size_t>(recordSize()));
  if (batchDepth_++ > 0) return;
  batchLock_ = std::make_unique<HeaderLock>(*this);
  batchCommitPending_ = false;
  batchReserved_ = 0;
  batchRows_.clear();
  std::size_t begun = 0;
  try {
    recoverInterruptedAppend();
    for (; begun < indexes_.size(); ++begun) indexes_[begun]->beginAppendBatch();
  } catch (...) {
    for (std::size_t i = 0; i < begun; ++i) indexes_[i]->endAppendBatch();
    batchLock_.reset();
    batchDepth_ = 0;
    throw;
  }
}

void DbfFile::endAppendBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  // The lock goes whatever happens to the count: the rows and keys are in place, and the next
  // writer puts a count that is still behind right.
  struct Release {
    DbfFile& table;
    ~Release() {
      table.unlockBatchRows();
      table.batchLock_.reset();
    }
  } release{*this};
  // The keys go to the index files before the count makes the rows part of the table: a
  // writer that dies in between leaves rows beyond the count, whose repair builds the tags
  // again.
  bool indexFailed = false;
  for (auto& index : indexes_) {
    index->endAppendBatch();
    if (index->writeError()) {
      index->clearWriteError();
      indexFailed = true;
    }
  }
  if (indexFailed) {
    // Left uncounted, the rows and whatever keys reached the file are repaired by the next
    // writer (tags built again from the rows), as after a writer that died.
    batchCommitPending_ = false;
    RaiseWriteError(kWriteErrorIndexes);
  }
  if (batchCommitPending_) commitRecordCount();
}

void DbfFile::unlockBatchRows() {
  // The rows' lock bytes lie one below the other.
  std::size_t i = 0;
  while (i < batchRows_.size()) {
    std::size_t j = i + 1;
    while (j < batchRows_.size() && batchRows_[j] == batchRows_[j - 1] + 1) ++j;
    const std::int32_t last = batchRows_[j - 1];
    unlockRange(kHeaderLockOffset - static_cast<std::uint32_t>(last),
                static_cast<std::uint32_t>(last - batchRows_[i] + 1));
    i = j;
  }
  batchRows_.clear();
}

// The header with the count of the rows the file holds, and no end-of-file byte: an append
// leaves the file ending with its row, where the next one goes (the next open writes the byte).
bool DbfFile::commitRecordCount() {
  batchCommitPending_ = false;
  // The header was read under the page 0 lock still held, by the check for an interrupted
  // append: nobody has changed it since.
  setHeaderCount(static_cast<std::uint32_t>(countRecords()));
  stampHeaderDate();
  PagedFile::headerChanged();
  if (!needsLocks()) return true;  // written at close
  const bool failed = writeError();
  clearWriteError();
  return !failed;
}

std::int32_t DbfFile::appendRecord(std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  std::uint8_t* row = buffer.data();

  // Page 0's lock is held from the claim of the number to the new count: appends follow one
  // another, each row is written at the end of the file before any key names it, and the
  // count, written last, says which rows are complete. A writer that dies half way leaves the
  // file holding more rows than the count, which the next writer or open repairs.
  HeaderLock lock(*this);
  if (batchDepth_ == 0) recoverInterruptedAppend();

  const std::int32_t held = countRecords();
  std::int32_t number = held + 1;
  // A program that counts its row first may still hold the next number's lock.
  while (!lockRecordSlot(number, false)) {
    // A lock the system refuses would be refused for every number.
    if (lastLockFailed()) throw DbfError(LockRefusedMessage(number));
    ++number;
  }
  RowLock rowLock(*this, number);

  assignAutoIncrement(buffer);
  stampLockField(buffer);

  // Takes the row out of the file again: nothing of a refused append stays behind.
  auto dropRow = [&] {
    const bool failed = writeError();
    // The bytes a short write stored go too: some readers take them for a row.
    cutToRecords(std::max(held, std::min(countRecords(), number - 1)));
    if (!failed) clearWriteError();
  };

  // 1. The row, at the end of the file. It goes in with the end-of-file mark on its first byte
  //    and takes its own flag once whole: a write that a kill or a full disk cuts short leaves
  //    bytes that every reader stops at, never a torn row.
  const std::uint8_t flag = row[0];
  row[0] = kEndOfFile;
  writePage(number, row);
  row[0] = flag;
  if (!writeError()) writeAt(&flag, 1, pageOffset(number));
  if (writeError()) {
    dropRow();
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  // 2. Room for the keys: a full disk refuses the row before any tag is touched. A batch sets
  //    room aside for several rows at a time.
  if (batchDepth_ == 0 || batchReserved_ == 0) {
    const std::int32_t rows = batchDepth_ > 0 ? kBatchReserveRows : 1;
    for (auto& index : indexes_) {
      if (!index->reserveForRows(rows)) {
        batchReserved_ = 0;
        dropRow();
        clearWriteError();
        RaiseWriteError(kWriteErrorDiskFull);
      }
    }
    batchReserved_ = rows;
  }
  --batchReserved_;
  // 3. The keys, index file by index file; a refusal or a failed index write undoes the
  //    earlier ones. The row's number goes back for the next append, so no key of it may
  //    stay behind: that key would name the next row.
  auto removeKeys = [&](std::size_t end) {
    for (std::size_t j = end; j-- > 0;) {
      try {
        indexes_[j]->deleteKey(number, row);
      } catch (const DbfError&) {
        // The error under way says what went wrong; a reindex mends the tag.
      }
    }
  };
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    bool accepted = false;
    try {
      accepted = index.insertKey(number, row);
    } catch (const DbfError&) {
      // The index may have taken the key in some of its tags before it stopped. After a
      // write that failed, the rest of the change may have met a block that never reached
      // the file: the failed write is what went wrong.
      const bool writeFailed = index.writeError();
      removeKeys(i + 1);
      dropRow();
      if (!writeFailed) throw;
      clearWriteError();
      RaiseWriteError(kWriteErrorIndexes);
    } catch (...) {
      removeKeys(i + 1);
      dropRow();
      throw;
    }
    if (accepted && !index.writeError()) continue;
    if (!accepted) {
      // A refusing index has undone its own part.
      removeKeys(i);
      dropRow();
      clearWriteError();
      RaiseKeyViolation(index);
    }
    // The index wrote the key to some of its tags before a write failed.
    removeKeys(i + 1);
    dropRow();
    clearWriteError();
    RaiseWriteError(kWriteErrorIndexes);
  }

  // 4. The count, which makes the row part of the table. A batch writes it at its end.
  if (batchDepth_ > 0) {
    batchCommitPending_ = true;
    if (needsLocks() && virtualLocks()) {
      // Until the count covers the row, its lock tells other writers that it is being appended.
      rowLock.keep();
      batchRows_.push_back(number);
    }
    return number;
  }
  const std::uint32_t before = headerCount();
  if (!commitRecordCount()) {
    for (auto& index : indexes_) index->deleteKey(number, row);
    dropRow();
    setHeaderCount(before);
    PagedFile::headerChanged();
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  return number;
}

void DbfFile::lockRecordForEdit(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  if (recNo < 1) throw DbfError(RecordDoesNotExistMessage(recNo));
  if (!lockRecordSlot(recNo, false)) throw DbfError(std::string(kRecordLocked));
  RowLock rowLock(*this, recNo);
  // A row this batch appended: its lock now belongs to the edit, which lets go of it.
  if (auto it = std::find(batchRows_.begin(), batchRows_.end(), recNo); it != batchRows_.end())
    batchRows_.erase(it);
  // An edit always starts from what the row holds on disk now.
  if (!hasRecord(recNo) || readPage(recNo, buffer.data()) < recordSize()) {
    throw DbfError(RecordDoesNotExistMessage(recNo));
  }
  std::copy_n(buffer.begin(), recordSize(), previousRecord_.begin());
  if (lockField_ != nullptr) {
    // Other programs see at once who holds the row.
    stampLockField(buffer);
    writePage(recNo, buffer.data());
    if (writeError()) {
      writePage(recNo, previousRecord_.data());
      clearWriteError();
      RaiseWriteError(kWriteErrorDiskFull);
    }
  }
  rowLock.keep();
}

void DbfFile::writeEditedRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  const std::uint8_t* row = buffer.data();
  const std::uint8_t* previous = previousRecord_.data();
  // Puts indexes [0, end) back to the previous record, the last changed first.
  auto restore = [&](std::size_t end) {
    for (std::size_t j = end; j-- > 0;) indexes_[j]->updateKey(recNo, row, previous);
  };
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    bool accepted = false;
    try {
      accepted = index.updateKey(recNo, previous, row);
    } catch (const DbfError&) {
      if (!index.writeError()) {
        restore(i);
        throw;
      }
      // A write failed part way through the index's own change, which goes back too.
      restore(i + 1);
      RaiseWriteError(kWriteErrorIndexes);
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
  writePage(recNo, row);
  if (writeError()) {
    // Nothing of the edit may stay half done: the indexes and the row go back to the previous
    // record, and the row stays locked for another try or a cancel.
    restore(indexes_.size());
    writePage(recNo, previous);
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  unlockRecordSlot(recNo);
}

void DbfFile::recordMarkedDeleted(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  for (auto& index : indexes_) index->recordDeleted(recNo, buffer.data());
}

void DbfFile::unlockRecord(std::int32_t recNo) {
  unlockRecordSlot(recNo);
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
