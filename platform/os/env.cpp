/*
 * Carries out the file, folder, clock, host name and sleep requests of the program with POSIX
 * calls. CreateFolders reports failure by throwing, while most of the Env methods report it in
 * their return value. New files and folders get their mode set again after creation, because the
 * umask may have trimmed it. The Env methods are virtual, and the case-insensitive search goes
 * through fileExists, so a subclass that replaces that check changes the search too.
 */
#include "platform/os/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brelvane {

namespace {

// Handles ASCII only, whatever the locale: the bytes of accented letters must match exactly.
char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

const std::shared_ptr<Env>& Env::System() {
  static const std::shared_ptr<Env> system = std::make_shared<Env>();
  return system;
}

void CreateFolders(const std::string& path) {
  // Trailing slashes must go, or the last slash would split off the same folder as its own parent.
  // A lone "/" is kept.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("Cannot create the folder \"" + folder +
                             "\": " + std::strerror(ENOTDIR));
  }
  const std::string::size_type slash = folder.rfind('/');
  // Parents come first, as mkdir makes one level only. For "/a/b/c" with only "/a" present, the
  // calls go down to "/a" and then make "/a/b" and "/a/b/c". The test for slash > 0 ends the
  // descent below the root.
  if (slash != std::string::npos && slash > 0) CreateFolders(folder.substr(0, slash));
  if (::mkdir(folder.c_str(), kCreatedFolderMode) != 0) {
    // Another process may have made the folder since the stat above; it then keeps the mode it
    // has.
    if (errno == EEXIST) return;
    throw std::runtime_error("Cannot create the folder \"" + folder +
                             "\": " + std::strerror(errno));
  }
  ::chmod(folder.c_str(), kCreatedFolderMode);
}

std::unique_ptr<File> Env::openFile(const std::string& path, FileOpenMode mode, bool create) {
  return std::make_unique<DiskFile>(path, mode, create);
}

int Env::createNewFile(const std::string& path) {
  int fd;
  do {
    // O_EXCL makes the check and the creation one step; a signal that interrupts the call only
    // causes another try.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kCreatedFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // The umask may have taken the group's rights away; it never adds the others'.
  const int error = ::fchmod(fd, kCreatedFileMode) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

bool Env::fileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as a file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Env::deleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool Env::renameFile(const std::string& from, const std::string& to) {
  // rename cannot move a file to another file system; that gives false.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::string> Env::findFileIgnoringCase(const std::string& path) {
  if (fileExists(path)) return path;
  std::string::size_type slash = path.rfind('/');
  // "/t.dbf" is searched in "/", "data/t.dbf" in "data", and a bare name in the current folder.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    if (!equalIgnoringCase(name, entry->d_name)) continue;
    std::string candidate = slash == std::string::npos ? std::string(entry->d_name)
                                                       : path.substr(0, slash + 1) + entry->d_name;
    // A folder whose name matches is passed over and the search goes on. Among several matching
    // files the first that readdir returns wins, and that order is not sorted.
    if (fileExists(candidate)) {
      found = candidate;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

LocalDateTime Env::localNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  struct tm parts;
  ::localtime_r(&seconds, &parts);
  LocalDateTime result;
  // struct tm counts years from 1900 and months from 0, so 124 and 11 mean December 2024.
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  // Cuts off rather than rounds, so 999999999 ns gives 999 and never 1000.
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  result.dayOfWeek = parts.tm_wday;
  return result;
}

std::string Env::hostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The spare zero byte ends the string even if gethostname cuts a long name without terminating
  // it.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  // The computer's name is the first label of the host name, as its network name is.
  std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > kMaxHostNameLength) name.resize(kMaxHostNameLength);
  return name;
}

void Env::sleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) {
    struct timespec zero = {0, 0};
    ::nanosleep(&zero, nullptr);
    return;
  }
  struct timespec wait;
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep stores the time left in `wait`, so the loop
  // sleeps only the rest.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace brelvane
