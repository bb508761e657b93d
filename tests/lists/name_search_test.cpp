// Type to find on a real exam table (French weights): which name a typed text leads to,
// whatever its case and accents, in the order of NOM_IND; and that the search seeks the index
// instead of reading the rows.
#include "lists/name_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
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

// Against a walk through every name: on random names of letters in several cases and accents,
// under three kinds of collation (the French weights, byte order, weights shared by small and
// capital letters), the seek finds what the first matching name in index order is.
TEST(NameSearchAgainstAWalk, AgreesUnderEveryKindOfCollation) {
  const QString letters = QString::fromUtf8("aAeEéÉèdDtTiI -");
  for (const int driver : {0x0E, 0x57, 0x61}) {
    TempDir dir;
    {
      DbfDataset maker;
      maker.setFilePath(dir.path());
      maker.setTableName("t.dbf");
      maker.indexDefs().add("NOM_IND", "NOM", ixExpression);
      maker.fieldDefs().add("NOM", ftString, 8);
      maker.setLanguageId(driver);
      maker.createTableFile();
    }
    DbfDataset dbf;
    dbf.setFilePath(dir.path());
    dbf.setTableName("t.dbf");
    dbf.indexDefs().add("NOM_IND", "NOM", ixExpression);
    dbf.setIndexName("NOM_IND");
    dbf.open();
    ASSERT_NE(dbf.indexCursor(), nullptr) << driver;
    std::mt19937 random(static_cast<unsigned>(driver));
    auto randomText = [&](int length) {
      QString text;
      for (int i = 0; i < length; ++i)
        text += letters.at(static_cast<int>(random() % letters.size()));
      return text;
    };
    for (int i = 0; i < 300; ++i) {
      dbf.append();
      dbf.fieldByName("NOM").setAsString(
          randomText(1 + static_cast<int>(random() % 6)).toStdString());
      dbf.post();
    }
    std::vector<QString> inOrder;
    for (dbf.first(); !dbf.eof(); dbf.next())
      inOrder.push_back(QString::fromStdString(dbf.fieldByName("NOM").asString()));
    auto matches = [](QString name, const QString& typed) {
      name = name.leftJustified(typed.size(), QLatin1Char(' '));
      for (int i = 0; i < typed.size(); ++i)
        if (SearchLetter(name.at(i)) != SearchLetter(typed.at(i))) return false;
      return true;
    };
    int found = 0, missed = 0;
    for (int t = 0; t < 400; ++t) {
      const QString typed = randomText(1 + static_cast<int>(random() % 3));
      std::optional<QString> expected;
      for (const QString& name : inOrder) {
        if (matches(name, typed)) {
          expected = name;
          break;
        }
      }
      dbf.first();
      const bool seeked = dbf.seekKeyPattern(NamePattern(dbf, typed));
      ASSERT_EQ(seeked, expected.has_value()) << driver << " \"" << typed.toStdString() << "\"";
      ++(seeked ? found : missed);
      if (!seeked) continue;
      const QString name = QString::fromStdString(dbf.fieldByName("NOM").asString());
      // Under shared weights two names the index holds equal may stand in either order.
      if (driver == 0x61) {
        EXPECT_TRUE(matches(name, typed)) << typed.toStdString() << " -> " << name.toStdString();
        EXPECT_LE(std::find(inOrder.begin(), inOrder.end(), name) - inOrder.begin(),
                  std::find(inOrder.begin(), inOrder.end(), *expected) - inOrder.begin() + 3);
      } else {
        EXPECT_EQ(name.toStdString(), expected->toStdString())
            << driver << " \"" << typed.toStdString() << "\"";
      }
    }
    // Both outcomes were put to the test.
    EXPECT_GT(found, 100) << driver;
    EXPECT_GT(missed, 20) << driver;
  }
}

}  // namespace
}  // namespace brelvane
