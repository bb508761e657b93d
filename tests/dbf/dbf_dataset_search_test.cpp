// The table dataset's filter and searches in physical order: the filter's string options,
// what happens to a filter that does not compile, OnFilterRecord after the expression, locate
// and lookup by scanning, and the find operations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/expr_words.h"
#include "support/error_of.h"
#include "support/tables.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ErrorOf;
using testing::TempDir;

// A table NOM C20, PRENOM C10, N N4 (code page 850) with the given rows appended through the
// dataset, so that accents are stored in the table's code page. Rows in `deleted` (by index)
// are deleted afterwards.
struct Row {
  std::string nom, prenom;
  // Identifies the row in every expectation and in MakeTable's deletions, so it must be unique
  // within a table.
  int n;
};

std::string MakeTable(const TempDir& dir, const std::vector<Row>& rows,
                      const std::vector<int>& deleted = {}) {
  const std::string path = dir.file("t.dbf");
  {
    DbfFieldDefs defs(DbfVersion::xBaseIV);
    defs.add("NOM", 'C', 20);
    defs.add("PRENOM", 'C', 10);
    defs.add("N", 'N', 4);
    testing::CreateTable(path, DbfVersion::xBaseIV, defs);
  }
  DbfDataset dbf;
  dbf.setTableName(path);
  dbf.open();
  for (const Row& r : rows) {
    dbf.append();
    dbf.fieldByName("NOM").setAsString(r.nom);
    dbf.fieldByName("PRENOM").setAsString(r.prenom);
    dbf.fieldByName("N").setAsInteger(r.n);
    dbf.post();
  }
  // The values are indexes into `rows`, counted from 0: with {5}, the row whose N is rows[5].n is
  // deleted.
  for (int recNo : deleted) {
    // The row is looked up by its N from the top each time, because earlier deletions change how
    // many steps lead to it. The walk stops only at a match, so each index must be valid and
    // listed once.
    dbf.first();
    while (dbf.fieldByName("N").asInteger() != rows[static_cast<std::size_t>(recNo)].n) dbf.next();
    dbf.deleteRecord();
  }
  // Closed before the path is returned, so that each test opens the finished table with a dataset
  // of its own.
  dbf.close();
  return path;
}

// N runs from 1 to 5 in physical order, so a list of numbers shows both which rows appear and in
// what order. Three names begin with "du" in different cases, which separates exact from
// case-insensitive prefix matches: DU* accepts only row 1, or rows 1, 2 and 4 when case is
// ignored.
const std::vector<Row> kRows = {
    {"DUPONT", "Éric", 1}, {"Durand", "Anne", 2}, {"LEFÈVRE", "Zoé", 3},
    {"dupuis", "Marc", 4}, {"MARTIN", "Léa", 5},
};

// Walks the rows that are visible under the current filter and leaves the dataset at its end, so a
// test that needs a position must set it again afterwards.
std::vector<int> Numbers(DbfDataset& dbf) {
  std::vector<int> n;
  for (dbf.first(); !dbf.eof(); dbf.next()) n.push_back(dbf.fieldByName("N").asInteger());
  return n;
}

struct FilterCase {
  std::string text;
  FilterOptions options;
  // N of each accepted row, in physical order.
  std::vector<int> rows;
};

class DbfDatasetFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DbfDatasetFilter, ShowsTheRowsTheExpressionAccepts) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf("Dbf1");
  dbf.setTableName(path);
  // Text, options and switch are all set while the table is closed, so the open itself has to put
  // the filter into effect.
  dbf.setFilter(GetParam().text);
  dbf.setFilterOptions(GetParam().options);
  dbf.setFiltered(true);
  dbf.open();
  EXPECT_EQ(Numbers(dbf), GetParam().rows);
  // Switched off, every row is back.
  dbf.setFiltered(false);
  // The change takes effect on the open table, without opening it again.
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 4, 5}));
}

// With foNoPartialCompare the star is an ordinary character, which no name contains, so DU* finds
// nothing. Stars on both sides look inside the text: *È* meets LEFÈVRE.
INSTANTIATE_TEST_SUITE_P(Options, DbfDatasetFilter,
                         ::testing::Values(
                             // Trimmed text, compared case-sensitively by default.
                             FilterCase{"NOM = 'DUPONT'", 0, {1}},
                             FilterCase{"NOM = 'dupont'", 0, {}},
                             FilterCase{"NOM = 'dupont'", foCaseInsensitive, {1}},
                             // A star asks for a prefix, unless partial comparison is off.
                             FilterCase{"NOM = 'DU*'", 0, {1}},
                             FilterCase{"NOM = 'DU*'", foCaseInsensitive, {1, 2, 4}},
                             FilterCase{"NOM = 'DU*'", foNoPartialCompare | foCaseInsensitive, {}},
                             FilterCase{"NOM = '*È*'", 0, {3}},
                             // Accents of the table's code page meet those of the typed text.
                             FilterCase{"PRENOM = 'Zoé'", 0, {3}},
                             FilterCase{"N > 2 AND N < 5", 0, {3, 4}}, FilterCase{"N = 9", 0, {}}));

