/*
 * Checks calendar dates and numbers against their day counts, floating values and texts, and also
 * half-even rounding and %s filling. Many checks are fixed pairs of input and result, while two
 * tests build the expected text with snprintf and compare it over long ranges. Input that cannot
 * be read gives an empty result, so the tests dereference only dates they know to be valid. The
 * date separator is one setting for the whole process, and the tests that change it end by setting
 * '/' again.
 */
#include "platform/data/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvane {
namespace {

// Days count from 1 January of year 1 as day 1, but a default-made DateTime is 30 December 1899,
// so an unset date is not day 1.
TEST(DateTimeTest, DayNumbersAndTheZeroDate) {
  EXPECT_EQ(DateTime::fromParts(1, 1, 1)->dayNumber(), 1);
  EXPECT_EQ(DateTime::fromParts(1899, 12, 30)->dayNumber(), DateTime::kZeroDateDay);
  EXPECT_EQ(DateTime::fromParts(9999, 12, 31)->dayNumber(), DateTime::kLastDay);
  EXPECT_EQ(DateTime(), *DateTime::fromParts(1899, 12, 30));
  // 1 March 2000 follows 29 February of a leap century year.
  EXPECT_EQ(
      DateTime::fromParts(2000, 3, 1)->dayNumber() - DateTime::fromParts(2000, 2, 29)->dayNumber(),
      1);
  const DateTime d = *DateTime::fromParts(2026, 12, 15, 10, 30, 45, 120);
  EXPECT_EQ(d.year(), 2026);
  EXPECT_EQ(d.month(), 12);
  EXPECT_EQ(d.day(), 15);
  EXPECT_EQ(d.hour(), 10);
  EXPECT_EQ(d.minute(), 30);
  EXPECT_EQ(d.second(), 45);
  EXPECT_EQ(d.millisecond(), 120);
  // An impossible date gives an empty result and does not roll over to 1 March. 1900 divides by
  // 100 but not by 400, so it has no 29 February, while 2024 does.
  EXPECT_FALSE(DateTime::fromParts(2026, 2, 29));
  EXPECT_FALSE(DateTime::fromParts(1900, 2, 29));
  EXPECT_TRUE(DateTime::fromParts(2024, 2, 29));
  EXPECT_FALSE(DateTime::fromParts(0, 1, 1));
  EXPECT_FALSE(DateTime::fromParts(2026, 1, 1, 24));
}

TEST(DateTimeTest, EveryDayRoundTripsThroughItsParts) {
  // A step of 97 crosses the whole range in some 37,650 dates, and since no month or year has that
  // length the samples fall on changing days and months.
  for (std::int64_t day = 1; day <= DateTime::kLastDay; day += 97) {
    const DateTime d = *DateTime::fromDayNumber(day);
    ASSERT_EQ(DateTime::fromParts(d.year(), d.month(), d.day())->dayNumber(), day);
  }
}

TEST(DateTimeTest, FloatingValue) {
  EXPECT_EQ(DateTime::fromParts(1900, 1, 1)->dateTimeValue(), 2.0);
  // Before the zero date the time of day adds to the size of the number, not to its value. 29
  // December 1899 is day -1 and 6:00 is a quarter day, which gives -1.25 and not -0.75. After the
  // zero date it simply adds, so 2.5 is noon on 1 January 1900.
  EXPECT_EQ(DateTime::fromParts(1899, 12, 29, 6)->dateTimeValue(), -1.25);
  EXPECT_EQ(*DateTime::fromDateTimeValue(-1.25), *DateTime::fromParts(1899, 12, 29, 6));
  EXPECT_EQ(*DateTime::fromDateTimeValue(2.5), *DateTime::fromParts(1900, 1, 1, 12));
}

struct DateTextCase {
  const char* text;
  // Empty when the text must be refused.
  std::optional<DateTime> date;
};

class ParseDateTest : public ::testing::TestWithParam<DateTextCase> {};

TEST_P(ParseDateTest, ReadsDayMonthYear) {
  EXPECT_EQ(ParseDate(GetParam().text), GetParam().date) << GetParam().text;
}

// Outer spaces and one-digit days or months are accepted. A wrong separator, trailing characters,
// month 13, a three-digit day or year and an empty text are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDateTest,
    ::testing::Values(DateTextCase{"15/01/2026", DateTime::fromParts(2026, 1, 15)},
                      DateTextCase{" 5/1/2027 ", DateTime::fromParts(2027, 1, 5)},
                      DateTextCase{"29/02/2024", DateTime::fromParts(2024, 2, 29)},
                      DateTextCase{"29/02/2026", std::nullopt},
                      DateTextCase{"15-01-2026", std::nullopt},
                      DateTextCase{"15/01/26x", std::nullopt},
                      DateTextCase{"15/13/2026", std::nullopt},
                      DateTextCase{"115/01/2026", std::nullopt},
                      DateTextCase{"15/01/202", std::nullopt}, DateTextCase{"", std::nullopt}));

