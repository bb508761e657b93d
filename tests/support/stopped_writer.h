// A writer of the exam table stopped (SIGSTOP) in the middle of an import, holding the table's
// append lock and the index's locks, as a workstation that hangs or was suspended holds them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbf/index/table_index_file.h"

namespace brelvane::testing {

// A forked child that opens the exam table of `folder` shared, starts an import batch, appends
// one row named `name` and stops itself; continued, it ends the batch and the table cleanly
// (status 0). Returns once the child has stopped.
inline pid_t StartStoppedImporter(const std::string& folder, const std::string& name = "STOPPE") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      IndexedDbfFile table;
      table.assignFileName(folder + "brelvane.DBF");
      table.setMode(pmSharedOpen);
      table.openTable();
      std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
      table.blankRecord(row);
      std::copy(name.begin(), name.end(), row.begin() + 1);
      table.beginAppendBatch();
      table.appendRecord(row);
      ::raise(SIGSTOP);
      table.endAppendBatch();
      table.closeTable();
    } catch (...) {
      status = 3;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  return pid;
}

// The stopped writer: continued by `finish`, killed if the test ends first.
class StoppedWriter {
 public:
  explicit StoppedWriter(const std::string& folder) : pid_(StartStoppedImporter(folder)) {}
  ~StoppedWriter() {
    if (done_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  StoppedWriter(const StoppedWriter&) = delete;
  StoppedWriter& operator=(const StoppedWriter&) = delete;

  pid_t pid() const { return pid_; }
  // Lets it go on; its exit status.
  int finish() {
    done_ = true;
    ::kill(pid_, SIGCONT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
  bool done_ = false;
};

}  // namespace brelvane::testing
