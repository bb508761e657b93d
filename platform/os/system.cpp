/*
 * Answers from the Linux system calls for the clock, the host name and sleeping, converted to the
 * engine's own types and limits.
 */
#include "platform/os/system.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace brelvane {

LocalDateTime LocalNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  struct tm parts;
  ::localtime_r(&seconds, &parts);
  LocalDateTime result;
  // `struct tm` counts years from 1900 and months from 0.
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  result.dayOfWeek = parts.tm_wday;
  return result;
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the name is cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  // The computer's name is the first label of the host name, as its network name is.
  std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > kMaxHostNameLength) name.resize(kMaxHostNameLength);
  return name;
}

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) {
    struct timespec zero = {0, 0};
    ::nanosleep(&zero, nullptr);
    return;
  }
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  // For example, 2500 ms gives 2 s and 500,000,000 ns; the nanoseconds must stay below one second.
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal ends the sleep early and leaves the remaining time in `wait`, so the loop resumes
  // with the rest rather than the full time.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace brelvane
