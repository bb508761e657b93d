/*
 * Reads, writes, sizes and locks byte ranges of one file, either on disk through Linux system
 * calls or in a memory vector. A disk file may use up to three descriptors: the main one for data
 * and its own locks, a lazily opened reader for shared locks around reads and holds, and another
 * for the kept shared lock. The set of ranges locked through the main descriptor links them:
 * shared requests first subtract it, so the file does not wait for itself. That set changes only
 * after the kernel has granted or released a lock. Failures after opening come back as results,
 * with errno read at once to tell a busy range from other refusals.
 */
#include "platform/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

namespace brelvane {

namespace {

// Relaxed ordering is enough: the counter is a plain tally, and no other data is published through
// it.
std::atomic<std::uint64_t> gSystemCalls{0};

// Called inside the retry loops, so an attempt repeated after EINTR counts again. The scan of
// /proc is not counted.
void CountSystemCall() {
  gSystemCalls.fetch_add(1, std::memory_order_relaxed);
}

// Largest file offset the engine ever asks for; keeps `offset + length` from overflowing.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max() / 4;

// Both values stay at or below a quarter of the 64-bit maximum, so their sum is at most half of
// it. A zero length passes here; callers turn it away themselves, because fcntl reads a length of
// 0 as "up to the end of the file, however far it grows".
bool validRange(std::int64_t offset, std::int64_t length) {
  return offset >= 0 && length >= 0 && offset <= kMaxOffset && length <= kMaxOffset;
}

// One open-file-description lock request. `wait` blocks until it can be had.
int ofdLock(int fd, short type, std::int64_t offset, std::int64_t length, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  int rc;
  // A signal can interrupt a waiting request, which is then simply made again. Any other failure
  // leaves the loop with errno untouched, and callers read it straight after the return.
  do {
    CountSystemCall();
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// POSIX allows either code for a lock refused because of a conflicting one, so both count as busy.
bool isBusy(int error) {
  return error == EAGAIN || error == EACCES;
}

// The process of this computer whose open of the file (device, inode) holds a write lock that
// overlaps [start, end]: the system lists every open's locks beside its descriptors. 0 when
// none is found (a holder on another computer, or one whose descriptors this process may not
// read). Processes other than this one come first: a lock of our own is found last.
int findOfdLockHolder(dev_t device, ino_t inode, std::int64_t start, std::int64_t end) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const int self = static_cast<int>(::getpid());
  // A match in this process is only remembered here while the scan goes on; it is the answer only
  // if no other process matches.
  int own = 0;
  int found = 0;
  char wanted[64];
  // Builds the device and inode as the lock lines print them: major and minor in hexadecimal with
  // at least two digits, inode in decimal. Major 254, minor 0 and inode 10953899 give
  // "fe:00:10953899".
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(device), minor(device),
                static_cast<unsigned long>(inode));
  while (found == 0) {
    struct dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* endOfNumber = nullptr;
    const long pid = std::strtol(entry->d_name, &endOfNumber, 10);
    // Keeps only entries whose whole name is a positive number, which are the processes; a name
    // such as "self" converts to 0 and is skipped.
    if (pid <= 0 || endOfNumber == nullptr || *endOfNumber != '\0') continue;
    const std::string folder = std::string("/proc/") + entry->d_name + "/fdinfo";
    DIR* fds = ::opendir(folder.c_str());
    // The process may have ended since its entry was read, or belong to another account; the scan
    // moves on to the next one.
    if (fds == nullptr) continue;
    while (struct dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      std::ifstream info(folder + "/" + fd->d_name);
      std::string line;
      bool holds = false;
      while (!holds && std::getline(info, line)) {
        // lock:	1: OFDLCK ADVISORY  WRITE -1 fe:00:10953899 0 1023
        if (line.rfind("lock:", 0) != 0 || line.find(" WRITE ") == std::string::npos) continue;
        const auto at = line.find(wanted);
        // The space after the match proves that the inode number ends there: without this test
        // inode 1095 would also match a line for 10953899.
        if (at == std::string::npos || line[at + std::strlen(wanted)] != ' ') continue;
        const char* bounds = line.c_str() + at + std::strlen(wanted);
        char* next = nullptr;
        // The two numbers after the inode are the first and last locked bytes, both included. The
        // word EOF in place of the last becomes the largest value, so an open-ended lock overlaps
        // anything at or after its start.
        const long long first = std::strtoll(bounds, &next, 10);
        while (*next == ' ') ++next;
        const long long last = std::strncmp(next, "EOF", 3) == 0
                                   ? std::numeric_limits<long long>::max()
                                   : std::strtoll(next, nullptr, 10);
        // Both ranges include their last byte, hence the non-strict comparisons: a lock on 0 to
        // 1023 overlaps a range starting at 1023, but not one starting at 1024.
        holds = first <= end && last >= start;
      }
      if (!holds) continue;
      if (pid != self) {
        found = static_cast<int>(pid);
        break;
      }
      own = self;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found != 0 ? found : own;
}

}  // namespace

std::uint64_t DiskFileSystemCalls() {
  return gSystemCalls.load(std::memory_order_relaxed);
}

FileOpenError::FileOpenError(const std::string& path, bool sharingConflict, int osError)
    : std::runtime_error("Impossible d'ouvrir le fichier " + path),
      path_(path),
      sharingConflict_(sharingConflict),
      osError_(osError) {}

// --- LockedRanges ---

void LockedRanges::add(std::int64_t offset, std::int64_t length) {
  if (length <= 0) return;
  std::int64_t start = offset;
  std::int64_t end = offset + length;
  // The only earlier range that can touch the new one is the one just before it. Accepting an end
  // equal to the start merges neighbours: with 0 to 10 stored, adding 10 bytes at 10 leaves the
  // single range 0 to 20.
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= start) it = prev;
  }
  // Each absorbed range may push the end further, so the next one is compared with the grown end.
  // Ranges in the map therefore stay disjoint with a space between them.
  while (it != ranges_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(start, end);
}

// Cuts the range out of whatever overlaps it and keeps the pieces on either side. With 0 to 100
// stored, removing 20 bytes at 40 leaves 0 to 40 and 60 to 100.
void LockedRanges::remove(std::int64_t offset, std::int64_t length) {
  if (length <= 0) return;
  std::int64_t start = offset;
  std::int64_t end = offset + length;
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first < end) {
    std::int64_t s = it->first;
    std::int64_t e = it->second;
    if (e <= start) {
      ++it;
      continue;
    }
    // Erasing comes before reinserting because the left piece reuses the same key. The iterator
    // already points past the erased range, so the new pieces are not visited again.
    it = ranges_.erase(it);
    if (s < start) ranges_.emplace(s, start);
    if (e > end) ranges_.emplace(end, e);
  }
}

// Walks the stored ranges with a position that moves to the end of each one, reporting the space
// skipped over. Results are offset and length, whereas the map stores start and end: with 10 to 20
// and 30 to 40 stored, asking for 30 bytes at 5 gives (5, 5) and (20, 10).
std::vector<std::pair<std::int64_t, std::int64_t>> LockedRanges::gaps(std::int64_t offset,
                                                                      std::int64_t length) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> result;
  if (length <= 0) return result;
  std::int64_t pos = offset;
  std::int64_t end = offset + length;
  auto it = ranges_.upper_bound(pos);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && pos < end; ++it) {
    if (it->second <= pos) continue;
    if (it->first >= end) break;
    if (it->first > pos) result.emplace_back(pos, it->first - pos);
    pos = std::max(pos, it->second);
  }
  if (pos < end) result.emplace_back(pos, end - pos);
  return result;
}

