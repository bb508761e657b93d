#include "app/exam_qtc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace brelvane {
namespace {

constexpr long long kEmpty = -999999;  // marks a field that must stay empty

struct QtcCase {
  int f, m;
  long long rr, bazett, fridericia, hodges, rautaharju, sagie, tabo;
};

long long value(const std::optional<long double>& v) {
  if (!v) return kEmpty;
  EXPECT_EQ(*v, static_cast<long double>(static_cast<long long>(*v))) << "not whole";
  return static_cast<long long>(*v);
}

TEST(ExamQtc, WorkedExamplesAndEdgeCases) {
  const QtcCase cases[] = {
      {84, 430, 714, 508, 480, 472, 483, 474, 490},
      {60, 400, 1000, 400, 400, 400, 400, 400, 400},
      {120, 350, 500, 494, 439, 455, 461, 427, 457},
      {30, 100, 2000, 70, 79, 47, 5, -54, 76},
      {500, 1000, 120, 2886, 2013, 1770, 1300, 1135, 2276},
      // an empty heart rate reads as 0: everything empty
      {0, 430, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
      {0, 0, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
      // a negative heart rate behaves as 0
      {-60, 400, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
      // heart rate set, QT empty: RR only
      {84, 0, 714, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "F=" << c.f << " M=" << c.m);
    const ExamValues v = ComputeExamValues(c.f, c.m);
    EXPECT_EQ(value(v.rr), c.rr);
    EXPECT_EQ(value(v.qtc.bazett), c.bazett);
    EXPECT_EQ(value(v.qtc.fridericia), c.fridericia);
    EXPECT_EQ(value(v.qtc.hodges), c.hodges);
    EXPECT_EQ(value(v.qtc.rautaharju), c.rautaharju);
    EXPECT_EQ(value(v.qtc.sagie), c.sagie);
    EXPECT_EQ(value(v.qtc.tabo), c.tabo);
  }
}

TEST(ExamQtc, FridericiaIsTruncatedNotRounded) {
  // 480.56 and 439.95 before truncation: a rounding implementation gives 481 and 440.
  const long double exact84 = 430.0L / expl(0.33L * logl(0.714L));
  ASSERT_GT(exact84 - 480.0L, 0.5L);
  EXPECT_EQ(*ComputeExamValues(84, 430).qtc.fridericia, 480.0L);
  const long double exact120 = 350.0L / expl(0.33L * logl(0.5L));
  ASSERT_GT(exact120 - 439.0L, 0.9L);
  EXPECT_EQ(*ComputeExamValues(120, 350).qtc.fridericia, 439.0L);
}

TEST(ExamQtc, QtcFormulasReadTheTruncatedRR) {
  // 60000 / 84 = 714.28...; the formulas must see 714. With the exact quotient Bazett would
  // be 508.78 (still 508) but Sagie 473.95 gives 473 instead of 474.
  EXPECT_EQ(*ComputeQtc(84, 430, 714).sagie, 474.0L);
  EXPECT_EQ(*ComputeQtc(84, 430, 715).sagie, 473.0L);
}

TEST(ExamQtc, HeartRateOfOneIsRefusedByTheRRField) {
  try {
    ComputeExamValues(1, 400);
    FAIL() << "no range error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(),
                 "60000 n'est pas une valeur correcte pour le champ 'RR'. Les valeurs doivent "
                 "être comprises entre -32768 et 32767");
  }
  EXPECT_EQ(*ComputeRR(1), 60000.0L);
  EXPECT_EQ(*ComputeExamValues(2, 400).rr, 30000.0L);
}

TEST(ExamQtc, DoubleArithmeticAgreesOverTheFormDomain) {
  // The form lets the heart rate take 30..500 and the QT 100..1000 in steps of 5; over that
  // whole domain, double arithmetic in the same order truncates to the same values.
  int checked = 0;
  for (int f = 30; f <= 500; ++f) {
    const auto rrExt = qtc_detail::rr<long double>(f);
    const auto rrDbl = qtc_detail::rr<double>(f);
    ASSERT_EQ(static_cast<long long>(*rrExt), static_cast<long long>(*rrDbl)) << f;
    const int r = static_cast<int>(*rrExt);
    for (int m = 100; m <= 1000; m += 5) {
      const auto e = qtc_detail::qtc<long double>(f, m, r);
      const auto d = qtc_detail::qtc<double>(f, m, r);
      auto same = [&](const auto& a, const auto& b, const char* name) {
        ASSERT_TRUE(a && b);
        ASSERT_EQ(static_cast<long long>(*a), static_cast<long long>(*b))
            << name << " F=" << f << " M=" << m;
      };
      same(e.bazett, d.bazett, "Bazett");
      same(e.fridericia, d.fridericia, "Fridericia");
      same(e.hodges, d.hodges, "Hodges");
      same(e.rautaharju, d.rautaharju, "Rautaharju");
      same(e.sagie, d.sagie, "Sagie");
      same(e.tabo, d.tabo, "Tabo");
      ++checked;
    }
  }
  EXPECT_EQ(checked, 471 * 181);
}

// The same value to the last bit, or both empty; NaN (a negative RR handed in by a caller)
// counts as itself.
bool SameBits(const std::optional<long double>& a, const std::optional<long double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

// What ComputeQtc keeps per heart rate must change no result by a single bit: over every heart
// rate a table can hold whose RR fits its field, each with QTs over the whole 16-bit range, and
// over the form's whole domain, against the formulas as written. The rates are met in an
// order that makes rates sharing a slot of what is kept follow one another, and with an RR
// other than the heart rate's own, so that a value kept for one rate or RR is never served for
// another.
TEST(ExamQtc, ValuesKeptPerHeartRateAreThoseOfTheFormulasBitForBit) {
  const auto check = [](int f, int m, int r) {
    const auto plain = qtc_detail::qtc<long double>(f, m, r);
    const QtcValues kept = ComputeQtc(f, m, r);
    return SameBits(kept.bazett, plain.bazett) && SameBits(kept.fridericia, plain.fridericia) &&
           SameBits(kept.hodges, plain.hodges) && SameBits(kept.rautaharju, plain.rautaharju) &&
           SameBits(kept.sagie, plain.sagie) && SameBits(kept.tabo, plain.tabo);
  };
  const int qts[] = {-32768, 1, 32767};
  long checked = 0;
  for (int slot = 0; slot < 1024; ++slot) {
    for (int f = slot == 0 ? 1024 : slot; f <= 32767; f += 1024) {
      const int r = static_cast<int>(*qtc_detail::rr<long double>(f));
      if (r > 32767) continue;  // a heart rate of 1: its RR does not fit, nothing is computed
      for (int m : qts) {
        ASSERT_TRUE(check(f, m, r)) << "F=" << f << " M=" << m;
        ++checked;
      }
      // The same rate with another RR, and again with its own.
      if (f % 7 == 0) {
        ASSERT_TRUE(check(f, 430, r + 1)) << "F=" << f << " RR+1";
        ASSERT_TRUE(check(f, 430, -r)) << "F=" << f << " RR<0";
        ASSERT_TRUE(check(f, 430, r)) << "F=" << f;
      }
    }
  }
  for (int f = 30; f <= 500; ++f) {
    const int r = static_cast<int>(*qtc_detail::rr<long double>(f));
    for (int m = 100; m <= 1000; m += 5) {
      ASSERT_TRUE(check(f, m, r)) << "F=" << f << " M=" << m;
      ++checked;
    }
  }
  // Empty where the formulas are: no heart rate, no QT, no RR.
  for (const auto& [f, m, r] :
       {std::tuple{0, 430, 714}, {-84, 430, 714}, {84, 0, 714}, {84, 430, 0}}) {
    const QtcValues none = ComputeQtc(f, m, r);
    EXPECT_FALSE(none.bazett || none.fridericia || none.hodges || none.rautaharju || none.sagie ||
                 none.tabo);
  }
  EXPECT_EQ(checked, 32766L * 3 + 471 * 181);
}

TEST(ExamQtc, WholeNumberText) {
  EXPECT_EQ(WholeNumberText(508.0L), "508");
  EXPECT_EQ(WholeNumberText(-54.0L), "-54");
  EXPECT_EQ(WholeNumberText(-0.0L), "0");
  EXPECT_EQ(WholeNumberText(2886.0L), "2886");
}

}  // namespace
}  // namespace brelvane
