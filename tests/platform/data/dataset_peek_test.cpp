// Reading the rows around the current one for a view of a window of rows: what the visitor
// sees, and that the current row, the cursor and the data sources are left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exam_fixture.h"
#include "platform/data/dataset.h"

namespace brelvane {
namespace {

using testing::ExamTable;
using Strings = std::vector<std::string>;

class PeekRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int frequence = 60;
    for (const char* name : {"A", "B", "C", "D", "E", "F"})
      t.dbf.addStoredRow(ExamTable::row(name, frequence++, 400));
    t.dbf.open();
  }
  // "offset:NOM:RR" for every row visited, with the count of rows before the current one.
  Strings peek(int before, int after, int* earlier = nullptr) {
    Strings seen;
    const int count = t.dbf.peekRows(before, after, [&](int offset, const Bookmark& mark) {
      EXPECT_FALSE(mark.empty());
      seen.push_back(std::to_string(offset) + ":" + t.f("NOM").asString() + ":" +
                     t.f("RR").asString());
    });
    if (earlier) *earlier = count;
    return seen;
  }
  std::string nom() { return t.f("NOM").asString(); }

  ExamTable t;
};

TEST_F(PeekRowsTest, VisitsTheWindowInOrderAndStopsAtTheEnds) {
  t.dbf.moveBy(2);  // C
  t.events.clear();
  int earlier = -1;
  // The calculated fields are those of each row visited, not of the current one.
  EXPECT_EQ(peek(1, 2, &earlier), (Strings{"-1:B:983", "0:C:967", "1:D:952", "2:E:937"}));
  EXPECT_EQ(earlier, 1);
  EXPECT_EQ(peek(5, 5, &earlier),
            (Strings{"-2:A:1000", "-1:B:983", "0:C:967", "1:D:952", "2:E:937", "3:F:923"}));
  EXPECT_EQ(earlier, 2);

  // Nothing moved: the current row, what its fields read, where the next move starts, and
  // no data source heard of it.
  EXPECT_EQ(nom(), "C");
  EXPECT_EQ(t.f("RR").asString(), "967");
  EXPECT_TRUE(t.events.empty());
  t.dbf.next();
  EXPECT_EQ(nom(), "D");
  t.dbf.prior();
  t.dbf.prior();
  EXPECT_EQ(nom(), "B");
}

TEST_F(PeekRowsTest, SeesRowsAddedSinceTheLastMove) {
  t.dbf.last();
  t.dbf.addStoredRow(ExamTable::row("G", 90, 400));
  EXPECT_EQ(peek(1, 3), (Strings{"-1:E:937", "0:F:923", "1:G:666"}));
  EXPECT_EQ(nom(), "F");
}

TEST_F(PeekRowsTest, PassesOverRowsTheFilterRejects) {
  t.dbf.onFilterRecord = [](DataSet& set, bool& accept) {
    const std::string n = set.fieldByName("NOM").asString();
    accept = n != "B" && n != "E";
  };
  t.dbf.setFiltered(true);
  t.dbf.next();  // C
  EXPECT_EQ(peek(2, 2), (Strings{"-1:A:1000", "0:C:967", "1:D:952", "2:F:923"}));
}

TEST_F(PeekRowsTest, RowBeingInsertedIsVisitedAloneAndClosedOrEmptyVisitNothing) {
  t.dbf.next();
  t.dbf.insert();
  t.f("NOM").setAsString("NEW");
  Strings seen;
  EXPECT_EQ(t.dbf.peekRows(3, 3,
                           [&](int offset, const Bookmark& mark) {
                             EXPECT_TRUE(mark.empty());
                             seen.push_back(std::to_string(offset) + ":" + nom());
                           }),
            0);
  EXPECT_EQ(seen, (Strings{"0:NEW"}));
  t.dbf.cancel();
  EXPECT_EQ(nom(), "B");

  t.dbf.close();
  EXPECT_TRUE(peek(3, 3).empty());
  t.dbf.clearStoredRows();
  t.dbf.open();
  EXPECT_TRUE(peek(3, 3).empty());
}

}  // namespace
}  // namespace brelvane