TEST(DateTextTest, SeparatorIsProcessWide) {
  const DateTime d = *DateTime::fromParts(2027, 1, 5);
  EXPECT_EQ(FormatDate(d), "05/01/2027");
  // Reading and writing follow the same setting, so a text written with spaces reads back only
  // while the space is set.
  GlobalFormatSettings().dateSeparator = ' ';
  EXPECT_EQ(FormatDate(d), "05 01 2027");
  EXPECT_EQ(ParseDate("05 01 2027"), d);
  // The check just below and the ParseDateTest texts expect '/', so the change must not outlast
  // this test.
  GlobalFormatSettings().dateSeparator = '/';
  EXPECT_EQ(FormatDateTime(*DateTime::fromParts(2027, 1, 5, 7, 8, 9)), "05/01/2027 07:08:09");
  // A date at midnight is written without a time, whereas 07:08:09 above is written out.
  EXPECT_EQ(FormatDateTime(d), "05/01/2027");
  EXPECT_EQ(FormatDate(*DateTime::fromParts(33, 3, 3)), "03/03/0033");
}

TEST(NumberTextTest, GeneralForm) {
  EXPECT_EQ(FormatGeneral(60000), "60000");
  EXPECT_EQ(FormatGeneral(-32768), "-32768");
  // The decimal mark is a comma, and an exponent has neither a plus sign nor leading zeros.
  EXPECT_EQ(FormatGeneral(12.5), "12,5");
  EXPECT_EQ(FormatGeneral(0.1), "0,1");
  EXPECT_EQ(FormatGeneral(1e20), "1E20");
  EXPECT_EQ(FormatGeneral(1.5e-7), "1,5E-7");
  EXPECT_EQ(FormatGeneral(123456789012345.0), "123456789012345");
  // Fifteen significant digits are kept, so the sixteenth, a 6, rounds the 5 before it up to 6.
  EXPECT_EQ(FormatGeneral(1234567890123456.0), "1,23456789012346E15");
}

// Dates and whole numbers are written by hand; the C formatter is what they must agree with.
TEST(DateTextTest, HandWrittenDigitsAgreeWithTheFormatter) {
  auto formatted = [](const DateTime& d, char sep) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", d.day(), sep, d.month(), sep, d.year());
    return std::string(text);
  };
  // The first and last centuries, and the years a table holds, with both separators in use.
  const std::pair<int, int> ranges[] = {{1, 120}, {1890, 2110}, {9890, 9999}};
  for (const char sep : {'/', ' '}) {
    GlobalFormatSettings().dateSeparator = sep;
    for (const auto& [first, last] : ranges) {
      // Both ends are included, so the years 1 to 120 run from 1 January 1 to 31 December 120.
      const std::int64_t from = DateTime::fromParts(first, 1, 1)->dayNumber();
      const std::int64_t to = DateTime::fromParts(last, 12, 31)->dayNumber();
      for (std::int64_t day = from; day <= to; ++day) {
        const DateTime d = *DateTime::fromDayNumber(day);
        ASSERT_EQ(FormatDate(d), formatted(d, sep)) << day;
      }
    }
  }
  GlobalFormatSettings().dateSeparator = '/';
}

