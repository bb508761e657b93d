// The tools' part in lock waits: `--wait SECONDS` on their command line, and the notice of a
// wait printed once on standard error, in the words the desktop shows.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/lock_wait.h"

namespace brelvane {

// Takes "--wait SECONDS" (or "--wait=SECONDS") out of `args`. Without it the tools wait for as
// long as it takes. The result is the problem with the option, if any (a missing, negative or
// unreadable number of seconds).
std::optional<std::string> TakeWaitOption(std::vector<std::string>& args,
                                          std::optional<double>& seconds);

// Prints the notice of a wait once it has lasted the notice's delay, or when it gives up
// earlier, and gives up after `seconds` (none: never).
class ToolLockWaitObserver : public LockWaitObserver {
 public:
  ToolLockWaitObserver(std::string program, std::optional<double> seconds, std::ostream& out);
  bool stillWaiting(const LockWait& wait) override;

 private:
  void tell(const LockWait& wait);

  std::string program_;
  std::optional<double> seconds_;
  std::ostream& out_;
  bool told_ = false;
};

}  // namespace brelvane
