// Type to find on a real exam table (French weights): which name a typed text leads to,
// whatever its case and accents, in the order of NOM_IND; and that the search seeks the index
// instead of reading the rows.
#include "lists/name_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "lists/exam_rows.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::AppendExam;
using testing::RowCounter;
using testing::TempDir;

class NameSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.setEnv(counter.env());
    dbf1.open();
  }
  // Seeks `typed`; the name of the row it leads to, or nothing (the row then stays).
  std::optional<std::string> find(const QString& typed) {
    seeks = 0;
    if (!dbf1.seekKeyPattern(NamePattern(dbf1, typed), &seeks)) return std::nullopt;
    return dbf1.fieldByName("NOM").asString();
  }

  TempDir dir;
  RowCounter counter;
  DbfDataset dbf1;
  int seeks = 0;
};

TEST(SearchLetter, CaseAndAccentsGiveTheBaseLetter) {
  for (const char* form : {"e", "E", "é", "É", "è", "Ê", "ë"})
    EXPECT_EQ(SearchLetter(QString::fromUtf8(form).at(0)), QChar('e')) << form;
  EXPECT_EQ(SearchLetter(QChar('-')), QChar('-'));
  EXPECT_EQ(SearchLetter(QChar(' ')), QChar(' '));
  EXPECT_EQ(SearchLetter(QString::fromUtf8("Ç").at(0)), QChar('c'));
}

TEST_F(NameSearchTest, TheFirstNameInIndexOrderThatBeginsWithTheText) {
  for (const char* nom : {"MARTIN-DUVAL", "DUPONT", "ETA", "ÉTIENNE", "dupond", "LEBLANC", "DAVID",
                          "LE GOFF", "DUA", "MARTIN", "ETZ", "ÉLODIE", "Zoé"})
    AppendExam(dbf1, {nom});
  struct Case {
    const char* typed;
    const char* expected;  // null: no name begins with it
  };
  const Case cases[] = {
      // Accents and case: ETA and ETZ sort between "eti" and ÉTIENNE, yet do not match.
      {"eti", "ÉTIENNE"},
      {"ÉTI", "ÉTIENNE"},
      {"Eti", "ÉTIENNE"},
      {"el", "ÉLODIE"},
      {"zoe", "Zoé"},
      {"ZOÉ", "Zoé"},
      // Small letters sort before capitals under these weights.
      {"dup", "dupond"},
      {"DUPONT", "DUPONT"},
      {"du", "dupond"},
      // Double names: the blank and the hyphen are letters of their own.
      {"le", "LE GOFF"},
      {"le ", "LE GOFF"},
      {"le g", "LE GOFF"},
      {"leb", "LEBLANC"},
      {"martin", "MARTIN"},
      {"martin-", "MARTIN-DUVAL"},
      {"martin-d", "MARTIN-DUVAL"},
      // Blanks at the end: the key's padding.
      {"martin  ", "MARTIN"},
      {"eta ", "ETA"},
      // Between two names (DUA < DUB... < DUPONT), before the first, after the last.
      {"dub", nullptr},
      {"a", nullptr},
      {"zz", nullptr},
      {"lex", nullptr},
      {"ω", nullptr},
  };
  for (const Case& c : cases) {
    dbf1.first();
    const std::string before = dbf1.fieldByName("NOM").asString();
    const std::optional<std::string> found = find(QString::fromUtf8(c.typed));
    if (c.expected == nullptr) {
      EXPECT_FALSE(found) << c.typed << " led to " << found.value_or("");
      EXPECT_EQ(dbf1.fieldByName("NOM").asString(), before) << c.typed;
    } else {
      EXPECT_EQ(found.value_or("(none)"), c.expected) << c.typed;
    }
  }
}

TEST_F(NameSearchTest, SeeksTheIndexWithoutReadingTheRowsBetween) {
  // 3000 names before DUPONT and 3000 after, in capitals as the main window stores them.
  for (int i = 0; i < 3000; ++i) {
    AppendExam(dbf1, {"D" + std::string(1, static_cast<char>('A' + i % 20)) + std::to_string(i)});
    AppendExam(dbf1, {"E" + std::to_string(i)});
  }
  AppendExam(dbf1, {"DUPONT"});
  AppendExam(dbf1, {"ÉTIENNE"});
  dbf1.first();
  for (const char* typed : {"d", "du", "dup", "dupo", "dupon", "dupont", "eti", "étienne"}) {
    counter.reset();
    const std::optional<std::string> found = find(QString::fromUtf8(typed));
    ASSERT_TRUE(found) << typed;
    // The row found, read to know it is not deleted, and read again as the current row.
    EXPECT_LE(counter.rows(), 4) << typed;
    // One seek for the lowest key that can match, and at most one more per letter whose
    // small form no name uses.
    EXPECT_LE(seeks, static_cast<int>(QString::fromUtf8(typed).size()) + 1) << typed;
  }
  counter.reset();
  EXPECT_FALSE(find(QStringLiteral("dux")));
  EXPECT_LE(counter.rows(), 2);
  // What a walk through the rows would have read.
  counter.reset();
  dbf1.first();
  for (int i = 0; i < 100; ++i) dbf1.next();
  EXPECT_GE(counter.rows(), 100);
}

TEST_F(NameSearchTest, PassesOverDeletedRows) {
  AppendExam(dbf1, {"DUPONT", "Anne"});
  AppendExam(dbf1, {"DUPONT", "Marc"});
  AppendExam(dbf1, {"DURAND"});
  dbf1.first();
  dbf1.deleteRecord();  // DUPONT Anne
  ASSERT_EQ(find(QStringLiteral("dup")), std::optional<std::string>("DUPONT"));
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "Marc");
  dbf1.first();
  dbf1.deleteRecord();  // DUPONT Marc
  dbf1.last();
  EXPECT_FALSE(find(QStringLiteral("dup")));
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DURAND");
}

}  // namespace
}  // namespace brelvane
