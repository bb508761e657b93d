// The file base of the engine: a file, or a file held in memory, seen as one header of fixed
// size at a fixed offset followed by numbered pages of equal size. The table file, the index
// files and the memo files all derive from it.
//
// Nothing is cached but the header: every page read and write goes to the file at once, so a
// process sees what another has just written, and in the shared modes a changed header is
// written back at once. Processes sharing a file coordinate through exclusive byte-range locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/os/lock_wait.h"

namespace brelvane {

// The open modes. The mode decides whether the open creates the file, whether records must be
// locked, and what other opens of the file are allowed:
//   pmNone             read;            locks not needed; beside anybody
//   pmMemoryCreate     memory (new);    locks not needed
//   pmMemoryOpen       memory (given);  locks not needed
//   pmExclusiveCreate  read and write, created and truncated; others may read, not write
//   pmExclusiveOpen    read and write;  others may read, not write
//   pmSharedCreate     read and write, created and truncated; needs locks; beside anybody
//                      but an exclusive holder
//   pmSharedOpen       read and write;  needs locks; beside anybody but an exclusive holder
//   pmReadOnly         read;            needs locks; beside anybody
enum PagedFileMode : int {
  pmNone = 0,
  pmMemoryCreate = 1,
  pmMemoryOpen = 2,
  pmExclusiveCreate = 3,
  pmExclusiveOpen = 4,
  pmSharedCreate = 5,
  pmSharedOpen = 6,
  pmReadOnly = 7,
};

// A lock wait that the process's lock-wait observer stopped: the operation fails as on a locked
// record ("Record locked.").
class LockWaitStoppedError : public DbfError {
 public:
  LockWaitStoppedError();
};

// The lock byte of page 0 (the header and append lock); page n's lock byte lies n below it.
inline constexpr std::uint32_t kHeaderLockOffset = 0xEFFFFFFEu;

class PagedFile {
 public:
  PagedFile();
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;
  // Closes the file (writing a dirty header) and releases every lock it held.
  virtual ~PagedFile();

  // --- overridable operations ---

  // If the offset changes: write a dirty header, then take the new offset.
  virtual void changeHeaderOffset(std::int32_t offset);
  // If the size changes: record size and page size := size; recount needed.
  virtual void changeRecordSize(std::int32_t size);
  // If the size changes: write a dirty header, take a zeroed header buffer of the new size,
  // recount needed, and load the header from the file.
  virtual void changeHeaderSize(std::int32_t size);
  // Selects the page addressing rule (true: page 0 is the header's lock slot and page n >= 1
  // follows the header; false: page n lies at n * page size).
  virtual void changeAddressing(bool pageOffsetByHeader);
  // An exclusive byte-range lock of 32-bit offset and length; with `wait` a range held by
  // another open is retried every 10 ms for as long as it takes, or until the process's
  // lock-wait observer stops the wait, which raises DbfError "Record locked.". True when
  // obtained. (Reads of ranges that other opens hold locked wait the same way.)
  virtual bool lockRange(std::uint32_t offset, std::uint32_t length, bool wait);
  // Who holds a lock on [offset, offset + length) that this file waits for, as far as can be
  // learnt: the holder that the system names on this computer, else nobody known. A table
  // with lock stamps knows more.
  virtual LockWaitHolder describeLockHolder(std::int64_t offset, std::int64_t length);
  virtual bool unlockRange(std::uint32_t offset, std::uint32_t length);
  // The same lock shared with other opens' shared locks of the range; with `wait` a range held
  // exclusively by another open is retried every 10 ms. On a range this file holds
  // exclusively it turns the lock into a shared one. True when obtained.
  bool lockRangeShared(std::uint32_t offset, std::uint32_t length, bool wait);
  // Writes a dirty header, closes the stream (releasing its locks), and returns to the mode the
  // owner asked for. Nothing when inactive.
  virtual void closeStream();
  // Opens the file or memory stream in the current mode. Nothing when active.
  // Throws std::runtime_error "Open: file not found: \"%s\"." for a missing file without auto
  // create, and FileOpenError when the system refuses the open.
  virtual void openStream();
  // Reopens a shared or read-only file exclusively until `leaveExclusive`; when another open
  // prevents that, the file stays open in its mode and nothing is raised.
  virtual void enterExclusive();
  virtual void leaveExclusive();
  // Reads one record at `pageOffset(page)`; the result is the number of bytes read, fewer than
  // a record at the end of the file. Bytes of `buffer` beyond those read are left untouched.
  virtual std::int32_t readPage(std::int32_t page, void* buffer);
  // Writes one record at `pageOffset(page)`; a failure sets the write error flag.
  virtual void writePage(std::int32_t page, const void* buffer);
  // Marks the header dirty; a file that needs locks writes it at once.
  virtual void headerChanged();
  // Nothing here; the index file gives it work.
  virtual void flush();

