/*
 * Checks the local date and time and the short host name against what the C library reports. The
 * clock is read between two calls of time, and the expected name is derived here from gethostname.
 */
#include "platform/os/system.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace brelvane {
namespace {

TEST(LocalNow, GivesTheLocalCalendarDateAndTime) {
  time_t before = ::time(nullptr);
  LocalDateTime now = LocalNow();
  time_t after = ::time(nullptr);
  struct tm parts;
  // The clock may pass a second boundary between the calls: accept either side.
  bool matched = false;
  for (time_t t : {before, after}) {
    ::localtime_r(&t, &parts);
    // struct tm counts years from 1900 and months from 0, so December 2026 is 126 and 11.
    matched = matched || (now.year == parts.tm_year + 1900 && now.month == parts.tm_mon + 1 &&
                          now.day == parts.tm_mday && now.hour == parts.tm_hour &&
                          now.minute == parts.tm_min && now.second == parts.tm_sec &&
                          now.dayOfWeek == parts.tm_wday);
  }
  EXPECT_TRUE(matched) << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":"
                       << now.minute << ":" << now.second;
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(HostName, IsTheFirstLabelOfTheHostNameCutTo15Characters) {
  char buffer[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  std::string full(buffer);
  // Without a dot find gives npos and substr keeps the whole name, which is then cut to 15.
  std::string expected = full.substr(0, full.find('.')).substr(0, 15);
  EXPECT_EQ(HostName(), expected);
}

}  // namespace
}  // namespace brelvane
