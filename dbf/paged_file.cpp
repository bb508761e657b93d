/*
 * Presents a stream, on disk or in memory, as one header followed by pages of equal size.
 * openStream picks the stream and derives from the mode whether locks are needed; page numbers
 * become offsets, and page and header traffic ends in readAt or writeAt. The page count is
 * computed lazily from a cached file size whenever recountNeeded_ is set. Waiting follows one
 * pattern: one attempt, then a LockWaiter loop that throws LockWaitStoppedError when it is
 * stopped. Failed writes do not throw, so a caller has to look at the write error flag.
 */
#include "dbf/paged_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "platform/os/lock_wait.h"

namespace brelvane {

namespace {

// Files of the engine keep 32-bit signed offsets: nothing is ever written at or past 2 GB.
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();

constexpr int kLockRetryMs = 10;
// The pace of blocked reads and shared holds (readAt, beginSharedReads, keepShared); takeLock
// polls at the slower pace above.
constexpr int kReadRetryMs = 1;

[[noreturn]] void RaiseWaitStopped() {
  throw LockWaitStoppedError();
}

// Whether the wait about to begin is one of the steps that undo an operation whose wait was
// stopped: they meet the same held lock at once, and give up with it rather than ask again.
bool UndoingStoppedWait() {
  // Non-null only while a catch handler is running, at whatever call depth, which is how cleanup
  // called from a handler is told from an ordinary call.
  const std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    // An exception_ptr gives up its type only by being thrown again. Both handlers swallow the
    // copy here, so the caller's own handling goes on undisturbed.
    std::rethrow_exception(current);
  } catch (const LockWaitStoppedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// pmNone and pmReadOnly both fall to the default and open alike; they differ only in needsLocks_.
// The memory modes do not get here, since openStream serves them first.
FileOpenMode fileOpenModeOf(PagedFileMode mode) {
  switch (mode) {
    case pmExclusiveCreate:
    case pmExclusiveOpen:
      return FileOpenMode::fmReadWriteExclusive;
    case pmSharedCreate:
    case pmSharedOpen:
      return FileOpenMode::fmReadWriteShared;
    default:
      return FileOpenMode::fmRead;
  }
}

std::int32_t clampToInt32(std::int64_t value) {
  if (value < 0) return 0;
  if (value > kMaxFileSize) return static_cast<std::int32_t>(kMaxFileSize);
  return static_cast<std::int32_t>(value);
}

}  // namespace

LockWaitStoppedError::LockWaitStoppedError() : DbfError(std::string(kRecordLocked)) {}

PagedFile::PagedFile() = default;

PagedFile::~PagedFile() {
  // Derived files close themselves first; this closes what is left without their overrides.
  PagedFile::closeStream();
}

// --- overridable operations ---

void PagedFile::changeHeaderOffset(std::int32_t offset) {
  if (offset == headerOffset_) return;
  if (offset < 0) throw std::invalid_argument("negative header offset");
  // Must come before the assignment: saveHeader writes at headerOffset_, so a pending header would
  // otherwise land at the new place.
  saveHeader();
  headerOffset_ = offset;
  recountNeeded_ = true;
}

void PagedFile::changeRecordSize(std::int32_t size) {
  if (size == recordSize_) return;
  if (size < 0) throw std::invalid_argument("negative record size");
  recordSize_ = size;
  // The page size follows the record size, so a caller that wants smaller pages must call
  // changePageSize after this, not before.
  pageSize_ = size;
  recountNeeded_ = true;
  updatePagesPerRecord();
}

void PagedFile::changeHeaderSize(std::int32_t size) {
  if (size == headerSize()) return;
  if (size < 0) throw std::invalid_argument("negative header size");
  // The assign below wipes the buffer. Were the dirty flag still set, loadHeader would then write
  // those zeros over the header in the file.
  saveHeader();
  header_.assign(static_cast<std::size_t>(size), 0);
  recountNeeded_ = true;
  loadHeader();
}

void PagedFile::changeAddressing(bool pageOffsetByHeader) {
  if (pageOffsetByHeader == pageOffsetByHeader_) return;
  pageOffsetByHeader_ = pageOffsetByHeader;
  recountNeeded_ = true;
}

bool PagedFile::lockRange(std::uint32_t offset, std::uint32_t length, bool wait) {
  return takeLock(offset, length, wait, false);
}

bool PagedFile::lockRangeShared(std::uint32_t offset, std::uint32_t length, bool wait) {
  return takeLock(offset, length, wait, true);
}

bool PagedFile::takeLock(std::uint32_t offset, std::uint32_t length, bool wait, bool shared) {
  lastLockFailed_ = false;
  if (!active_ || length == 0) {
    // A request that cannot be made counts as refused outright, not as held by another, so that
    // callers do not retry it.
    lastLockFailed_ = true;
    return false;
  }
  auto attempt = [&] {
    return shared ? stream_->lockShared(offset, length) : stream_->lock(offset, length);
  };
  LockResult result = attempt();
  if (result == LockResult::lrGranted) return true;
  lastLockFailed_ = result != LockResult::lrBusy;
  if (result != LockResult::lrBusy || !wait) return false;
  if (UndoingStoppedWait()) RaiseWaitStopped();
  LockWaiter waiter = lockWaiter(offset, length, kLockRetryMs);
  // There is no limit on the number of tries: the loop ends with a grant, with a failure other
  // than lrBusy, or with the exception.
  for (;;) {
    if (!waiter.keepWaiting()) RaiseWaitStopped();
    result = attempt();
    if (result == LockResult::lrGranted) return true;
    lastLockFailed_ = result != LockResult::lrBusy;
    if (result != LockResult::lrBusy) return false;
  }
}

LockWaitHolder PagedFile::describeLockHolder(std::int64_t offset, std::int64_t length) {
  LockWaitHolder holder;
  if (!active_) return holder;
  // A holder that the system names runs on this computer.
  holder.processId = stream_->lockHolderProcess(offset, length);
  if (holder.processId > 0) {
    holder.host = env_->hostName();
    holder.program = ProcessName(holder.processId);
  }
  return holder;
}

// The waiter's callback keeps `this`, so a waiter must not outlive the file. It goes through the
// virtual describeLockHolder, so an override's knowledge of the holder is used.
LockWaiter PagedFile::lockWaiter(std::int64_t offset, std::int64_t length, int retryMs) {
  return LockWaiter(*env_, fileName_, retryMs,
                    [this, offset, length] { return describeLockHolder(offset, length); });
}

bool PagedFile::unlockRange(std::uint32_t offset, std::uint32_t length) {
  if (!active_ || length == 0) return false;
  return stream_->unlock(offset, length);
}

void PagedFile::closeStream() {
  if (!active_) return;
  // Has to run while the file is still active, because saveHeader and writeAt both refuse an
  // inactive one.
  saveHeader();
  if (!isMemoryMode()) ownedStream_.reset();  // closing the file releases all its locks
  stream_ = nullptr;
  // Undoes a switch to a create mode made by auto create. A missing file asked for as pmSharedOpen
  // runs as pmSharedCreate; back at pmSharedOpen, the next open does not truncate what was
  // written.
  mode_ = requestedMode_;
  active_ = false;
  needsLocks_ = false;
  presenceCount_ = 0;
  position_ = 0;
  sharedReadDepth_ = 0;
  sharedReadsHeld_ = false;
  sharedReadsOwnLock_ = false;
  sharedReadsKept_ = false;
  // The locks that held the size went with the stream.
  sizeHeldDepth_ = 0;
  sizeFresh_ = false;
}

void PagedFile::openStream() {
  if (active_) return;
  requestedMode_ = mode_;
  if (isMemoryMode()) {
    if (assignedStream_ != nullptr) {
      ownedStream_.reset();
      stream_ = assignedStream_;
    } else {
      ownedStream_ = std::make_unique<MemoryFile>();
      stream_ = ownedStream_.get();
      mode_ = pmMemoryCreate;
    }
  } else {
    bool exists = env_->fileExists(fileName_);
    if (!exists && autoCreate_) {
      if (mode_ == pmExclusiveOpen) mode_ = pmExclusiveCreate;
      // With auto create even a missing pmReadOnly file becomes pmSharedCreate, and is thus open
      // for writing until it is closed.
      if (mode_ == pmSharedOpen || mode_ == pmReadOnly) mode_ = pmSharedCreate;
    }
    if (!exists && !isCreateMode()) {
      mode_ = requestedMode_;
      throw std::runtime_error("Open: file not found: \"" + fileName_ + "\".");
    }
    try {
      std::unique_ptr<File> file = env_->openFile(fileName_, fileOpenModeOf(mode_), isCreateMode());
      if (!file) throw FileOpenError(fileName_, false, 0);
      ownedStream_ = std::move(file);
    } catch (...) {
      // A failed open leaves the file inactive and in the mode asked for, so the same call can be
      // tried again.
      mode_ = requestedMode_;
      throw;
    }
    stream_ = ownedStream_.get();
    // Truncating comes after the sharing rules let the open in, so a refused create never
    // empties a file that somebody else holds.
    if (isCreateMode() && !stream_->resize(0)) setWriteError();
  }
  cachedFileSize_ = stream_->size();
  needsLocks_ = mode_ == pmSharedCreate || mode_ == pmSharedOpen || mode_ == pmReadOnly;
  recountNeeded_ = true;
  position_ = 0;
  active_ = true;
}

// The sharing of an open stream is changed by closing and reopening it, so locks and shared reads
// held before are gone afterwards, in the fallback too. After the call, inExclusivePeriod() tells
// whether exclusivity was obtained.
void PagedFile::enterExclusive() {
  if (exclusiveReturnMode_ != pmNone || !needsLocks_) return;
  // A shared-create file returns as shared-open, so it is never truncated again.
  exclusiveReturnMode_ = mode_ == pmReadOnly ? pmReadOnly : pmSharedOpen;
  closeStream();
  mode_ = pmExclusiveOpen;
  try {
    openStream();
  } catch (const FileOpenError&) {
    // Somebody else holds the file: go on without exclusivity.
    leaveExclusive();
  }
}

void PagedFile::leaveExclusive() {
  if (exclusiveReturnMode_ == pmNone) return;
  // Before the mode is set, since closeStream puts requestedMode_ into mode_. When called from the
  // fallback of enterExclusive nothing is open and this returns at once.
  closeStream();
  mode_ = exclusiveReturnMode_;
  exclusiveReturnMode_ = pmNone;
  openStream();
}

std::int32_t PagedFile::readPage(std::int32_t page, void* buffer) {
  return readAt(buffer, recordSize_, pageOffset(page));
}

void PagedFile::writePage(std::int32_t page, const void* buffer) {
  writeAt(buffer, recordSize_, pageOffset(page));
}

void PagedFile::headerChanged() {
  headerDirty_ = true;
  // Other processes read the header from the file, so it cannot wait. Without locks it stays dirty
  // until a save, a load or the close.
  if (needsLocks_) saveHeader();
}

void PagedFile::flush() {}

// --- addressing, blocks and header ---

std::int64_t PagedFile::pageOffset(std::int32_t page) const {
  // With header offset 0, header size 512 and page size 100, page 3 lies at 512 + 2 * 100 = 712;
  // by the other rule it lies at 300. There a negative page gives a negative offset, which readAt
  // and writeAt refuse.
  if (pageOffsetByHeader_) {
    if (page <= 0) return 0;
    return std::int64_t{headerOffset_} + headerSize() + std::int64_t{page - 1} * pageSize_;
  }
  return std::int64_t{page} * pageSize_;
}

// The record size stays, so readPage and writePage still move a whole record while page numbers
// step by the smaller page: record 1024 with page 512 gives pagesPerRecord_ 2.
void PagedFile::changePageSize(std::int32_t size) {
  if (size == pageSize_) return;
  if (size < 0) throw std::invalid_argument("negative page size");
  pageSize_ = size;
  recountNeeded_ = true;
  updatePagesPerRecord();
}

std::int32_t PagedFile::readAt(void* buffer, std::int32_t size, std::int64_t offset) {
  if (!active_ || size <= 0 || offset < 0) return 0;
  // Another process may be rewriting blocks under real-byte locks; wait for it rather than
  // read a block half old and half new. Virtual locks lie beyond the data and never block.
  std::int64_t n = 0;
  // Only real-byte locks can cover the data being read, and under a held shared lock no writer can
  // be half way; in the other cases a plain read is enough.
  if (needsLocks_ && !virtualLocks_ && !sharedReadsHeld_) {
    if (stream_->tryReadAtShared(buffer, size, offset, n) == LockResult::lrBusy) {
      if (UndoingStoppedWait()) RaiseWaitStopped();
      LockWaiter waiter = lockWaiter(offset, size, kReadRetryMs);
      do {
        if (!waiter.keepWaiting()) RaiseWaitStopped();
      } while (stream_->tryReadAtShared(buffer, size, offset, n) == LockResult::lrBusy);
    }
  } else {
    n = stream_->readAt(buffer, size, offset);
  }
  if (n < 0) n = 0;
  position_ = offset + n;
  return static_cast<std::int32_t>(n);
}

void PagedFile::writeAt(const void* buffer, std::int32_t size, std::int64_t offset) {
  if (size <= 0) return;
  // The limit is 2147483647, so 10 bytes at 2147483640 would end at 2147483650 and are refused
  // whole, not cut.
  if (!active_ || offset < 0 || offset + size > kMaxFileSize) {
    setWriteError();
    return;
  }
  if (offset > cachedFileSize_) {
    cachedFileSize_ = offset;
    recountNeeded_ = true;
  }
  std::int64_t n = stream_->writeAt(buffer, size, offset);
  if (n < 0) n = 0;
  // A short write loses data just as surely as one that stores nothing.
  if (n < size) setWriteError();
  position_ = offset + n;
  noteReach(position_);
}

std::uint8_t PagedFile::readByte() {
  std::uint8_t byte = 0;
  readAt(&byte, 1, position_);
  return byte;
}

void PagedFile::writeByte(std::uint8_t byte) {
  writeAt(&byte, 1, position_);
}

void PagedFile::loadHeader() {
  if (headerDirty_) saveHeader();
  if (header_.empty()) return;
  // A file shorter than its header reads short: what the read does not give reads as zeros.
  std::int32_t got = active_ ? readAt(header_.data(), headerSize(), headerOffset_) : 0;
  std::fill(header_.begin() + got, header_.end(), std::uint8_t{0});
}

void PagedFile::saveHeader() {
  // While inactive the flag stays set, so a header marked as changed before the open is still due
  // for writing afterwards.
  if (!headerDirty_ || !active_) return;
  if (!header_.empty()) writeAt(header_.data(), headerSize(), headerOffset_);
  headerDirty_ = false;
}

void PagedFile::noteReach(std::int64_t end) {
  if (end > cachedFileSize_) {
    cachedFileSize_ = end;
    recountNeeded_ = true;
  }
}

// --- records ---

void PagedFile::updatePagesPerRecord() {
  pagesPerRecord_ = pageSize_ > 0 ? recordSize_ / pageSize_ : 0;
}

void PagedFile::recordCountFromSize() {
  std::int64_t count = 0;
  if (active_ && pageSize_ > 0) {
    std::int64_t data = pageOffsetByHeader_
                            ? cachedFileSize_ - headerSize() - std::int64_t{headerOffset_}
                            : cachedFileSize_;
    // A partial page at the end is not counted. A 100-byte file with a 512-byte header at offset 0
    // gives -412 here, which the clamp below turns into 0 pages.
    count = data / pageSize_;
  }
  recordCount_ = clampToInt32(count);
  recountNeeded_ = false;
}

std::int64_t PagedFile::liveSize() {
  if (!active_) return 0;
  // Without locks the cached size is enough, as it follows this open's own writes. With them
  // others may have grown or cut the file, so the system is asked unless a hold has already done
  // so.
  if (needsLocks_ && !(sizeHeldDepth_ > 0 && sizeFresh_)) {
    std::int64_t size = stream_->size();
    if (size != cachedFileSize_) {
      cachedFileSize_ = size;
      recountNeeded_ = true;
    }
    // Set only under a hold; outside one the next call must ask again.
    sizeFresh_ = sizeHeldDepth_ > 0;
  }
  return cachedFileSize_;
}

void PagedFile::holdSize() {
  if (sizeHeldDepth_++ == 0) sizeFresh_ = false;
}

void PagedFile::releaseSize() {
  if (sizeHeldDepth_ > 0 && --sizeHeldDepth_ == 0) sizeFresh_ = false;
}

std::int32_t PagedFile::countRecords() {
  if (!active_) return 0;
  // Called for its side effect: a size changed by another process refreshes the cache and sets
  // recountNeeded_.
  liveSize();
  if (recountNeeded_) recordCountFromSize();
  return recordCount_;
}

bool PagedFile::reserveSpace(std::int64_t bytes, std::int64_t size) {
  if (!active() || isMemoryMode() || bytes <= 0) return true;
  return stream_->reserve(size >= 0 ? size : stream_->size(), bytes);
}

void PagedFile::resizeToRecords(std::int32_t count) {
  // A file of 3 records and 40 stray bytes counts 3, so asking for 3 leaves those bytes;
  // cutToRecords removes them.
  if (!active_ || count == countRecords()) return;
  cutToRecords(count);
}

void PagedFile::cutToRecords(std::int32_t count) {
  if (!active_) return;
  if (count < 0) {
    setWriteError();
    return;
  }
  std::int64_t size = std::int64_t{count} * pageSize_;
  if (pageOffsetByHeader_) size += std::int64_t{headerOffset_} + headerSize();
  if (size > kMaxFileSize || !stream_->resize(size)) {
    setWriteError();
    // After a failed resize the length is not known, so it is asked for instead of assumed.
    cachedFileSize_ = stream_->size();
    recountNeeded_ = true;
    return;
  }
  cachedFileSize_ = size;
  recordCount_ = count;
  recountNeeded_ = false;
}

bool PagedFile::hasRecord(std::int32_t recNo) {
  // With 10 records known and 2 appended by this open, record 12 is found from the cached size
  // alone; record 13 makes countRecords ask the system.
  if (needsLocks_ && recNo > presenceCount_ && active_) {
    // What this open wrote itself (an appended row) it knows of without asking the disk.
    if (recountNeeded_) recordCountFromSize();
    if (recNo <= recordCount_) presenceCount_ = recordCount_;
  }
  if (!needsLocks_ || recNo > presenceCount_) presenceCount_ = countRecords();
  return recNo >= 0 && recNo <= presenceCount_;
}

// --- locks and exclusivity ---

bool PagedFile::lockRecordSlot(std::int32_t page, bool wait) {
  if (!needsLocks_) return true;
  if (page < 0) return false;
  // Lock bytes run downwards, so page 3 is locked at 0xEFFFFFFB.
  if (virtualLocks_)
    return lockRange(kHeaderLockOffset - static_cast<std::uint32_t>(page), 1, wait);
  std::int64_t offset = pageOffset(page);
  // Real bytes only exist below 2 GB; a page number beyond that names nothing to lock.
  if (recordSize_ <= 0 || offset + recordSize_ > kMaxFileSize) return false;
  return lockRange(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(recordSize_),
                   wait);
}

void PagedFile::beginSharedReads(std::int32_t page) {
  if (sharedReadDepth_ > 0 || !active_ || !needsLocks_ || virtualLocks_) {
    ++sharedReadDepth_;
    return;
  }
  // Stays false when the owner's lock covers the reads, so that endSharedReads does not release a
  // lock it did not take.
  sharedReadsOwnLock_ = false;
  if (sharedReadsKept_) {
    sharedReadsHeld_ = true;
    ++sharedReadDepth_;
    return;
  }
  const std::int64_t offset = pageOffset(page);
  if (page >= 0 && recordSize_ > 0 && offset + recordSize_ <= kMaxFileSize) {
    // Without the lock every read keeps taking its own.
    LockResult result = stream_->tryHoldShared(offset, recordSize_);
    if (result == LockResult::lrBusy) {
      if (UndoingStoppedWait()) RaiseWaitStopped();
      LockWaiter waiter = lockWaiter(offset, recordSize_, kReadRetryMs);
      do {
        // Nothing is held yet: a stopped wait leaves the file as it was.
        if (!waiter.keepWaiting()) RaiseWaitStopped();
        result = stream_->tryHoldShared(offset, recordSize_);
      } while (result == LockResult::lrBusy);
    }
    sharedReadsHeld_ = result == LockResult::lrGranted;
    sharedReadsOwnLock_ = sharedReadsHeld_;
  }
  // Counted last: if a stopped wait throws, the depth is unchanged and the caller must not call
  // endSharedReads.
  ++sharedReadDepth_;
}

LockResult PagedFile::keepShared(std::uint32_t offset, std::uint32_t length) {
  if (!active_) return LockResult::lrFailed;
  LockResult result = stream_->tryKeepShared(offset, length);
  // Only lrBusy is waited out; a failure is returned, not thrown, so the caller has to check the
  // result.
  if (result != LockResult::lrBusy) return result;
  if (UndoingStoppedWait()) RaiseWaitStopped();
  LockWaiter waiter = lockWaiter(offset, length, kReadRetryMs);
  do {
    if (!waiter.keepWaiting()) RaiseWaitStopped();
    result = stream_->tryKeepShared(offset, length);
  } while (result == LockResult::lrBusy);
  return result;
}

void PagedFile::endSharedReads() {
  // Unmatched calls are ignored, including one that comes after closeStream has set the depth to
  // zero.
  if (sharedReadDepth_ <= 0 || --sharedReadDepth_ > 0) return;
  if (sharedReadsOwnLock_ && stream_) stream_->releaseShared();
  sharedReadsHeld_ = false;
  sharedReadsOwnLock_ = false;
}

void PagedFile::unlockRecordSlot(std::int32_t page) {
  if (!needsLocks_ || page < 0) return;
  // Computes the same range as lockRecordSlot, so the lock kind, addressing and sizes must not
  // change between the two calls, or another range is unlocked.
  if (virtualLocks_) {
    unlockRange(kHeaderLockOffset - static_cast<std::uint32_t>(page), 1);
    return;
  }
  std::int64_t offset = pageOffset(page);
  if (recordSize_ <= 0 || offset + recordSize_ > kMaxFileSize) return;
  unlockRange(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(recordSize_));
}

void PagedFile::requireExclusive() const {
  if (needsLocks_) throw DbfError("Exclusive access is required for this operation.");
}

// --- owner's settings ---

void PagedFile::removeFile() {
  if (!active_) env_->deleteFile(fileName_);
}

void PagedFile::assignFileName(const std::string& name) {
  if (!active_) fileName_ = name;
}

// The stream is not owned and must outlive the open: closeStream may still write the header
// through it.
void PagedFile::assignStream(File* stream) {
  if (!active_) assignedStream_ = stream;
}

void PagedFile::setEnv(std::shared_ptr<Env> env) {
  // env_ is dereferenced without a check throughout, so it must never become null.
  env_ = env ? std::move(env) : Env::System();
}

void PagedFile::setMode(PagedFileMode mode) {
  if (!active_) mode_ = mode;
}

}  // namespace brelvane
