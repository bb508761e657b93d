// The date-time value of the table engine: a day number (1 January of year 1 is day 1, in the
// proleptic Gregorian calendar) and the milliseconds since midnight of that day. Integers keep
// every conversion of the field encodings exact; the floating "date-time value" (days since
// 30 December 1899) is only produced or read at the edges that need it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/data/values.h"

namespace brelvane {

struct DateParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class DbfDateTime {
 public:
  static constexpr std::int64_t kMsPerDay = 86400000;
  // Day number of 30 December 1899, the zero of the date-time value.
  static constexpr std::int64_t kZeroDateDay = 693594;
  // A Julian day number minus this gives the day number.
  static constexpr std::int64_t kJulianOffset = 1721425;
  // Day number of 31 December 9999, the last day the engine represents.
  static constexpr std::int64_t kLastDay = 3652059;

  // The zero date-time: 30 December 1899, 00:00:00.
  DbfDateTime() = default;

  // Nothing when the parts name no valid date or time (years 1-9999).
  static std::optional<DbfDateTime> fromParts(int year, int month, int day, int hour = 0,
                                              int minute = 0, int second = 0, int millisecond = 0);
  // Nothing outside days 1..kLastDay and 0..kMsPerDay-1 milliseconds.
  static std::optional<DbfDateTime> fromDayNumber(std::int64_t dayNumber, std::int64_t msOfDay = 0);
  static std::optional<DbfDateTime> fromJulianDay(std::int64_t julianDay, std::int64_t msOfDay);
  // Milliseconds counted so that 1 January of year 1 begins at 86400000 (the "@" timestamp).
  static std::optional<DbfDateTime> fromTimestampMs(double ms);
  // Days since 30 December 1899; for earlier days the fraction still counts forward from
  // midnight (-1.25 is 29 December 1899, 06:00).
  static std::optional<DbfDateTime> fromDateTimeValue(double value);

  std::int64_t dayNumber() const { return day_; }
  std::int64_t msOfDay() const { return ms_; }
  std::int64_t julianDay() const { return day_ + kJulianOffset; }
  double timestampMs() const;
  double dateTimeValue() const;
  DateParts parts() const;

  // The dataset framework counts days the same way; these only copy the two integers.
  DateTime toDateTime() const;
  static DbfDateTime fromDateTime(const DateTime& value);

  static bool isLeapYear(int year);
  static int daysInMonth(int year, int month);

  friend bool operator==(const DbfDateTime&, const DbfDateTime&) = default;

 private:
  DbfDateTime(std::int64_t day, std::int64_t ms) : day_(day), ms_(ms) {}

  std::int64_t day_ = kZeroDateDay;
  std::int64_t ms_ = 0;
};

}  // namespace brelvane
