// Who holds a lock of the table that this process waits for, from the lock stamps other
// programs and ours leave in the "_DBASELOCK" field.
#include <algorithm>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dbf_file.h"

namespace brelvane {

namespace {

constexpr std::int64_t kRecordCountAt = 4;
// Rows beyond the count looked at for an appender's stamp (a damaged count may name millions).
constexpr std::int32_t kStampedRowsLooked = 64;

}  // namespace

std::optional<LockWaitHolder> DbfFile::readLockStamp(std::int32_t recNo) {
  if (lockField_ == nullptr || lockField_->size() < 8 || recNo < 1) return std::nullopt;
  const std::int32_t length = lockField_->size();
  std::vector<std::uint8_t> stamp(static_cast<std::size_t>(length));
  const std::int64_t at = pageOffset(recNo) + lockField_->offset();
  if (lockField_->offset() + length > recordSize() || readAt(stamp.data(), length, at) != length) {
    return std::nullopt;
  }
  LocalDateTime since;
  since.hour = stamp[2];
  since.minute = stamp[3];
  since.second = stamp[4];
  since.year = stamp[5] + 1900;
  since.month = stamp[6];
  since.day = stamp[7];
  // A row never stamped holds blanks or zeros there.
  if (since.month < 1 || since.month > 12 || since.day < 1 || since.day > 31 || since.hour > 23 ||
      since.minute > 59 || since.second > 60) {
    return std::nullopt;
  }
  LockWaitHolder holder;
  holder.since = since;
  std::string host(stamp.begin() + 8, stamp.end());
  while (!host.empty() && (host.back() == ' ' || host.back() == '\0')) host.pop_back();
  holder.host = host;
  return holder;
}

LockWaitHolder DbfFile::describeLockHolder(std::int64_t offset, std::int64_t length) {
  if (lockField_ != nullptr && length == 1 && offset <= kHeaderLockOffset &&
      offset > kHeaderLockOffset - 0x7FFFFFFF) {
    const auto recNo = static_cast<std::int32_t>(kHeaderLockOffset - offset);
    std::optional<LockWaitHolder> stamped;
    if (recNo > 0) {
      stamped = readLockStamp(recNo);
    } else {
      // The count as the file has it now, not as this open last read it.
      std::uint8_t count[4] = {};
      if (readAt(count, 4, kRecordCountAt) == 4) {
        const auto counted =
            static_cast<std::int32_t>(std::min<std::uint32_t>(GetLe32(count), 0x7FFFFFFF));
        const std::int32_t held = countRecords();
        for (std::int32_t r = held; r > counted && r > held - kStampedRowsLooked && !stamped; --r)
          stamped = readLockStamp(r);
      }
    }
    if (stamped && !stamped->host.empty()) return *stamped;
    if (stamped) {
      LockWaitHolder holder = PagedFile::describeLockHolder(offset, length);
      holder.since = stamped->since;
      return holder;
    }
  }
  return PagedFile::describeLockHolder(offset, length);
}

}  // namespace brelvane