  // --- addressing, blocks and header ---

  // Byte offset of a page (64-bit, so that a damaged page number cannot overflow it).
  std::int64_t pageOffset(std::int32_t page) const;
  void changePageSize(std::int32_t size);
  // Reads up to `size` bytes at `offset`; the result is the number read (0 on failure). In the
  // shared modes of a file with real-byte locks the read waits while another open holds part of
  // the range locked.
  std::int32_t readAt(void* buffer, std::int32_t size, std::int64_t offset);
  // Writes `size` bytes at `offset`; a write that stores fewer bytes sets the write error flag.
  // Raises nothing. A write reaching beyond 2 GB stores nothing and sets the flag.
  void writeAt(const void* buffer, std::int32_t size, std::int64_t offset);
  // One byte at the current stream position (just after the last block read or written); 0
  // when none can be read.
  std::uint8_t readByte();
  void writeByte(std::uint8_t byte);
  // Reads the header (writing a dirty one first); missing bytes read as zeros.
  void loadHeader();
  // Writes the header if dirty.
  void saveHeader();

  // --- records ---

  // Pages held by the file, from its size (live size in the shared modes).
  std::int32_t countRecords();
  // Sets the file length to hold exactly `count` records.
  void resizeToRecords(std::int32_t count);
  // The same even when the file already counts `count` records, so that the bytes of a partial
  // record after them go too.
  void cutToRecords(std::int32_t count);
  // Sets disk space aside for `bytes` beyond the file's present end (`size` when the caller
  // has just asked for it, else asked here), so that the writes that follow cannot run out of
  // room half way. False when the disk has not that much room.
  bool reserveSpace(std::int64_t bytes, std::int64_t size = -1);
  // The file's size as it is now: asked of the system, unless the file's size is held (below)
  // and was asked once since.
  std::int64_t liveSize();
  // While the owner holds the lock that every writer which changes the file's size takes
  // (nested calls only count), the size is asked of the system once, at the first count, and
  // afterwards follows this open's own writes.
  void holdSize();
  void releaseSize();
  // Whether record `recNo` exists (0 <= recNo <= count); asks the disk only about records
  // beyond those it knew of.
  bool hasRecord(std::int32_t recNo);

  // --- locks and exclusivity ---

  // The record lock of a page: its virtual lock byte (kHeaderLockOffset - page) or, without
  // virtual locks, the page's own bytes. Succeeds at once when the file needs no locks.
  bool lockRecordSlot(std::int32_t page, bool wait);
  void unlockRecordSlot(std::int32_t page);
  // For a file with real-byte locks whose writers change any page only while holding the
  // record lock of `page` exclusively: holds that lock shared (waiting for a writer to finish)
  // until the matching `endSharedReads`, and meanwhile reads take no lock of their own, since
  // nothing can be half written. Nested calls only count. Nothing for a file without locks.
  void beginSharedReads(std::int32_t page);
  void endSharedReads();
  // While set, the writers are held off by a lock the owner keeps itself (one they take
  // before the record lock): an outermost beginSharedReads counts as held without a lock of
  // its own. Set and cleared only outside shared reads.
  void setSharedReadsKept(bool kept) {
    sharedReadsKept_ = kept;
    if (!kept && !sharedReadsOwnLock_) sharedReadsHeld_ = false;
  }
  // Whether the lock of the outermost `beginSharedReads` is held: the blocks then cannot
  // change until `endSharedReads`.
  bool sharedReadsHeld() const { return sharedReadsHeld_; }
  // Whether the last refused lock was refused by the system itself (no lock support on the
  // folder, out of lock memory...) rather than held by another open: retrying elsewhere is
  // then pointless.
  bool lastLockFailed() const { return lastLockFailed_; }
  // Throws DbfError "Exclusive access is required for this operation." unless the file is held
  // without locks (exclusive or memory mode).
  void requireExclusive() const;

  // --- write error ---

  bool writeError() const { return writeError_; }
  void clearWriteError() { writeError_ = false; }
  // Writes that failed since the file was made, clearing or not: whether one failed between
  // two moments.
  std::uint32_t writeFailures() const { return writeFailures_; }

  // --- owner's settings ---

