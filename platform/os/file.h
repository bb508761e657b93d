// The one file interface of the engine. Every byte that the table, index and memo files read or
// write goes through a `File`, so that the same code runs on a disk file shared with other
// processes, on a file held in memory, and on the failing files of the tests.
//
// Sharing between processes is built from Linux open-file-description locks: they belong to one
// open of the file, so two opens conflict even inside one process, and a file server maps them
// to the byte-range locks of its other clients.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelvane {

// The outcome of a byte-range lock request.
enum class LockResult {
  lrGranted,  // the range is now locked by this file
  lrBusy,     // another open of the file (this process or another) holds a conflicting lock
  lrFailed,   // any other failure (bad range, file not open for it, out of lock memory)
};

// How a file is opened and what it leaves to other opens of the same file.
enum class FileOpenMode {
  fmRead,                // read only; allowed beside any other open
  fmReadWriteShared,     // read and write; refused while another open holds the file exclusively
  fmReadWriteExclusive,  // read and write; refused while any other open writes; others may read
};

// The byte reserved for the sharing rules of `FileOpenMode`. It lies above every record lock
// byte of the paged files (0xEFFFFFFE downwards), so no record lock can ever touch it. Every
// writing open holds a shared lock on it, an exclusive open holds an exclusive lock on it;
// readers leave it alone.
inline constexpr std::int64_t kShareModeLockOffset = 0xF0000000LL;

// The operating system refused to open the file. The message is the platform's text
// "Impossible d'ouvrir le fichier %s"; `sharingConflict` tells a refusal by the sharing rules
// (another open holds the file) from every other reason (missing, access denied...).
// Patient data is for the practice, not for every account of the machine: what the programs
// create is readable and writable by its owner and the owner's group only (the group is how a
// practice shares its folder), whatever a lenient umask would allow. Files that exist keep
// their mode.
inline constexpr unsigned kCreatedFileMode = 0660;
inline constexpr unsigned kCreatedFolderMode = 0770;

class FileOpenError : public std::runtime_error {
 public:
  FileOpenError(const std::string& path, bool sharingConflict, int osError);
  const std::string& path() const { return path_; }
  bool sharingConflict() const { return sharingConflict_; }
  // errno of the failure; 0 for a sharing conflict.
  int osError() const { return osError_; }

 private:
  std::string path_;
  bool sharingConflict_;
  int osError_;
};

// A file of bytes read and written at explicit offsets. Methods report failures by their
// results, never by exceptions: the engine decides what a failed write means.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to `size` bytes at `offset`; the result is the number of bytes read, fewer at the
  // end of the file, 0 at or past the end or when the read fails.
  virtual std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) = 0;
  // Reads like `readAt`, but first waits for every other open that holds an exclusive lock on
  // part of the range to release it, and holds a shared lock on the range while reading, so
  // that a block being rewritten under a real-byte lock is never read half-written. Parts of the
  // range that this file itself holds locked are read without waiting.
  virtual std::int64_t readAtShared(void* buffer, std::int64_t size, std::int64_t offset) {
    return readAt(buffer, size, offset);
  }
  // Writes `size` bytes at `offset`, growing the file as needed. The result is the number of
  // bytes stored: `size` on success, fewer for a short write, 0 when nothing was stored.
  virtual std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) = 0;
  // Current size in bytes (asked of the file system on every call for a disk file).
  virtual std::int64_t size() = 0;
  // Truncates or extends (with zero bytes) the file to `size` bytes; false on failure.
  virtual bool resize(std::int64_t size) = 0;
  // Pushes written data to the disk; false on failure.
  virtual bool flush() = 0;
  // Sets disk space aside for [offset, offset + length) without changing the file's size, so
  // that later writes there cannot fail for want of space. False when the disk has not that
  // much room; true where the system cannot set space aside (the writes may then still fail).
  virtual bool reserve(std::int64_t /*offset*/, std::int64_t /*length*/) { return true; }
  // Takes an exclusive lock on [offset, offset + length) without waiting. On a file opened
  // read-only the lock is a shared one: it still keeps out every writer's lock. Ranges may lie
  // far beyond the end of the file; they block other locks, never reads.
  virtual LockResult lock(std::int64_t offset, std::int64_t length) = 0;
  // Releases a range locked by `lock`; false on failure. Parts of the range this file does
  // not hold are left as they are: one call may release several locks.
  virtual bool unlock(std::int64_t offset, std::int64_t length) = 0;
  // Whether this file holds a lock on any part of [offset, offset + length); true when it
  // cannot tell.
  virtual bool holdsLockWithin(std::int64_t /*offset*/, std::int64_t /*length*/) const {
    return true;
  }
  // Takes a shared lock on [offset, offset + length) without waiting: granted beside other
  // opens' shared locks of the range, busy while one holds it exclusively. On a range this file
  // holds exclusively the lock becomes shared (and `lock` makes it exclusive again when nobody
  // else shares it). Released by `unlock`. A file nobody else can see grants it as `lock` does.
  virtual LockResult lockShared(std::int64_t offset, std::int64_t length) {
    return lock(offset, length);
  }
  // Whether writes are allowed.
  virtual bool writable() const = 0;
  // Holds a shared lock on [offset, offset + length), waiting while another open holds part of
  // it exclusively, until `releaseShared`; parts this file holds locked itself are left as they
  // are. One hold at a time. For a reader that needs what writers change under an exclusive
  // lock of that range to stay as it is for a while. False when the lock cannot be had.
  virtual bool holdShared(std::int64_t /*offset*/, std::int64_t /*length*/) { return true; }
  virtual void releaseShared() {}

  // The same two without waiting, for callers that wait in their own loop (and say so while
  // they do): lrBusy while another open holds part of the range exclusively. `read` receives
  // the bytes read when the result is lrGranted.
  virtual LockResult tryReadAtShared(void* buffer, std::int64_t size, std::int64_t offset,
                                     std::int64_t& read) {
    read = readAtShared(buffer, size, offset);
    return LockResult::lrGranted;
  }
  virtual LockResult tryHoldShared(std::int64_t offset, std::int64_t length) {
    return holdShared(offset, length) ? LockResult::lrGranted : LockResult::lrFailed;
  }
  // A second shared hold, without waiting, on an open of its own: independent of holdShared,
  // and let go by `releaseKept`, which another thread may call (one at a time, never beside
  // a call of tryKeepShared). lrFailed where the file cannot keep one (nobody else can see a
  // memory file: it needs none).
  virtual LockResult tryKeepShared(std::int64_t /*offset*/, std::int64_t /*length*/) {
    return LockResult::lrFailed;
  }
  virtual void releaseKept() {}
  // The process on this computer that holds a lock conflicting with an exclusive one on
  // [offset, offset + length), where the system names it (a classic record lock names its
  // process; an open-file-description lock, or a holder on another computer, names none): its
  // id, or 0.
  virtual int lockHolderProcess(std::int64_t /*offset*/, std::int64_t /*length*/) { return 0; }
};

