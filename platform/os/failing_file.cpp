/*
 * Makes chosen writes fail while the others reach the wrapped file. One class picks them by
 * counting attempts, the other by comparing them with a size limit; both report a failure through
 * the return value.
 */
#include "platform/os/failing_file.h"

#include <algorithm>

namespace brelvane {

FailingWriteFile::FailingWriteFile(std::unique_ptr<File> inner, int failingWrite, WriteFault fault,
                                   bool sticky, bool countResize)
    : ForwardingFile(std::move(inner)),
      failingWrite_(failingWrite),
      fault_(fault),
      sticky_(sticky),
      countResize_(countResize) {}

bool FailingWriteFile::failsNow() {
  // Every call counts as an attempt, so it must run once per write.
  ++writes_;
  return writes_ == failingWrite_ || (sticky_ && writes_ > failingWrite_);
}

std::int64_t FailingWriteFile::writeAt(const void* buffer, std::int64_t size, std::int64_t offset) {
  if (!failsNow()) return inner_->writeAt(buffer, size, offset);
  if (fault_ == WriteFault::wfNothingStored || size < 2) return 0;
  // A failing write of 5 bytes stores 2.
  return inner_->writeAt(buffer, size / 2, offset);
}

bool FailingWriteFile::resize(std::int64_t size) {
  // The order matters: without `countResize_` the counter stays untouched.
  if (countResize_ && failsNow()) return false;
  return inner_->resize(size);
}

FullDiskFile::FullDiskFile(std::unique_ptr<File> inner, std::int64_t capacity)
    : ForwardingFile(std::move(inner)), capacity_(capacity) {}

std::int64_t FullDiskFile::writeAt(const void* buffer, std::int64_t size, std::int64_t offset) {
  if (size <= 0 || offset < 0) return 0;
  // Space already allocated to the file can always be rewritten.
  std::int64_t limit = std::max(capacity_, inner_->size());
  if (offset >= limit) return 0;
  // With a limit of 100, writing 30 bytes at 90 stores 10.
  return inner_->writeAt(buffer, std::min(size, limit - offset), offset);
}

bool FullDiskFile::resize(std::int64_t size) {
  if (size > std::max(capacity_, inner_->size())) return false;
  return inner_->resize(size);
}

}  // namespace brelvane