// Two kinds of bad filter are told apart at open: an unknown field only costs the filter, while a
// syntax error stops the open. Once the table is open, both are refused and the filter in force
// stays.
TEST(DbfDataset, FilterNamingAnUnknownFieldIsDroppedAtOpenButRefusedLater) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf("Dbf1");
  dbf.setTableName(path);
  dbf.setFilter("XYZ = 1");
  dbf.setFiltered(true);
  dbf.open();
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 4, 5}));
  // The text is cleared, not merely ignored, so the caller can see that the filter was dropped.
  EXPECT_EQ(dbf.filter(), "");
  dbf.close();

  // A text the language itself refuses fails the open.
  dbf.setFilter("NOM PRENOM");
  EXPECT_EQ(ErrorOf([&] { dbf.open(); }), "Missing operator between 'NOM' and 'PRENOM'");
  EXPECT_FALSE(dbf.active());

  // On an open table a refused text changes nothing.
  dbf.setFilter("N < 3");
  // The failed open left the dataset closed and reusable, and filtering is still switched on from
  // the start of the test, so the new text applies at once.
  dbf.open();
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2}));
  EXPECT_EQ(ErrorOf([&] { dbf.setFilter("XYZ = 1"); }),
            "Dbf1: Index based on unknown field \"XYZ\".");
  EXPECT_EQ(dbf.filter(), "N < 3");
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2}));
  // Well formed and on a known field, but its result is a number and not a condition that can
  // accept or reject a row.
  EXPECT_THROW(dbf.setFilter("N + 1"), ParserError);
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2}));
}

TEST(DbfDataset, OnFilterRecordStillRejectsRowsTheExpressionAccepted) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf;
  dbf.setTableName(path);
  std::vector<int> asked;
  dbf.onFilterRecord = [&](DataSet& d, bool& accept) {
    asked.push_back(static_cast<int>(d.fieldByName("N").asInteger()));
    // Keeps odd numbers: the expression lets 2, 3, 4 and 5 through, and the handler leaves 3 and
    // 5.
    accept = d.fieldByName("N").asInteger() % 2 == 1;
  };
  dbf.setFilter("N >= 2");
  dbf.setFiltered(true);
  dbf.open();
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{3, 5}));
  // The handler hears only of the rows the expression let through.
  for (int n : asked) EXPECT_GE(n, 2);
}

struct LocateCase {
  std::string fields;
  // One value for each name in `fields`, in the same order; the names are separated by semicolons.
  std::vector<FieldValue> values;
  LocateOptions options;
  int found;  // N of the row found, 0 for none
};

class DbfDatasetLocateByScan : public ::testing::TestWithParam<LocateCase> {};

TEST_P(DbfDatasetLocateByScan, FindsTheFirstMatchingRowOrStaysPut) {
  TempDir dir;
  // Row N 6 is deleted: it never matches.
  std::vector<Row> rows = kRows;
  // Rows 6 and 7 hold the same text and row 6 is deleted, so a search on NOM and PRENOM has to
  // pass row 1 (another PRENOM) and row 6 before it stops at 7.
  rows.push_back({"DUPONT", "Paul", 6});
  rows.push_back({"DUPONT", "Paul", 7});
  const std::string path = MakeTable(dir, rows, {5});
  DbfDataset dbf;
  dbf.setTableName(path);
  dbf.open();
  // Starting on row 2 makes both outcomes visible: a match on row 1 shows that the scan begins at
  // the top and not at the current row, and a miss must leave row 2 current.
  dbf.next();
  ASSERT_EQ(dbf.fieldByName("N").asInteger(), 2);
  const LocateCase& c = GetParam();
  EXPECT_EQ(dbf.locate(c.fields, c.values, c.options), c.found != 0);
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), c.found != 0 ? c.found : 2);
  // The dataset walks on from the row found.
  dbf.next();
  EXPECT_FALSE(dbf.bof());
}

