// The file side of every export filter: a filter writes into a temporary file beside the one the
// user chose and renames it into place only once the whole document is written, so that a
// failed export (a folder that refuses the file, a full disk, a file another program holds)
// never leaves a half-written document under the chosen name, and an existing file is kept
// intact until its replacement is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/report/core/report_pages.h"

namespace brelvane {

// An export could not create, write or put in place its file. The message names the file.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file written through a temporary file beside it. Writes are buffered; `commit` pushes
// everything to the disk and renames the temporary file to the target. Destroyed without a
// completed commit, it removes the temporary file and leaves the target as it was. A target
// that exists must be a regular file (never a device, a pipe or a folder); a replaced file
// keeps its mode, owner and group, a new one gets the mode of what the programs create
// (file.h). Starting, it removes this account's temporary files in the folder that a killed
// export left more than a day ago. Messages are French and name the file and the cause.
class ReplacingFile {
 public:
  // Creates the temporary file in the target's folder; throws ExportError when it cannot.
  explicit ReplacingFile(std::string path, std::shared_ptr<Env> env = Env::System());
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void write(std::string_view bytes);
  // Bytes written so far.
  std::int64_t size() const { return written_ + static_cast<std::int64_t>(buffer_.size()); }
  // Throws ExportError; the target is then untouched and the temporary file gone.
  void commit();

  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  void flushBuffer();
  // Gives the temporary file the mode, owner and group of the file it replaces.
  void keepModeAndOwner();
  void discard();

  std::shared_ptr<Env> env_;
  std::string path_;
  std::string temporaryPath_;
  std::unique_ptr<File> file_;
  std::string buffer_;
  std::int64_t written_ = 0;
  bool committed_ = false;
};

// The common base of the filters: a PageSink that writes one document to a path. Its `end`
// completes the document and puts the file in place; a run that fails before `end` leaves only
// what was there before.
class ExportFilter : public PageSink {
 public:
  explicit ExportFilter(std::string path, std::shared_ptr<Env> env = Env::System());
  ~ExportFilter() override;

  void begin(const ReportDocumentInfo& info) final;
  void page(const ReportPage& page) final;
  void end() final;

  const std::string& path() const { return out_.path(); }

 protected:
  virtual void writeBegin(const ReportDocumentInfo& info) = 0;
  virtual void writePage(const ReportPage& page) = 0;
  virtual void writeEnd() = 0;
  // Called by `end` after the document is complete and before it is put in place: a filter
  // that writes companion files (pictures) commits them here.
  virtual void commitCompanions() {}

  void write(std::string_view bytes) { out_.write(bytes); }
  const ReportDocumentInfo& info() const { return info_; }
  const std::shared_ptr<Env>& env() const { return env_; }
  int pageCount() const { return pages_; }

 private:
  std::shared_ptr<Env> env_;
  ReplacingFile out_;
  ReportDocumentInfo info_;
  int pages_ = 0;
  bool continuing_ = false;
};

}  // namespace brelvane
