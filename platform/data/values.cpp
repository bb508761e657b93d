/*
 * Converts dates and numbers to and from text and does the calendar arithmetic behind DateTime.
 * DayNumberOf turns calendar parts into a day number and CivilOf turns it back, so the two must
 * change together. Date parsing walks the trimmed text with a shared position and ends in
 * fromParts, which refuses impossible dates. Input that cannot be read comes back as an empty
 * optional, not as an exception. Separators are fetched from GlobalFormatSettings on each call, so
 * a change there affects the next text written or read.
 */
#include "platform/data/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace brelvane {
namespace {

// Days from 1 January of year 1 (day 1) for a valid civil date, by counting whole eras of
// 400 years from 1 March of year 0, which puts the leap day at the end of each counted year.
std::int64_t DayNumberOf(int year, int month, int day) {
  // January and February belong to the counted year that began the previous March.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April (155
  // / 5), 61 for May (308 / 5 rounded down).
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  // Worked through for 30 December 1899: era 4, year of era 299, day of year 304, so the day of
  // era is 109135 + 74 - 2 + 304 = 109511. The result is 584388 + 109511 - 305 = 693594, which is
  // kZeroDateDay.
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Day 0 of this count is 1 March of year 0, which is 306 days before 1 January of year 1.
  return era * 146097 + dayOfEra - 305;
}

struct Civil {
  int year;
  int month;
  int day;
};

// Undoes DayNumberOf step by step: era, year of era, day of year, then month and day. Day 693594
// gives era 4 and day of era 109511, then year 299 and day 304 within it, and finally 30 December
// 1899.
Civil CivilOf(std::int64_t dayNumber) {
  const std::int64_t z = dayNumber + 305;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // Removes the leap days before dividing by 365: one for each four years, less one for each
  // century, plus the one that closes the era. Without this the last day of a leap year would fall
  // into the next year; day 1460 gives 1459 / 365 = 3, still the fourth year.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // Adds back the year that DayNumberOf took off for January and February.
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// Strips blanks only; a tab or line break stays and makes the parsers refuse the text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of 1..maxDigits digits at pos; false when there is none or it is longer.
bool ReadNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, int& out,
                std::size_t& digits) {
  const std::size_t start = pos;
  out = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    out = out * 10 + (text[pos] - '0');
    ++pos;
    // Tested inside the loop, so a long run of digits stops before the int can overflow. With a
    // limit of 2, "123" fails at its third digit.
    if (pos - start > maxDigits) return false;
  }
  digits = pos - start;
  return digits > 0;
}

int CurrentCentury() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 126 becomes 2026 and the integer division leaves 2000.
  return (local.tm_year + 1900) / 100 * 100;
}

// Reads "d/m/yyyy" from pos, leaving pos after the year.
std::optional<DateTime> ReadDate(std::string_view text, std::size_t& pos) {
  const char sep = GlobalFormatSettings().dateSeparator;
  int day = 0, month = 0, year = 0;
  std::size_t digits = 0;
  if (!ReadNumber(text, pos, 2, day, digits)) return std::nullopt;
  if (pos >= text.size() || text[pos] != sep) return std::nullopt;
  ++pos;
  if (!ReadNumber(text, pos, 2, month, digits)) return std::nullopt;
  if (pos >= text.size() || text[pos] != sep) return std::nullopt;
  ++pos;
  if (!ReadNumber(text, pos, 4, year, digits)) return std::nullopt;
  // The number of digits decides, not the value: "26" gets the century added, "0026" stays year
  // 26, and one or three digits are refused.
  if (digits == 2) {
    year += CurrentCentury();
  } else if (digits != 4) {
    return std::nullopt;
  }
  return DateTime::fromParts(year, month, day);
}

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range; the answer 0 also means that no day fits such a month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<DateTime> DateTime::fromParts(int year, int month, int day, int hour, int minute,
                                            int second, int millisecond) {
  // The month is tested before its length is asked for. 29 February passes in 2024 and fails in
  // 2023.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return std::nullopt;
  const std::int64_t ms =
      ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return DateTime(DayNumberOf(year, month, day), ms);
}