// --- DiskFile ---

DiskFile::DiskFile(const std::string& path, FileOpenMode mode, bool create)
    : path_(path), mode_(mode) {
  const int flags = O_CLOEXEC | (mode == FileOpenMode::fmRead ? O_RDONLY : O_RDWR);
  bool created = false;
  // O_EXCL makes the open succeed only if this call made the file, which is how the constructor
  // knows whether it may set the mode. When the file exists already, the plain open below takes
  // over.
  if (create) {
    // A file made here gets the mode of what the programs create; one that exists keeps its own.
    do {
      CountSystemCall();
      fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kCreatedFileMode);
    } while (fd_ < 0 && errno == EINTR);
    created = fd_ >= 0;
    if (fd_ < 0 && errno != EEXIST) throw FileOpenError(path, false, errno);
  }
  while (fd_ < 0) {
    CountSystemCall();
    fd_ = ::open(path.c_str(), flags, kCreatedFileMode);
    if (fd_ >= 0 || errno != EINTR) break;
  }
  if (fd_ < 0) throw FileOpenError(path, false, errno);
  // The umask has already been applied to the mode given to open: under 022, 0660 would have
  // become 0640. Setting it on the descriptor gives the full mode back.
  if (created) ::fchmod(fd_, kCreatedFileMode);
  struct stat st;
  CountSystemCall();
  // Anything that is not a regular file, not just a directory, is reported as EISDIR.
  int statError = ::fstat(fd_, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EISDIR);
  if (statError != 0) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    CountSystemCall();
    ::close(fd_);
    fd_ = -1;
    throw FileOpenError(path, false, statError);
  }
  // Sharing rules: writers share the reserved byte, an exclusive writer holds it alone.
  if (mode != FileOpenMode::fmRead) {
    // Read locks on the reserved byte coexist, so shared writers get in together, while a write
    // lock conflicts with every other lock there. The request does not wait: a conflict fails the
    // open at once.
    short type = mode == FileOpenMode::fmReadWriteExclusive ? F_WRLCK : F_RDLCK;
    if (ofdLock(fd_, type, kShareModeLockOffset, 1, false) != 0) {
      // Saved before close, which may change errno.
      int error = errno;
      CountSystemCall();
      ::close(fd_);
      fd_ = -1;
      if (isBusy(error)) throw FileOpenError(path, true, 0);
      throw FileOpenError(path, false, error);
    }
  }
}

