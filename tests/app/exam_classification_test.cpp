/*
 * Checks the title ClassifyQt gives for a sex and an optional value, one table row per case. The
 * rows sit on both sides of each limit: 349/350 for both sexes, 440/441 for "Masculin" and 460/461
 * for "Féminin". The sex has to match exactly, so another case, a lost accent or a trailing space
 * gives the plain title.
 */
#include "app/exam_classification.h"

#include <gtest/gtest.h>

namespace brelvane {
namespace {

struct ClassCase {
  const char* sex;
  std::optional<long double> fridericia;
  const char* title;
};

TEST(ExamClassification, Cases) {
  const ClassCase cases[] = {
      {"Masculin", 349, "Intervalle QT court"},
      {"Masculin", 350, "Intervalle QT normal"},
      {"Masculin", 351, "Intervalle QT normal"},
      {"Masculin", 440, "Intervalle QT normal"},
      {"Masculin", 441, "Intervalle QT long"},
      {"Masculin", 450, "Intervalle QT long"},
      {"Féminin", 349, "Intervalle QT court"},
      {"Féminin", 350, "Intervalle QT normal"},
      {"Féminin", 441, "Intervalle QT normal"},
      {"Féminin", 450, "Intervalle QT normal"},
      {"Féminin", 460, "Intervalle QT normal"},
      {"Féminin", 461, "Intervalle QT long"},
      {"Masculin", 1000, "Intervalle QT long"},
      {"Féminin", 2013, "Intervalle QT long"},
      {"Masculin", 79, "Intervalle QT court"},
      {"Féminin", -54, "Intervalle QT court"},
      // Nothing to class: the plain title, never a class read from a missing value.
      {"Masculin", std::nullopt, "Intervalle QT"},
      {"Féminin", std::nullopt, "Intervalle QT"},
      {"", std::nullopt, "Intervalle QT"},
      {"masculin", 450, "Intervalle QT"},
      {"FÉMININ", 450, "Intervalle QT"},
      {"Feminin", 450, "Intervalle QT"},
      {"", 450, "Intervalle QT"},
      {"Masculin ", 450, "Intervalle QT"},
      {"Autre", 300, "Intervalle QT"},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the trace tells which one failed. A missing value is
    // printed as -1, which no row uses as a real value.
    SCOPED_TRACE(::testing::Message()
                 << "'" << c.sex << "' " << (c.fridericia ? double(*c.fridericia) : -1.0));
    EXPECT_EQ(ClassifyQt(c.sex, c.fridericia), c.title);
  }
}

}  // namespace
}  // namespace brelvane