// The set of byte ranges one file holds locked, kept so that its own reads of those ranges do
// not wait for itself. Adjacent and overlapping ranges merge, as the kernel merges them.
class LockedRanges {
 public:
  void add(std::int64_t offset, std::int64_t length);
  void remove(std::int64_t offset, std::int64_t length);
  // The parts of [offset, offset + length) that the set does not cover, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps(std::int64_t offset,
                                                          std::int64_t length) const;
  bool empty() const { return ranges_.empty(); }

 private:
  std::map<std::int64_t, std::int64_t> ranges_;  // start -> end (exclusive)
};

// The system calls that the disk files of this process have made on their files so far (reads,
// writes, sizes, locks, opens, closes...), for tests and benchmarks that count them.
std::uint64_t DiskFileSystemCalls();

// A file on disk, opened with the sharing rules of its `FileOpenMode`.
class DiskFile : public File {
 public:
  // Opens `path`; with `create` a missing file is created empty (an existing one is kept as it
  // is: truncating is the caller's choice, made once the sharing rules have let it in).
  // Throws FileOpenError.
  DiskFile(const std::string& path, FileOpenMode mode, bool create);
  ~DiskFile() override;

  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override;
  std::int64_t readAtShared(void* buffer, std::int64_t size, std::int64_t offset) override;
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override;
  std::int64_t size() override;
  bool resize(std::int64_t size) override;
  bool flush() override;
  bool reserve(std::int64_t offset, std::int64_t length) override;
  LockResult lock(std::int64_t offset, std::int64_t length) override;
  bool unlock(std::int64_t offset, std::int64_t length) override;
  bool holdsLockWithin(std::int64_t offset, std::int64_t length) const override;
  LockResult lockShared(std::int64_t offset, std::int64_t length) override;
  bool writable() const override { return mode_ != FileOpenMode::fmRead; }
  bool holdShared(std::int64_t offset, std::int64_t length) override;
  void releaseShared() override;
  LockResult tryReadAtShared(void* buffer, std::int64_t size, std::int64_t offset,
                             std::int64_t& read) override;
  LockResult tryHoldShared(std::int64_t offset, std::int64_t length) override;
  LockResult tryKeepShared(std::int64_t offset, std::int64_t length) override;
  void releaseKept() override;
  int lockHolderProcess(std::int64_t offset, std::int64_t length) override;

  const std::string& path() const { return path_; }
  FileOpenMode mode() const { return mode_; }
  // The descriptor, for tests that look at the locks from outside.
  int descriptor() const { return fd_; }

 private:
  int readerDescriptor();

  std::string path_;
  FileOpenMode mode_;
  int fd_ = -1;
  // A second open of the file, read only, that takes the shared locks of `readAtShared`: on the
  // main open such a lock would replace this file's own exclusive locks of the same bytes.
  int readerFd_ = -1;
  LockedRanges locked_;
  std::vector<std::pair<std::int64_t, std::int64_t>> sharedHeld_;  // on readerFd_
  // The open of tryKeepShared, and what it holds (length 0: nothing).
  int keptFd_ = -1;
  std::int64_t keptOffset_ = 0;
  std::int64_t keptLength_ = 0;
  // The room the last reserve set aside: [reservedFrom_, reservedEnd_).
  std::int64_t reservedFrom_ = 0;
  std::int64_t reservedEnd_ = 0;
};

// A file held in memory, for the memory modes of the paged file. Locks always succeed: nobody
// else can see it.
class MemoryFile : public File {
 public:
  MemoryFile() = default;
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override;
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override;
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool resize(std::int64_t size) override;
  bool flush() override { return true; }
  LockResult lock(std::int64_t, std::int64_t) override { return LockResult::lrGranted; }
  bool unlock(std::int64_t, std::int64_t) override { return true; }
  bool writable() const override { return true; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace brelvane
