// The values that travel between fields, datasets and controls, and their texts.
//
// A field value is null or one alternative of FieldValue; each field type keeps one canonical
// alternative (see fields.h): integers of every width as int64_t, floats as double, booleans
// as bool, strings, memos and blobs as std::string (UTF-8 text; a blob's raw bytes), dates and
// date-times as DateTime.
//
// Dates are written and read day/month/year with a four-digit year whatever the machine's
// locale; the separators live in the process-wide FormatSettings, which a window may change
// (the main window writes one date with blanks at start-up, the list window puts "/" back).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brelvane {

// A date and time of day: the day number (1 January of year 1 is day 1, proleptic Gregorian
// calendar) and the milliseconds since midnight. The same counting as the table engine's
// date-time, so that converting between the two is a copy of two integers.
class DateTime {
 public:
  static constexpr std::int64_t kMsPerDay = 86400000;
  // Day number of 30 December 1899, the zero of the floating date-time value.
  static constexpr std::int64_t kZeroDateDay = 693594;
  // 31 December 9999.
  static constexpr std::int64_t kLastDay = 3652059;

  // 30 December 1899, 00:00:00: what a null date reads as.
  DateTime() = default;

  // Nothing when the parts name no real date or time of years 1 to 9999.
  static std::optional<DateTime> fromParts(int year, int month, int day, int hour = 0,
                                           int minute = 0, int second = 0, int millisecond = 0);
  // Nothing outside days 1..kLastDay or milliseconds 0..kMsPerDay-1.
  static std::optional<DateTime> fromDayNumber(std::int64_t dayNumber, std::int64_t msOfDay = 0);
  // The floating date-time value: days since 30 December 1899, the fraction the time of day
  // (for days before the zero the fraction still counts forward from midnight).
  static std::optional<DateTime> fromDateTimeValue(double value);

  std::int64_t dayNumber() const { return day_; }
  std::int64_t msOfDay() const { return ms_; }
  double dateTimeValue() const;
  // The same day at midnight.
  DateTime date() const { return DateTime(day_, 0); }

  int year() const;
  int month() const;
  int day() const;
  int hour() const { return static_cast<int>(ms_ / 3600000); }
  int minute() const { return static_cast<int>(ms_ / 60000 % 60); }
  int second() const { return static_cast<int>(ms_ / 1000 % 60); }
  int millisecond() const { return static_cast<int>(ms_ % 1000); }

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  DateTime(std::int64_t day, std::int64_t ms) : day_(day), ms_(ms) {}

  std::int64_t day_ = kZeroDateDay;
  std::int64_t ms_ = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

using FieldValue = std::variant<std::monostate, std::int64_t, double, bool, std::string, DateTime>;

inline bool IsNull(const FieldValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// Process-wide text settings of dates and numbers.
struct FormatSettings {
  char dateSeparator = '/';
  char timeSeparator = ':';
  char decimalSeparator = ',';
};
FormatSettings& GlobalFormatSettings();

// "15/01/2026": two-digit day and month, four-digit year, the current date separator.
std::string FormatDate(const DateTime& value);
// The date, then " hh:mm:ss" unless the time is midnight.
std::string FormatDateTime(const DateTime& value);
// Day, month and year separated by the current date separator, surrounding blanks allowed;
// day and month of one or two digits, year of four (or two, taken in the current century).
std::optional<DateTime> ParseDate(std::string_view text);
// A date, optionally followed by blanks and hours:minutes[:seconds].
std::optional<DateTime> ParseDateTime(std::string_view text);

// The shortest general form of a number with 15 significant digits: 508, 12,5, 1E20,
// 1,5E-7 (the current decimal separator).
std::string FormatGeneral(double value);
// Optional blanks, sign, decimal digits, optional blanks; nothing on anything else or on
// overflow of 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view text);
// Optional blanks, sign, digits with the current decimal separator, optional exponent
// (E or e, optional sign, digits), optional blanks.
std::optional<double> ParseFloat(std::string_view text);
// Rounds to the nearest integer, halves to the even one (2,5 gives 2, 3,5 gives 4).
double RoundHalfEven(double value);

// Replaces each "%s" of the format, in order, by the next argument.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace brelvane