DiskFile::~DiskFile() {
  // Closing the last descriptor of an open file description releases all its locks.
  if (keptFd_ >= 0) {
    CountSystemCall();
    ::close(keptFd_);
  }
  if (readerFd_ >= 0) {
    CountSystemCall();
    ::close(readerFd_);
  }
  if (fd_ >= 0) {
    CountSystemCall();
    ::close(fd_);
  }
}

// pread may return less than asked, so the loop goes on until the range is filled, the file ends
// or an error occurs. Bytes read before an error still count in the result.
std::int64_t DiskFile::readAt(void* buffer, std::int64_t size, std::int64_t offset) {
  if (size <= 0 || !validRange(offset, size)) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < size) {
    CountSystemCall();
    ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(size - done),
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Opened on first need and then kept until destruction. A failed open leaves -1, so the next call
// tries again.
int DiskFile::readerDescriptor() {
  if (readerFd_ < 0) {
    do {
      CountSystemCall();
      readerFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (readerFd_ < 0 && errno == EINTR);
  }
  return readerFd_;
}

std::int64_t DiskFile::readAtShared(void* buffer, std::int64_t size, std::int64_t offset) {
  if (size <= 0 || !validRange(offset, size)) return 0;
  // Only the parts not locked by this file need guarding; if it holds the whole range, no second
  // open is made. With bytes 0 to 10 locked, a read of 30 bytes at 0 asks for a shared lock on the
  // 20 bytes at 10 only.
  auto gaps = locked_.gaps(offset, size);
  int reader = gaps.empty() ? -1 : readerDescriptor();
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  if (reader >= 0) {
    for (const auto& [start, length] : gaps) {
      // A refused lock is left out of the list and the read still takes place, without protection
      // for that part.
      if (ofdLock(reader, F_RDLCK, start, length, true) == 0) held.emplace_back(start, length);
    }
  }
  std::int64_t n = readAt(buffer, size, offset);
  for (const auto& [start, length] : held) ofdLock(reader, F_UNLCK, start, length, false);
  return n;
}

// All or nothing: if one part is refused, the parts already taken are let go. The previous hold
// ends first, even when the new range turns out to be invalid.
bool DiskFile::holdShared(std::int64_t offset, std::int64_t length) {
  releaseShared();
  if (length <= 0 || !validRange(offset, length)) return false;
  auto gaps = locked_.gaps(offset, length);
  if (gaps.empty()) return true;
  const int reader = readerDescriptor();
  if (reader < 0) return false;
  for (const auto& [start, size] : gaps) {
    if (ofdLock(reader, F_RDLCK, start, size, true) != 0) {
      releaseShared();
      return false;
    }
    sharedHeld_.emplace_back(start, size);
  }
  return true;
}

LockResult DiskFile::tryReadAtShared(void* buffer, std::int64_t size, std::int64_t offset,
                                     std::int64_t& read) {
  read = 0;
  // An invalid or empty range is granted with 0 bytes read, matching the 0 that readAtShared
  // returns for it.
  if (size <= 0 || !validRange(offset, size)) return LockResult::lrGranted;
  auto gaps = locked_.gaps(offset, size);
  int reader = gaps.empty() ? -1 : readerDescriptor();
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  auto releaseHeld = [&] {
    for (const auto& [start, length] : held) ofdLock(reader, F_UNLCK, start, length, false);
  };
  if (reader >= 0) {
    for (const auto& [start, length] : gaps) {
      if (ofdLock(reader, F_RDLCK, start, length, false) == 0) {
        held.emplace_back(start, length);
      } else if (isBusy(errno)) {
        // Parts already locked are given back before reporting busy, so a caller that retries
        // keeps nobody out between attempts.
        releaseHeld();
        return LockResult::lrBusy;
      }
      // Any other refusal: the read goes on unguarded, as the waiting read does.
    }
  }
  read = readAt(buffer, size, offset);
  releaseHeld();
  return LockResult::lrGranted;
}

LockResult DiskFile::tryHoldShared(std::int64_t offset, std::int64_t length) {
  releaseShared();
  if (length <= 0 || !validRange(offset, length)) return LockResult::lrFailed;
  auto gaps = locked_.gaps(offset, length);
  if (gaps.empty()) return LockResult::lrGranted;
  const int reader = readerDescriptor();
  if (reader < 0) return LockResult::lrFailed;
  for (const auto& [start, size] : gaps) {
    if (ofdLock(reader, F_RDLCK, start, size, false) != 0) {
      // errno is judged before the release, whose unlock calls could overwrite it.
      const bool busy = isBusy(errno);
      releaseShared();
      return busy ? LockResult::lrBusy : LockResult::lrFailed;
    }
    sharedHeld_.emplace_back(start, size);
  }
  return LockResult::lrGranted;
}

LockResult DiskFile::tryKeepShared(std::int64_t offset, std::int64_t length) {
  if (keptLength_ > 0) releaseKept();
  if (length <= 0 || !validRange(offset, length)) return LockResult::lrFailed;
  // A range this open holds locked itself is the caller's already: nothing to keep.
  const auto gaps = locked_.gaps(offset, length);
  // The range must be entirely free of this file's own locks. If bytes 0 to 10 are locked, keeping
  // 20 bytes at 0 yields the gap (10, 10) instead of (0, 20), and the request fails.
  if (gaps.size() != 1 || gaps.front() != std::make_pair(offset, length))
    return LockResult::lrFailed;
  while (keptFd_ < 0) {
    CountSystemCall();
    keptFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (keptFd_ < 0 && errno != EINTR) return LockResult::lrFailed;
  }
  if (ofdLock(keptFd_, F_RDLCK, offset, length, false) != 0)
    return isBusy(errno) ? LockResult::lrBusy : LockResult::lrFailed;
  // Recorded only once granted; after a refusal the length stays 0 and releaseKept does nothing.
  keptOffset_ = offset;
  keptLength_ = length;
  return LockResult::lrGranted;
}

// Unlocks the range but leaves the descriptor open for the next tryKeepShared.
void DiskFile::releaseKept() {
  if (keptLength_ <= 0) return;
  ofdLock(keptFd_, F_UNLCK, keptOffset_, keptLength_, false);
  keptLength_ = 0;
}

int DiskFile::lockHolderProcess(std::int64_t offset, std::int64_t length) {
  if (length <= 0 || !validRange(offset, length)) return 0;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  CountSystemCall();
  // The query takes no lock: it asks whether a write lock could be placed. The kernel sets the
  // type to F_UNLCK if so, and otherwise overwrites the structure with a conflicting lock.
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  if (fl.l_pid > 0) return static_cast<int>(fl.l_pid);
  // An open-file-description lock belongs to no process (the system names -1): the process is
  // found by the open that holds it.
  struct stat st;
  CountSystemCall();
  if (::fstat(fd_, &st) != 0) return 0;
  // These bounds are those of the conflicting lock, not of the range asked about. The last byte is
  // included, as the search expects: a start of 100 and a length of 50 give 149, and a length of 0
  // means no end.
  const std::int64_t first = fl.l_start;
  const std::int64_t last = fl.l_len == 0 ? std::numeric_limits<std::int64_t>::max()
                                          : std::int64_t{fl.l_start} + fl.l_len - 1;
  return findOfdLockHolder(st.st_dev, st.st_ino, first, last);
}

// The list is filled only after the reader descriptor has been opened, so an unopened one is not
// used here.
void DiskFile::releaseShared() {
  for (const auto& [start, size] : sharedHeld_) ofdLock(readerFd_, F_UNLCK, start, size, false);
  sharedHeld_.clear();
}

// Continues after short writes; an error midway returns the bytes already stored, so callers must
// compare the result with the size they asked for.
std::int64_t DiskFile::writeAt(const void* buffer, std::int64_t size, std::int64_t offset) {
  if (size <= 0 || !validRange(offset, size) || !writable()) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < size) {
    CountSystemCall();
    ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(size - done),
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// A result of 0 means either an empty file or a failed fstat.
std::int64_t DiskFile::size() {
  struct stat st;
  CountSystemCall();
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

// Cutting below the reserved end forgets the whole reservation: with 100 to 300 set aside, a
// resize to 200 drops it and one to 300 keeps it. It is forgotten before the truncation, so a
// failure there costs at most one more allocation.
bool DiskFile::resize(std::int64_t size) {
  if (size < 0 || size > kMaxOffset || !writable()) return false;
  int rc;
  // Cutting the file gives back the room set aside beyond its end.
  if (size < reservedEnd_) reservedFrom_ = reservedEnd_ = 0;
  do {
    CountSystemCall();
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool DiskFile::reserve(std::int64_t offset, std::int64_t length) {
  if (length <= 0 || !writable()) return true;
  // With both values at most a quarter of the 64-bit maximum, adding the doubled length to the
  // offset still cannot overflow. As an example of reuse, 100 bytes reserved at 1000 set aside up
  // to 1200, so 100 more at 1100 need no system call, while 100 at 1150 do.
  if (offset < 0 || offset > kMaxOffset || length > kMaxOffset) return false;
  // Room this open set aside before and nobody has used yet still stands: the file only
  // loses it by being cut, which this open sees (resize) and other opens may not do while it
  // writes beside them.
  if (offset >= reservedFrom_ && offset + length <= reservedEnd_) return true;
  auto allocate = [this, offset](std::int64_t bytes) {
    int rc;
    do {
      CountSystemCall();
      rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    return rc;
  };
  // Twice the room asked for, so that the next few calls find theirs set aside already.
  std::int64_t granted = length * 2;
  int rc = allocate(granted);
  // The doubled amount is only a convenience, so when it does not fit in the space or quota, the
  // exact length is tried before refusing.
  if (rc != 0 && (errno == ENOSPC || errno == EDQUOT)) {
    granted = length;
    rc = allocate(granted);
  }
  if (rc == 0) {
    // Only the latest reservation is remembered; an earlier one elsewhere is simply asked for
    // again if needed.
    reservedFrom_ = offset;
    reservedEnd_ = offset + granted;
    return true;
  }
  // Only a lack of room is a refusal; a file system that cannot set space aside lets the
  // writes take their chance.
  return errno != ENOSPC && errno != EDQUOT;
}

bool DiskFile::flush() {
  if (!writable()) return true;
  CountSystemCall();
  return ::fdatasync(fd_) == 0;
}

LockResult DiskFile::lock(std::int64_t offset, std::int64_t length) {
  if (length <= 0 || !validRange(offset, length)) return LockResult::lrFailed;
  // A descriptor opened for reading cannot hold a write lock; its read lock keeps writers out
  // all the same.
  short type = writable() ? F_WRLCK : F_RDLCK;
  if (ofdLock(fd_, type, offset, length, false) == 0) {
    // Without this record, a later waiting read of these bytes would block on this file's own
    // exclusive lock, since the reader descriptor counts as another open.
    locked_.add(offset, length);
    return LockResult::lrGranted;
  }
  return isBusy(errno) ? LockResult::lrBusy : LockResult::lrFailed;
}

LockResult DiskFile::lockShared(std::int64_t offset, std::int64_t length) {
  if (length <= 0 || !validRange(offset, length)) return LockResult::lrFailed;
  // Asked on the main descriptor, so it replaces a lock this file already has on those bytes. The
  // record does not distinguish shared from exclusive.
  if (ofdLock(fd_, F_RDLCK, offset, length, false) == 0) {
    locked_.add(offset, length);
    return LockResult::lrGranted;
  }
  return isBusy(errno) ? LockResult::lrBusy : LockResult::lrFailed;
}

bool DiskFile::unlock(std::int64_t offset, std::int64_t length) {
  if (length <= 0 || !validRange(offset, length)) return false;
  // The kernel comes first: if it refuses, the range stays recorded as locked.
  if (ofdLock(fd_, F_UNLCK, offset, length, false) != 0) return false;
  locked_.remove(offset, length);
  return true;
}

bool DiskFile::holdsLockWithin(std::int64_t offset, std::int64_t length) const {
  if (length <= 0) return false;
  const auto gaps = locked_.gaps(offset, length);
  // Nothing is held exactly when the only gap is the whole range. With 10 to 20 locked, asking
  // about 30 bytes at 0 gives two gaps, hence true.
  return !(gaps.size() == 1 && gaps[0].first == offset && gaps[0].second == length);
}

// --- MemoryFile ---

std::int64_t MemoryFile::readAt(void* buffer, std::int64_t size, std::int64_t offset) {
  auto total = static_cast<std::int64_t>(bytes_.size());
  if (size <= 0 || offset < 0 || offset >= total) return 0;
  // Subtracting from the total avoids adding offset and size, which could overflow because the
  // size has no upper limit here.
  std::int64_t n = std::min(size, total - offset);
  std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
  return n;
}

std::int64_t MemoryFile::writeAt(const void* buffer, std::int64_t size, std::int64_t offset) {
  if (size <= 0 || !validRange(offset, size)) return 0;
  std::int64_t end = offset + size;
  try {
    // Growing fills new bytes with zeros, including any space between the old end and the offset.
    // If memory runs out, the old contents stay as they were and nothing is stored, so a write is
    // whole or absent.
    if (end > static_cast<std::int64_t>(bytes_.size()))
      bytes_.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(bytes_.data() + offset, buffer, static_cast<std::size_t>(size));
  return size;
}

bool MemoryFile::resize(std::int64_t size) {
  if (size < 0 || size > kMaxOffset) return false;
  try {
    // Growth adds zero bytes and shrinking drops the tail; a failed allocation leaves the contents
    // unchanged.
    bytes_.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace brelvane
