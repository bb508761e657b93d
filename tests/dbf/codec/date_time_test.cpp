/*
 * Checks DbfDateTime against calendar facts and the numeric forms it converts to and from: day
 * number, Julian day, millisecond timestamp and fractional day value. Each form is built from
 * known parts and read back, so an error in one direction cannot hide behind the other. Input
 * outside years 1 to 9999, or with an impossible part, must give an empty optional.
 */
#include "dbf/codec/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brelvane {
namespace {

// Reference day numbers and Julian days taken from the calendars themselves, not from the code:
// 1 January 2000 is Julian day 2451545; 30 December 1899 is day 693594 of the date count
// that starts at 1 January of year 1.
struct DayCase {
  int year, month, day;
  std::int64_t dayNumber;
  std::int64_t julianDay;
};

class DateTimeDays : public ::testing::TestWithParam<DayCase> {};

TEST_P(DateTimeDays, CountsDaysFromYearOne) {
  const DayCase& c = GetParam();
  std::optional<DbfDateTime> value = DbfDateTime::fromParts(c.year, c.month, c.day);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dayNumber(), c.dayNumber);
  EXPECT_EQ(value->julianDay(), c.julianDay);
  DateParts p = value->parts();
  EXPECT_EQ(p.year, c.year);
  EXPECT_EQ(p.month, c.month);
  EXPECT_EQ(p.day, c.day);
  EXPECT_EQ(DbfDateTime::fromDayNumber(c.dayNumber), value);
  // The two counts run in step, the Julian day being the day number plus 1721425; the second
  // argument, 0, puts the time at midnight.
  EXPECT_EQ(DbfDateTime::fromJulianDay(c.julianDay, 0), value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeDays,
    ::testing::Values(DayCase{1, 1, 1, 1, 1721426}, DayCase{1899, 12, 30, 693594, 2415019},
                      DayCase{1970, 1, 1, 719163, 2440588}, DayCase{2000, 1, 1, 730120, 2451545},
                      DayCase{2000, 2, 29, 730179, 2451604}, DayCase{2026, 1, 15, 739631, 2461056},
                      DayCase{9999, 12, 31, 3652059, 5373484}));

TEST(DateTime, ZeroIsThirtiethOfDecember1899AtMidnight) {
  DbfDateTime zero;
  DateParts p = zero.parts();
  EXPECT_EQ(p.year, 1899);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 30);
  EXPECT_EQ(p.hour, 0);
  EXPECT_EQ(zero.dateTimeValue(), 0.0);
}

TEST(DateTime, RefusesInvalidParts) {
  struct Bad {
    int y, mo, d, h, mi, s, ms;
  };
  // Most cases break one limit by a single step. 1900 is refused as divisible by 100 but not by
  // 400, whereas 29 February 2000 is accepted below.
  for (Bad b :
       {Bad{2026, 13, 40, 0, 0, 0, 0}, Bad{2023, 2, 29, 0, 0, 0, 0}, Bad{1900, 2, 29, 0, 0, 0, 0},
        Bad{0, 1, 1, 0, 0, 0, 0}, Bad{10000, 1, 1, 0, 0, 0, 0}, Bad{2026, 1, 0, 0, 0, 0, 0},
        Bad{2026, 1, 1, 24, 0, 0, 0}, Bad{2026, 1, 1, 0, 60, 0, 0}, Bad{2026, 1, 1, 0, 0, 60, 0},
        Bad{2026, 1, 1, 0, 0, 0, 1000}}) {
    EXPECT_FALSE(DbfDateTime::fromParts(b.y, b.mo, b.d, b.h, b.mi, b.s, b.ms))
        << b.y << "-" << b.mo << "-" << b.d << " " << b.h << ":" << b.mi << ":" << b.s;
  }
  EXPECT_TRUE(DbfDateTime::fromParts(2000, 2, 29, 23, 59, 59, 999));
}

TEST(DateTime, TimestampCountsMillisecondsWithYearOneStartingAtOneDay) {
  DbfDateTime first = *DbfDateTime::fromParts(1, 1, 1);
  EXPECT_EQ(first.timestampMs(), 86400000.0);
  DbfDateTime t = *DbfDateTime::fromParts(2026, 1, 15, 10, 30, 15, 250);
  double expected = 739631.0 * 86400000.0 + ((10 * 60 + 30) * 60 + 15) * 1000.0 + 250.0;
  EXPECT_EQ(t.timestampMs(), expected);
  EXPECT_EQ(DbfDateTime::fromTimestampMs(expected), t);
  // 86399999 is one millisecond before the first valid instant, and 3652060 is the day after 31
  // December 9999.
  for (double bad : {0.0, 86399999.0, -5.0, 1e300, 3652060.0 * 86400000.0}) {
    EXPECT_FALSE(DbfDateTime::fromTimestampMs(bad)) << bad;
  }
}

TEST(DateTime, DateTimeValueCountsDaysFromTheZeroDate) {
  struct Case {
    double value;
    int y, mo, d, h, mi;
  };
  // A negative value has its whole part counted backwards but its fraction still forwards from
  // midnight: -1.25 is 29 December at 06:00, not 28 December at 18:00.
  for (Case c : {Case{0.0, 1899, 12, 30, 0, 0}, Case{1.5, 1899, 12, 31, 12, 0},
                 Case{-1.25, 1899, 12, 29, 6, 0}, Case{46037.75, 2026, 1, 15, 18, 0},
                 Case{-693593.0, 1, 1, 1, 0, 0}}) {
    std::optional<DbfDateTime> t = DbfDateTime::fromDateTimeValue(c.value);
    ASSERT_TRUE(t) << c.value;
    DateParts p = t->parts();
    EXPECT_EQ(p.year, c.y) << c.value;
    EXPECT_EQ(p.month, c.mo) << c.value;
    EXPECT_EQ(p.day, c.d) << c.value;
    EXPECT_EQ(p.hour, c.h) << c.value;
    EXPECT_EQ(p.minute, c.mi) << c.value;
    EXPECT_EQ(t->dateTimeValue(), c.value);
  }
  // A time that rounds to the next midnight moves to the next day.
  EXPECT_EQ(DbfDateTime::fromDateTimeValue(0.9999999999), DbfDateTime::fromParts(1899, 12, 31));
  // The valid days run from -693593 to 2958465, so the first two values lie one day outside.
  for (double bad : {-693594.0, 2958466.0, std::nan("")}) {
    EXPECT_FALSE(DbfDateTime::fromDateTimeValue(bad)) << bad;
  }
}

}  // namespace
}  // namespace brelvane
