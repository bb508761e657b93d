/*
 * Takes a wait limit out of a command line and applies a limit to a lock wait, where the
 * observer's answer ends the wait or lets it go on.
 */
#include "tools/lock_wait_option.h"

#include <cmath>
#include <cstdlib>

namespace brelvane {

std::optional<std::string> TakeWaitOption(std::vector<std::string>& args,
                                          std::optional<double>& seconds) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    std::size_t taken = 1;
    if (args[i] == "--wait") {
      if (i + 1 >= args.size()) return "--wait needs a number of seconds";
      value = args[i + 1];
      taken = 2;
    } else if (args[i].rfind("--wait=", 0) == 0) {
      value = args[i].substr(7);
    } else {
      continue;
    }
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // An empty value needs its own test, because strtod would stop at its terminator as after a
    // full parse.
    if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(parsed) || parsed < 0)
      return "--wait needs a number of seconds, not \"" + value + "\"";
    seconds = parsed;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    // At index 0 this wraps, and the loop's ++i returns it to 0, so the argument moved into the
    // gap is read next. A repeated option overrides the earlier one.
    --i;
  }
  return std::nullopt;
}

ToolLockWaitObserver::ToolLockWaitObserver(std::string program, std::optional<double> seconds,
                                           std::ostream& out)
    : program_(std::move(program)), seconds_(seconds), out_(out) {}

void ToolLockWaitObserver::tell(const LockWait& wait) {
  if (told_) return;
  told_ = true;
  out_ << program_ << ": " << LockWaitText(wait) << "\n";
  out_.flush();
}

bool ToolLockWaitObserver::stillWaiting(const LockWait& wait) {
  const int waited = wait.waitedMilliseconds();
  // In double, a huge limit cannot overflow an int; 2.5 gives up from 2500 ms.
  const bool givingUp = seconds_ && waited >= *seconds_ * 1000.0;
  if (givingUp || waited >= kLockWaitNoticeMilliseconds) tell(wait);
  return !givingUp;
}

}  // namespace brelvane