std::optional<DateTime> DateTime::fromDayNumber(std::int64_t dayNumber, std::int64_t msOfDay) {
  if (dayNumber < 1 || dayNumber > kLastDay || msOfDay < 0 || msOfDay >= kMsPerDay)
    return std::nullopt;
  return DateTime(dayNumber, msOfDay);
}

std::optional<DateTime> DateTime::fromDateTimeValue(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // A coarse limit that keeps the conversion to an integer below well defined; fromDayNumber then
  // applies the exact range.
  if (std::fabs(whole) > 4.0e6) return std::nullopt;
  // The time counts forward from midnight on either side of zero: 2.5 is noon on 1 January 1900,
  // and -1.25 is 06:00 on 29 December 1899.
  const double fraction = std::fabs(value - whole);
  std::int64_t ms = std::llround(fraction * kMsPerDay);
  std::int64_t day = static_cast<std::int64_t>(whole) + kZeroDateDay;
  if (ms >= kMsPerDay) {
    // A fraction that rounds up to a whole day is the next midnight, in the direction the
    // value counts.
    ms = 0;
    day += value < 0 ? -1 : 1;
  }
  return fromDayNumber(day, ms);
}

double DateTime::dateTimeValue() const {
  const double days = static_cast<double>(day_ - kZeroDateDay);
  const double fraction = static_cast<double>(ms_) / kMsPerDay;
  // The fraction takes the sign of the day, as fromDateTimeValue expects: one day before the zero
  // at 06:00 gives -1.25, not -0.75.
  return days < 0 ? days - fraction : days + fraction;
}

int DateTime::year() const {
  return CivilOf(day_).year;
}
int DateTime::month() const {
  return CivilOf(day_).month;
}
int DateTime::day() const {
  return CivilOf(day_).day;
}

FormatSettings& GlobalFormatSettings() {
  // Created on first use and shared by reference, so a caller's assignment changes the settings
  // for the whole process.
  static FormatSettings settings;
  return settings;
}

std::string FormatDate(const DateTime& value) {
  const Civil civil = CivilOf(value.dayNumber());
  const char sep = GlobalFormatSettings().dateSeparator;
  // Every list prints dates by the hundred thousand: the digits are written by hand for the
  // dates a table can hold, and the formatter is kept for anything else.
  if (civil.year >= 0 && civil.year <= 9999 && civil.month >= 0 && civil.month <= 99 &&
      civil.day >= 0 && civil.day <= 99) {
    const char text[10] = {static_cast<char>('0' + civil.day / 10),
                           static_cast<char>('0' + civil.day % 10),
                           sep,
                           static_cast<char>('0' + civil.month / 10),
                           static_cast<char>('0' + civil.month % 10),
                           sep,
                           static_cast<char>('0' + civil.year / 1000),
                           static_cast<char>('0' + civil.year / 100 % 10),
                           static_cast<char>('0' + civil.year / 10 % 10),
                           static_cast<char>('0' + civil.year % 10)};
    // The array has no terminating zero, so its length is passed.
    return std::string(text, sizeof text);
  }
  char year[16];
  std::snprintf(year, sizeof year, "%04d", civil.year);
  return TwoDigits(civil.day) + sep + TwoDigits(civil.month) + sep + year;
}

std::string FormatDateTime(const DateTime& value) {
  std::string text = FormatDate(value);
  // The test is on milliseconds, not on the printed time: half a second past midnight still adds "
  // 00:00:00".
  if (value.msOfDay() != 0) {
    const char sep = GlobalFormatSettings().timeSeparator;
    text += ' ' + TwoDigits(value.hour()) + sep + TwoDigits(value.minute()) + sep +
            TwoDigits(value.second());
  }
  return text;
}

