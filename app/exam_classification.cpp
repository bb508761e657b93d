/*
 * Classes a QT interval by comparing the Fridericia value with fixed limits, the upper one chosen
 * by sex.
 */
#include "app/exam_classification.h"

namespace brelvane {

std::string_view ClassifyQt(std::string_view sexText, std::optional<long double> fridericia) {
  long double upper;
  if (sexText == kSexMale)
    upper = 440;
  else if (sexText == kSexFemale)
    upper = 460;
  else
    return kTitleNone;
  if (!fridericia) return kTitleNone;
  const long double v = *fridericia;
  if (v < 350) return kTitleShort;
  // Strict: a man's 440 is still normal.
  if (v > upper) return kTitleLong;
  return kTitleNormal;
}

}  // namespace brelvane