TEST(NumberTextTest, WholeNumbersAgreeWithTheGeneralFormatter) {
  auto formatted = [](double value) {
    char text[64];
    // Below 1e15 a whole number fits in 15 digits, so %.15G writes neither a decimal mark nor an
    // exponent and the two formatters can be compared directly.
    std::snprintf(text, sizeof text, "%.15G", value);
    return std::string(text);
  };
  // Holds both zeros, as the C formatter writes -0.0 with its sign, and values just outside the
  // 32-bit range. The last entry is 562949953421312, a whole number.
  std::vector<double> values = {0.0,
                                -0.0,
                                1,
                                -1,
                                9,
                                10,
                                -10,
                                32767,
                                -32768,
                                60000,
                                2147483648.0,
                                -2147483649.0,
                                999999999999999.0,
                                -999999999999999.0,
                                9007199254740992.0 / 16};
  // Gives 1, 10, 73, 514 and so on, numbers of growing length and mixed digits. They stay below
  // 2^53, so each is held exactly.
  for (double v = 1; v < 1e15; v = v * 7 + 3) {
    values.push_back(v);
    values.push_back(-v);
  }
  for (const double v : values) EXPECT_EQ(FormatGeneral(v), formatted(v)) << v;
  // Just past the hand-written range, and near it without being whole: the general form.
  EXPECT_EQ(FormatGeneral(1e15), "1E15");
  EXPECT_EQ(FormatGeneral(-1e15), "-1E15");
  // Rounding to 15 digits carries through all the nines and reaches 1E15, although the value
  // itself is below 1e15.
  EXPECT_EQ(FormatGeneral(999999999999999.5), "1E15");
  EXPECT_EQ(FormatGeneral(-0.5), "-0,5");
  EXPECT_EQ(FormatGeneral(123456789012345.6), "123456789012346");
  // The next double after 1 differs only around the sixteenth decimal, which 15 digits do not
  // show.
  EXPECT_EQ(FormatGeneral(std::nextafter(1.0, 2.0)), "1");
}

TEST(NumberTextTest, Parsing) {
  EXPECT_EQ(ParseInteger(" -42 "), -42);
  EXPECT_EQ(ParseInteger("+7"), 7);
  EXPECT_EQ(ParseInteger("9223372036854775807"), INT64_MAX);
  // The smallest value has a magnitude one above INT64_MAX, so it cannot be read as a positive
  // number and then negated.
  EXPECT_EQ(ParseInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(ParseInteger("9223372036854775808"));
  EXPECT_FALSE(ParseInteger("-"));
  EXPECT_FALSE(ParseInteger("1 2"));
  EXPECT_FALSE(ParseInteger("0x10"));
  EXPECT_EQ(ParseFloat("12,5"), 12.5);
  EXPECT_EQ(ParseFloat("+1e3"), 1000.0);
  EXPECT_EQ(ParseFloat(",5"), 0.5);
  EXPECT_FALSE(ParseFloat("12.5"));
  EXPECT_FALSE(ParseFloat("1e"));
  // Too large for a double, so it is refused and not read as infinity.
  EXPECT_FALSE(ParseFloat("1e999"));
  EXPECT_FALSE(ParseFloat(","));
}

TEST(NumberTextTest, RoundHalfEven) {
  // A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Other values go to the
  // nearest whole number.
  EXPECT_EQ(RoundHalfEven(2.5), 2.0);
  EXPECT_EQ(RoundHalfEven(3.5), 4.0);
  EXPECT_EQ(RoundHalfEven(-2.5), -2.0);
  EXPECT_EQ(RoundHalfEven(-3.5), -4.0);
  EXPECT_EQ(RoundHalfEven(2.4999), 2.0);
  EXPECT_EQ(RoundHalfEven(-0.6), -1.0);
}

TEST(FormatTextTest, FillsInOrder) {
  EXPECT_EQ(FormatText("'%s' pour '%s'", {"a", "b"}), "'a' pour 'b'");
  // A percent sign at the end of the text stands for itself and needs no argument.
  EXPECT_EQ(FormatText("100%", {}), "100%");
}

}  // namespace
}  // namespace brelvane