// A numeric field can be searched with an integer, a floating-point number or text: 4, 4.0 and "5"
// each find their row.
INSTANTIATE_TEST_SUITE_P(
    Options, DbfDatasetLocateByScan,
    ::testing::Values(LocateCase{"NOM", {std::string("DUPONT")}, 0, 1},
                      LocateCase{"NOM", {std::string("dupont")}, 0, 0},
                      LocateCase{"NOM", {std::string("dupont")}, loCaseInsensitive, 1},
                      LocateCase{"NOM", {std::string("DUP")}, 0, 0},
                      LocateCase{"NOM", {std::string("DUP")}, loPartialKey, 1},
                      LocateCase{"NOM", {std::string("dup")}, loPartialKey | loCaseInsensitive, 1},
                      LocateCase{"NOM", {std::string("lefèvre")}, loCaseInsensitive, 3},
                      LocateCase{"NOM;PRENOM", {std::string("DUPONT"), std::string("Paul")}, 0, 7},
                      LocateCase{"N", {std::int64_t{4}}, 0, 4}, LocateCase{"N", {4.0}, 0, 4},
                      LocateCase{"N", {std::string("5")}, 0, 5},
                      LocateCase{"N", {std::int64_t{6}}, 0, 0}));

TEST(DbfDataset, LocateByScanPassesOverRowsTheFilterRejects) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf;
  dbf.setTableName(path);
  dbf.setFilter("N > 1");
  dbf.setFiltered(true);
  dbf.open();
  // The only DUPONT has N 1, which the filter hides; the same search succeeds below once filtering
  // is off.
  EXPECT_FALSE(dbf.locate("NOM", {std::string("DUPONT")}));
  EXPECT_TRUE(dbf.locate("NOM", {std::string("dupuis")}));
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 4);
  dbf.setFiltered(false);
  EXPECT_TRUE(dbf.locate("NOM", {std::string("DUPONT")}));
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 1);
}

TEST(DbfDataset, LookupGivesTheFoundRowsValuesAndKeepsThePosition) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf;
  dbf.setTableName(path);
  dbf.addField<StringField>("NOM", 20);
  dbf.addField<StringField>("PRENOM", 10);
  dbf.addField<SmallintField>("N");
  dbf.addField<IntegerField>("TWICE", fkCalculated);
  // TWICE is not stored in the table; it is computed from the N of whichever row the fields are
  // showing.
  dbf.onCalcFields = [](DataSet& d) {
    d.fieldByName("TWICE").setAsInteger(2 * d.fieldByName("N").asInteger());
  };
  dbf.open();
  dbf.next();
  // The values come back in the order of the requested names. TWICE is 6, twice the 3 of the row
  // found, so calculated fields are worked out for that row and not for the current one.
  auto values = dbf.lookup("NOM", {std::string("LEFÈVRE")}, "PRENOM;TWICE");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(std::get<std::string>((*values)[0]), "Zoé");
  EXPECT_EQ(std::get<std::int64_t>((*values)[1]), 6);
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  // Twice the current row's N of 2: the lookup left neither its row nor its calculated value
  // behind.
  EXPECT_EQ(dbf.fieldByName("TWICE").asInteger(), 4);
  EXPECT_FALSE(dbf.lookup("NOM", {std::string("NOBODY")}, "PRENOM").has_value());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  // From row 2 this leads to 3. Had the lookup moved the dataset to the row it found, the step
  // would lead to 4.
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 3);
}

TEST(DbfDataset, FindOperationsApplyTheFilterWithoutFiltering) {
  TempDir dir;
  const std::string path = MakeTable(dir, kRows);
  DbfDataset dbf;
  dbf.setTableName(path);
  // Filtering is never switched on in this test, so the text serves the find operations alone.
  dbf.setFilter("N = 2 OR N = 4");
  dbf.open();
  // Not filtered: every row shows.
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(dbf.findFirst());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  ASSERT_TRUE(dbf.findNext());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 4);
  // Row 4 is the last match. A find that fails leaves the current row where it was, so the search
  // backwards below starts from 4 and reaches 2.
  EXPECT_FALSE(dbf.findNext());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 4);
  ASSERT_TRUE(dbf.findPrior());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  EXPECT_FALSE(dbf.findPrior());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  ASSERT_TRUE(dbf.findLast());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 4);
  // After a find, moving shows every row again.
  ASSERT_TRUE(dbf.findFirst());
  // Plain movement ignores the filter text: from row 2 it reaches 3, which the expression would
  // reject.
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 3);
  dbf.last();
  dbf.setFilter("N = 9");
  // Makes row 5 current under the new filter text, so the failed find that follows has a known row
  // to keep.
  dbf.last();
  EXPECT_FALSE(dbf.findFirst());
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 5);
}

}  // namespace
}  // namespace brelvane
