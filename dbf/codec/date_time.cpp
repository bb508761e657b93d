/*
 * Converts between the engine's pair of day number and milliseconds and the forms in which a date
 * arrives or leaves: calendar parts, Julian day, millisecond timestamp and floating days since 30
 * December 1899. Calendar work goes through two helpers that count days from 1 January 1970, and
 * kUnixEpochDay shifts that count to the engine's own. The factories that take parts or numbers
 * test their ranges and return nothing on failure, so the outward conversions work without checks
 * of their own.
 */
#include "dbf/codec/date_time.h"

#include <cmath>

namespace brelvane {

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date (the civil-from-days method of
// eras of 400 years).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula give the start of each month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * m + 2) / 5 gives the days before the month: 0, 31, 61, 92 and so
  // on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: it finds the 400-year era, the year in it, then the day counted from 1
// March, and moves January and February back to the next civil year.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Day number of 1 January 1970.
constexpr std::int64_t kUnixEpochDay = 719163;

}  // namespace

bool DbfDateTime::isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DbfDateTime::daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month 0 or 13 gives 0 days, so no day can be valid in it and the table is not read out of
  // bounds.
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<DbfDateTime> DbfDateTime::fromParts(int year, int month, int day, int hour,
                                                  int minute, int second, int millisecond) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return std::nullopt;
  }
  std::int64_t dayNumber =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay;
  // For 06:30:15.250 this gives (6 * 60 + 30) * 60 + 15 = 23415 seconds, so 23415250 milliseconds.
  std::int64_t ms = ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
  return DbfDateTime(dayNumber, ms);
}

std::optional<DbfDateTime> DbfDateTime::fromDayNumber(std::int64_t dayNumber,
                                                      std::int64_t msOfDay) {
  if (dayNumber < 1 || dayNumber > kLastDay || msOfDay < 0 || msOfDay >= kMsPerDay) {
    return std::nullopt;
  }
  return DbfDateTime(dayNumber, msOfDay);
}

std::optional<DbfDateTime> DbfDateTime::fromJulianDay(std::int64_t julianDay,
                                                      std::int64_t msOfDay) {
  if (julianDay < kJulianOffset || julianDay > kJulianOffset + kLastDay) return std::nullopt;
  return fromDayNumber(julianDay - kJulianOffset, msOfDay);
}

std::optional<DbfDateTime> DbfDateTime::fromTimestampMs(double ms) {
  // Checked in floating point first: a stored value far out of range must not reach an
  // integer conversion.
  if (!std::isfinite(ms) || ms < static_cast<double>(kMsPerDay) ||
      ms >= static_cast<double>((kLastDay + 1) * kMsPerDay)) {
    return std::nullopt;
  }
  std::int64_t total = std::llround(ms);
  // Rounding can still reach the limit: a value a quarter of a millisecond short of it passes the
  // test above and rounds up to the first millisecond after the last day.
  if (total >= (kLastDay + 1) * kMsPerDay) return std::nullopt;
  return fromDayNumber(total / kMsPerDay, total % kMsPerDay);
}

std::optional<DbfDateTime> DbfDateTime::fromDateTimeValue(double value) {
  if (!std::isfinite(value) || value <= static_cast<double>(1 - kZeroDateDay - 1) ||
      value >= static_cast<double>(kLastDay - kZeroDateDay + 1)) {
    return std::nullopt;
  }
  // Truncation goes towards zero, so -1.25 splits into day -1 and a fraction whose absolute value,
  // 0.25, is 21600000 ms after midnight.
  double whole = std::trunc(value);
  std::int64_t day = static_cast<std::int64_t>(whole) + kZeroDateDay;
  std::int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms = 0;
    ++day;
  }
  // The range is tested again here because the step to the next midnight may have passed the last
  // day.
  return fromDayNumber(day, ms);
}

double DbfDateTime::timestampMs() const {
  return static_cast<double>(day_ * kMsPerDay + ms_);
}

double DbfDateTime::dateTimeValue() const {
  // Before the zero day the fraction is subtracted, matching how fromDateTimeValue reads it: 29
  // December 1899, 06:00 is -1 - 0.25 = -1.25.
  double days = static_cast<double>(day_ - kZeroDateDay);
  double fraction = static_cast<double>(ms_) / static_cast<double>(kMsPerDay);
  return days >= 0 ? days + fraction : days - fraction;
}

DateParts DbfDateTime::parts() const {
  DateParts p;
  CivilFromDays(day_ - kUnixEpochDay, p.year, p.month, p.day);
  std::int64_t ms = ms_;
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  // No remainder is needed for the hour, since the milliseconds stay below one day.
  p.hour = static_cast<int>(ms / 60);
  return p;
}

DateTime DbfDateTime::toDateTime() const {
  // Both count the same days over the same range, so the conversion cannot fail.
  return DateTime::fromDayNumber(day_, ms_).value_or(DateTime());
}

DbfDateTime DbfDateTime::fromDateTime(const DateTime& value) {
  return DbfDateTime(value.dayNumber(), value.msOfDay());
}

}  // namespace brelvane
