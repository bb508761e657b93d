#include "app/exam_qtc.h"

#include <cstdio>
#include <stdexcept>

namespace brelvane {

std::optional<long double> ComputeRR(int heartRate) {
  return qtc_detail::rr<long double>(heartRate);
}

QtcValues ComputeQtc(int heartRate, int qt, int rr) {
  auto q = qtc_detail::qtc<long double>(heartRate, qt, rr);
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
