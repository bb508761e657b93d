// RR and the corrected QT intervals of an exam. Every intermediate value is extended
// precision and every result is cut toward zero: the values doctors read must match those of
// the exam sheets already printed, to the millisecond.
#pragma once

#include <cmath>
#include <optional>
#include <string>

namespace brelvane {

// A truncated result stays in the floating type, as the fields receive it.
struct QtcValues {
  std::optional<long double> bazett, fridericia, hodges, rautaharju, sagie, tabo;
};

struct ExamValues {
  std::optional<long double> rr;
  QtcValues qtc;
};

namespace qtc_detail {

// The formulas as written, one definition of their arithmetic: the check of double against
// extended precision runs it, and production (in two steps, below) matches it to the last bit.
template <class T>
std::optional<T> rr(int heartRate) {
  // A heart rate of 0 leaves everything empty; a negative one cannot come from the form and
  // is treated alike rather than feeding a negative RR to a square root.
  if (heartRate <= 0) return std::nullopt;
  return std::trunc(T(60000) / T(heartRate));
}

template <class T>
struct Qtc {
  std::optional<T> bazett, fridericia, hodges, rautaharju, sagie, tabo;
};

template <class T>
Qtc<T> qtc(int heartRate, int qt, int rr) {
  Qtc<T> out;
  if (heartRate <= 0 || qt == 0 || rr == 0) return out;
  const T f = T(heartRate), m = T(qt), r = T(rr);
  const T r1000 = r / T(1000);
  out.bazett = std::trunc(m / std::sqrt(r1000));
  out.fridericia = std::trunc(m / std::exp(T(0.33L) * std::log(r1000)));
  out.hodges = std::trunc(T(heartRate - 60) * T(1.75L) + m);
  out.rautaharju = std::trunc(m + (T(410) - T(656) / (f / T(100) + T(1))));
  out.sagie = std::trunc(T(1000 - rr) * T(0.154L) + m);
  out.tabo = std::trunc(m / std::exp(T(0.3879L) * std::log(r1000)));
  return out;
}

// The same formulas in two steps: what depends on the heart rate and RR alone, then the QT.
// Each step is the very operation of the formula above on the very operands, in its order:
// the results are the same to the last bit, and the first step can be kept per heart rate.
template <class T>
struct RateTerms {
  T sqrtR1000, powFridericia, powTabo, hodges, rautaharju, sagie;
};

template <class T>
RateTerms<T> rateTerms(int heartRate, int rr) {
  const T f = T(heartRate), r = T(rr);
  const T r1000 = r / T(1000);
  RateTerms<T> out;
  out.sqrtR1000 = std::sqrt(r1000);
  out.powFridericia = std::exp(T(0.33L) * std::log(r1000));
  out.powTabo = std::exp(T(0.3879L) * std::log(r1000));
  out.hodges = T(heartRate - 60) * T(1.75L);
  out.rautaharju = T(410) - T(656) / (f / T(100) + T(1));
  out.sagie = T(1000 - rr) * T(0.154L);
  return out;
}

template <class T>
Qtc<T> qtcOfTerms(const RateTerms<T>& terms, int qt) {
  Qtc<T> out;
  const T m = T(qt);
  out.bazett = std::trunc(m / terms.sqrtR1000);
  out.fridericia = std::trunc(m / terms.powFridericia);
  out.hodges = std::trunc(terms.hodges + m);
  out.rautaharju = std::trunc(m + terms.rautaharju);
  out.sagie = std::trunc(terms.sagie + m);
  out.tabo = std::trunc(m / terms.powTabo);
  return out;
}

}  // namespace qtc_detail

// RR from the heart rate (beats per minute); empty when the heart rate is 0 or below.
std::optional<long double> ComputeRR(int heartRate);

// The six QTc values from the heart rate, the QT and the RR as read back from its 16-bit field.
// All stay empty when any of the three is 0 (or the heart rate is below 0). What depends on the
// heart rate and RR alone is kept per heart rate (per thread): a listing meets the same few
// hundred rates over and over, and the logarithms and powers cost most of the formulas.
QtcValues ComputeQtc(int heartRate, int qt, int rr);

// The whole computation for callers that hold no dataset. RR passes through a 16-bit field
// before the QTc formulas read it back: an RR outside -32768..32767 (a heart rate of 1) is
// refused here with the field's range error, and nothing after it is computed.
ExamValues ComputeExamValues(int heartRate, int qt);

// The text a truncated value is stored as: digits, a leading minus when negative.
std::string WholeNumberText(long double value);

}  // namespace brelvane
