// Everything the engine and the tools take from the system, in one place: files (opened with
// their sharing rules, created exclusively, looked for, deleted, renamed), the local clock (date
// stamps of table headers and lock stamps), the computer's name (lock stamps) and a sleep (lock
// retries). Byte-range locks belong to the open files themselves (`File::lock`).
//
// Code that owns files keeps the `Env` it was given, so that a test can hand out failing files or
// another clock to it and to nothing else; the rest asks `Env::System()`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/file.h"

namespace brelvane {

// Creates `path` and its missing parent folders, each new one with kCreatedFolderMode
// (file.h); folders that exist are left as they are. Throws std::runtime_error naming the
// folder that could not be made.
void CreateFolders(const std::string& path);

// The local date and time, in the parts the engine stamps.
struct LocalDateTime {
  int year = 0;         // e.g. 2024
  int month = 0;        // 1-12
  int day = 0;          // 1-31
  int hour = 0;         // 0-23
  int minute = 0;       // 0-59
  int second = 0;       // 0-59 (60 for a leap second)
  int millisecond = 0;  // 0-999
  int dayOfWeek = 0;    // 0 = Sunday
};

// The longest computer name that the lock stamps carry.
inline constexpr std::size_t kMaxHostNameLength = 15;

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The system itself: disk files, the real clock, this computer's name.
  static const std::shared_ptr<Env>& System();

  // Opens `path` with the sharing rules of `mode`; with `create` a missing file is made empty
  // (an existing one is kept as it is). Throws FileOpenError.
  virtual std::unique_ptr<File> openFile(const std::string& path, FileOpenMode mode, bool create);
  // Makes a new empty file at `path`, refused when anything of that name is already there, so
  // that of two creators racing for one name only one goes on. 0 when the file was made,
  // otherwise the system's error number (EEXIST when the name was taken).
  virtual int createNewFile(const std::string& path);
  // Whether a file (not a directory) exists at `path`.
  virtual bool fileExists(const std::string& path);
  // Deletes the file; false when it could not be deleted.
  virtual bool deleteFile(const std::string& path);
  // Gives the file `from` the name `to`, replacing a file of that name in one step; false when
  // it could not be done.
  virtual bool renameFile(const std::string& from, const std::string& to);
  // The path of an existing file named `path`: the exact name when it exists, otherwise the
  // first entry of the same folder whose name equals it case-insensitively (ASCII letters), as
  // other programs write "BRELVANE.MDX" beside "brelvane.DBF". Nothing when there is none.
  virtual std::optional<std::string> findFileIgnoringCase(const std::string& path);

  virtual LocalDateTime localNow();
  // The computer's network name: the host name up to its first dot, at most 15 characters;
  // empty when the system gives none.
  virtual std::string hostName();
  // Suspends the calling thread for about `milliseconds` (0 yields the processor).
  virtual void sleepMilliseconds(int milliseconds);
};

// Opens files in place of `Env::openFile`; tests hand out failing files through one.
using FileOpener =
    std::function<std::unique_ptr<File>(const std::string& path, FileOpenMode mode, bool create)>;

}  // namespace brelvane
