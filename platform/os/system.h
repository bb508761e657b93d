// What the engine asks of the system besides files: the local clock (date stamps of table
// headers and lock stamps), the computer's name (lock stamps) and a sleep (lock retries).
#pragma once

#include <cstddef>
#include <string>

namespace brelvane {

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

LocalDateTime LocalNow();

// The longest computer name that the lock stamps carry.
inline constexpr std::size_t kMaxHostNameLength = 15;

// The computer's network name: the host name up to its first dot, at most 15 characters; empty
// when the system gives none.
std::string HostName();

// Suspends the calling thread for about `milliseconds` (0 yields the processor).
void SleepMilliseconds(int milliseconds);

}  // namespace brelvane