std::optional<DateTime> ParseDate(std::string_view text) {
  text = Trim(text);
  std::size_t pos = 0;
  auto date = ReadDate(text, pos);
  // Anything left after the year, even a time, makes the text invalid here.
  if (!date || pos != text.size()) return std::nullopt;
  return date;
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  text = Trim(text);
  std::size_t pos = 0;
  auto date = ReadDate(text, pos);
  if (!date) return std::nullopt;
  if (pos == text.size()) return date;
  // At least one blank must part the date from the time.
  if (text[pos] != ' ') return std::nullopt;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const char sep = GlobalFormatSettings().timeSeparator;
  int hour = 0, minute = 0, second = 0;
  std::size_t digits = 0;
  if (!ReadNumber(text, pos, 2, hour, digits)) return std::nullopt;
  if (pos >= text.size() || text[pos] != sep) return std::nullopt;
  ++pos;
  if (!ReadNumber(text, pos, 2, minute, digits)) return std::nullopt;
  // Seconds may be absent and then count as 0, but a separator after the minutes demands them:
  // "8:05" is read, "8:05:" is not.
  if (pos < text.size()) {
    if (text[pos] != sep) return std::nullopt;
    ++pos;
    if (!ReadNumber(text, pos, 2, second, digits)) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Hours and minutes have only been checked for length so far; fromParts refuses values such as
  // 25:00.
  return DateTime::fromParts(date->year(), date->month(), date->day(), hour, minute, second);
}

std::string FormatGeneral(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // A whole number below 10^15 in magnitude has at most 15 digits: the general form writes it
  // in full, without point or exponent, and so does the integer's own text ("-0" kept).
  if (value > -1e15 && value < 1e15 && value == std::trunc(value)) {
    // Zero is handled apart because the integer conversion would lose its sign.
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  // Fifteen digits hide binary rounding noise, so 0.1 + 0.2 prints as 0,3 with the default
  // separator. 1.5e-7 comes out as "1.5E-07", which the steps below turn into "1,5E-7".
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string raw = buffer;
  std::string text;
  const std::size_t e = raw.find('E');
  std::string mantissa = e == std::string::npos ? raw : raw.substr(0, e);
  for (char& c : mantissa)
    if (c == '.') c = GlobalFormatSettings().decimalSeparator;
  text = mantissa;
  if (e != std::string::npos) {
    // "1E+20" and "1E-05" are written 1E20 and 1E-5.
    std::string exponent = raw.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    text += 'E';
    if (negative) text += '-';
    text += exponent;
  }
  return text;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // from_chars would merely stop at a stray character; this loop refuses it, including a second
  // sign.
  for (char c : digits)
    if (!IsDigit(c)) return std::nullopt;
  // Read the magnitude as unsigned so that the most negative value is accepted too.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 does not fit a signed 64-bit integer, so it cannot be converted and
    // negated; the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> ParseFloat(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  const char sep = GlobalFormatSettings().decimalSeparator;
  // A copy in the form from_chars reads, with a point whatever the separator set: "-1,5E3" becomes
  // "-1.5e3" and gives -1500.
  std::string normal;
  std::size_t pos = 0;
  if (text[pos] == '+' || text[pos] == '-') {
    if (text[pos] == '-') normal += '-';
    ++pos;
  }
  std::size_t mantissaDigits = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    normal += text[pos++];
    ++mantissaDigits;
  }
  if (pos < text.size() && text[pos] == sep) {
    normal += '.';
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) {
      normal += text[pos++];
      ++mantissaDigits;
    }
  }
  // Digits on one side of the separator are enough, so ",5" and "12," are read, but a lone
  // separator or sign is not.
  if (mantissaDigits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
    normal += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) normal += text[pos++];
    std::size_t exponentDigits = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      normal += text[pos++];
      ++exponentDigits;
    }
    if (exponentDigits == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  double value = 0;
  // The sign was normalised above: from_chars accepts "-" but not "+".
  auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // Also refuses a number too large for a double, such as 1E999.
  if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

double RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1;
  // Reached on an exact half. For -2.5 the floor is -3, which is odd, so the result is -2.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string text;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Once the arguments run out, a remaining "%s" is copied as it stands. Inserted text is not
    // scanned again, so a "%s" inside an argument stays literal.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      text += *arg++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

}  // namespace brelvane