  // Deletes the file by name; nothing while active.
  void removeFile();
  // Take effect only while inactive. A memory mode uses the given stream (not owned); without
  // one it creates its own empty one.
  void assignFileName(const std::string& name);
  void assignStream(File* stream);
  // Replaces the system that the file is opened, looked for and deleted through, that clocks
  // and sleeps come from (tests hand out failing files); null restores `Env::System()`. Files
  // take effect at the next open.
  void setEnv(std::shared_ptr<Env> env);
  Env& env() const { return *env_; }
  // The same, for the files that go with this one (a table's memo and index files).
  const std::shared_ptr<Env>& sharedEnv() const { return env_; }

  PagedFileMode mode() const { return mode_; }
  // Takes effect only while inactive.
  void setMode(PagedFileMode mode);
  bool autoCreate() const { return autoCreate_; }
  void setAutoCreate(bool autoCreate) { autoCreate_ = autoCreate; }
  bool virtualLocks() const { return virtualLocks_; }
  void setVirtualLocks(bool virtualLocks) { virtualLocks_ = virtualLocks; }
  bool pageOffsetByHeader() const { return pageOffsetByHeader_; }

  const std::string& fileName() const { return fileName_; }
  bool active() const { return active_; }
  bool needsLocks() const { return needsLocks_; }
  bool inExclusivePeriod() const { return exclusiveReturnMode_ != pmNone; }
  std::int32_t headerOffset() const { return headerOffset_; }
  std::int32_t headerSize() const { return static_cast<std::int32_t>(header_.size()); }
  std::int32_t recordSize() const { return recordSize_; }
  std::int32_t pageSize() const { return pageSize_; }
  std::int32_t pagesPerRecord() const { return pagesPerRecord_; }
  // The header as last read or changed; headerSize() bytes. Call headerChanged() after
  // changing it.
  std::uint8_t* header() { return header_.data(); }
  const std::uint8_t* header() const { return header_.data(); }
  // The open stream, or nullptr while inactive.
  File* stream() const { return stream_; }

 protected:
  // File::tryKeepShared, waiting as a read does while another open holds part of the range
  // exclusively.
  LockResult keepShared(std::uint32_t offset, std::uint32_t length);
  // The wait loop for a lock on [offset, offset + length), which names this file.
  LockWaiter lockWaiter(std::int64_t offset, std::int64_t length, int retryMs);
  // One exclusive or shared lock request, waiting through lockWaiter when `wait` is set.
  bool takeLock(std::uint32_t offset, std::uint32_t length, bool wait, bool shared);
  bool isMemoryMode() const { return mode_ == pmMemoryCreate || mode_ == pmMemoryOpen; }
  bool isCreateMode() const {
    return mode_ == pmMemoryCreate || mode_ == pmExclusiveCreate || mode_ == pmSharedCreate;
  }
  // The cached size grows to `end` when a read or write reaches beyond it.
  void noteReach(std::int64_t end);
  // For derived files whose own checks refuse a write.
  void setWriteError() {
    writeError_ = true;
    ++writeFailures_;
  }

 private:
  void updatePagesPerRecord();
  void recordCountFromSize();

  File* stream_ = nullptr;             // the open stream
  std::unique_ptr<File> ownedStream_;  // owned unless a memory stream was assigned
  File* assignedStream_ = nullptr;     // the owner's memory stream
  std::shared_ptr<Env> env_ = Env::System();
  std::int32_t headerOffset_ = 0;
  std::int32_t recordSize_ = 0;
  std::int32_t pageSize_ = 0;
  std::int32_t recordCount_ = 0;
  std::int32_t pagesPerRecord_ = 0;
  std::int64_t cachedFileSize_ = 0;
  std::int32_t presenceCount_ = 0;
  std::vector<std::uint8_t> header_;
  std::int64_t position_ = 0;  // stream position after the last block access
  bool active_ = false;
  bool recountNeeded_ = true;
  bool headerDirty_ = false;
  bool pageOffsetByHeader_ = true;
  PagedFileMode mode_ = pmReadOnly;
  PagedFileMode exclusiveReturnMode_ = pmNone;
  PagedFileMode requestedMode_ = pmReadOnly;
  bool autoCreate_ = false;
  bool needsLocks_ = false;
  bool virtualLocks_ = true;
  std::string fileName_;
  bool writeError_ = false;
  std::uint32_t writeFailures_ = 0;
  bool lastLockFailed_ = false;
  int sharedReadDepth_ = 0;
  bool sharedReadsHeld_ = false;
  bool sharedReadsKept_ = false;
  bool sharedReadsOwnLock_ = false;  // the outermost beginSharedReads took a lock of its own
  int sizeHeldDepth_ = 0;
  bool sizeFresh_ = false;  // asked of the system since the size was held
};

}  // namespace brelvane
