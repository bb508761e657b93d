#include "app/exam_classification.h"

#include <gtest/gtest.h>

namespace brelvane {
namespace {

struct ClassCase {
  const char* sex;
  std::optional<long double> fridericia;
  const char* title;  // nullptr: titles left as they are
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
      {"Masculin", std::nullopt, "Intervalle QT court"},
      {"Féminin", std::nullopt, "Intervalle QT court"},
      {"masculin", 450, nullptr},
      {"FÉMININ", 450, nullptr},
      {"Feminin", 450, nullptr},
      {"", 450, nullptr},
      {"Masculin ", 450, nullptr},
      {"Autre", 300, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "'" << c.sex << "' " << (c.fridericia ? double(*c.fridericia) : -1.0));
    const auto title = ClassifyQt(c.sex, c.fridericia);
    if (c.title) {
      ASSERT_TRUE(title.has_value());
      EXPECT_EQ(*title, c.title);
    } else {
      EXPECT_FALSE(title.has_value());
    }
  }
}

}  // namespace
}  // namespace brelvane
