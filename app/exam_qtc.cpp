#include "app/exam_qtc.h"

#include <cstdio>
#include <stdexcept>

namespace brelvane {

std::optional<long double> ComputeRR(int heartRate) {
  return qtc_detail::rr<long double>(heartRate);
}

namespace {

// The terms of the last heart rate and RR met in each slot, the slot chosen by the heart rate.
class RateTermsCache {
 public:
  const qtc_detail::RateTerms<long double>& of(int heartRate, int rr) {
    Slot& slot = slots_[static_cast<unsigned>(heartRate) % kSlots];
    if (!slot.filled || slot.heartRate != heartRate || slot.rr != rr) {
      slot.terms = qtc_detail::rateTerms<long double>(heartRate, rr);
      slot.heartRate = heartRate;
      slot.rr = rr;
      slot.filled = true;
    }
    return slot.terms;
  }

 private:
  static constexpr unsigned kSlots = 1024;
  struct Slot {
    qtc_detail::RateTerms<long double> terms;
    int heartRate = 0;
    int rr = 0;
    bool filled = false;
  };
  Slot slots_[kSlots];
};

}  // namespace

QtcValues ComputeQtc(int heartRate, int qt, int rr) {
  if (heartRate <= 0 || qt == 0 || rr == 0) return {};
  thread_local RateTermsCache cache;
  const auto q = qtc_detail::qtcOfTerms(cache.of(heartRate, rr), qt);
  return {q.bazett, q.fridericia, q.hodges, q.rautaharju, q.sagie, q.tabo};
}

ExamValues ComputeExamValues(int heartRate, int qt) {
  ExamValues out;
  out.rr = ComputeRR(heartRate);
  if (!out.rr) return out;
  // The RR field's range check: the same refusal as the 16-bit field of the dataset.
  const long double rr = *out.rr;
  if (rr < -32768.0L || rr > 32767.0L) {
    throw std::range_error(WholeNumberText(rr) +
                           " n'est pas une valeur correcte pour le champ 'RR'. Les valeurs "
                           "doivent être comprises entre -32768 et 32767");
  }
  out.qtc = ComputeQtc(heartRate, qt, static_cast<int>(rr));
  return out;
}

std::string WholeNumberText(long double value) {
  // The value is already whole; going through an integer drops any "-0".
  return std::to_string(static_cast<long long>(value));
}

}  // namespace brelvane
