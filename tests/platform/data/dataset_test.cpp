/*
 * Drives an in-memory dataset through opening, moving, editing, posting, deleting and closing, and
 * compares the stored rows, the current row, the events sent to a data source and the exact error
 * texts. The exam-table tests store their rows before opening and often clear the event log just
 * before the step under test, so that the expected list holds the effects of that step alone. The
 * later tests build their own datasets to check how declared fields bind to storage, which fields
 * are created when none are declared, and how a silently aborted open ends.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exam_fixture.h"
#include "platform/data/memory_dataset.h"

namespace brelvane {
namespace {

using testing::ExamTable;
using testing::StateEvent;
using Strings = std::vector<std::string>;

// Runs the action and returns the text of the exception it throws, or the marker "(no error)" when
// it returns normally, so success and failure can be compared with the same assertion. An
// exception not derived from std::exception is not caught here and reaches the test framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

class ExamTableTest : public ::testing::Test {
 protected:
  // The heart rate goes up by one for each name while MAXIMAL stays 400, so the rows can be told
  // apart by RR as well as by name: A has 60 and RR 1000, B has 61 and RR 983, C has 62 and RR
  // 967. Tests below rely on this order, so changing the start value changes their expected
  // results.
  void addRows(std::initializer_list<const char*> names) {
    int frequence = 60;
    for (const char* name : names) t.dbf.addStoredRow(ExamTable::row(name, frequence++, 400));
  }
  std::string nom() { return t.f("NOM").asString(); }

  ExamTable t;
};

TEST_F(ExamTableTest, RoadOfOneExam) {
  t.dbf.addStoredRow(ExamTable::row("MARTIN", 84, 430));
  t.dbf.open();
  EXPECT_EQ(t.events, (Strings{StateEvent(dsBrowse), "data"}));
  EXPECT_EQ(t.calcRows, (Strings{"MARTIN"}));
  // 60000 / 84 is 714 in integer division, and 430 / sqrt(0.714) is about 508.9, which is
  // truncated to 508.
  EXPECT_EQ(t.f("RR").asString(), "714");
  EXPECT_EQ(t.f("BAZETT").asString(), "508");

  // Both logs are cleared so that the lists checked after the post cover the insert, the six field
  // changes and the post, but not the opening.
  t.events.clear();
  t.calcRows.clear();
  t.dbf.insert();
  EXPECT_EQ(t.dbf.state(), dsInsert);
  EXPECT_TRUE(t.f("NOM").isNull());
  EXPECT_TRUE(t.f("RR").isNull());
  t.f("NOM").setAsString("DUPONT");
  t.f("PRENOM").setAsString("Jean");
  t.f("SEXE").setAsString("Masculin");
  t.f("FREQUENCE").setAsInteger(60);
  EXPECT_EQ(t.f("RR").asInteger(), 1000);  // recalculated after the change
  // MAXIMAL is still null and reads as 0, so the callback writes RR and returns before it reaches
  // BAZETT. Once MAXIMAL is 400 and RR is 1000, the divisor is sqrt(1) and the result is 400.
  EXPECT_TRUE(t.f("BAZETT").isNull());     // no QT yet
  t.f("MAXIMAL").setAsInteger(400);
  EXPECT_EQ(t.f("BAZETT").asInteger(), 400);
  t.f("EXAMEN").setAsString("15/01/2026");
  t.dbf.post();

  // Entering the insert state sends a state event and a row-wide data event, each assignment sends
  // one event naming its field, and the post sends a state event followed by one for the refetched
  // row. The recalculated RR and BAZETT send no events of their own.
  EXPECT_EQ(t.events, (Strings{StateEvent(dsInsert), "data", "data:NOM", "data:PRENOM", "data:SEXE",
                               "data:FREQUENCE", "data:MAXIMAL", "data:EXAMEN",
                               StateEvent(dsBrowse), "data"}));
  // Once per field change, then once for the refetch of the posted row.
  EXPECT_EQ(t.calcRows, Strings(7, "DUPONT"));
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  ASSERT_EQ(t.dbf.storedRowCount(), 2u);
  // Stored values follow the order of the field definitions, not that of the declared fields: 3 is
  // EXAMEN, 4 is FREQUENCE, 5 is MAXIMAL and 6 is REMARQUE, which was left null. The calculated
  // fields take up no position in a stored row.
  const auto& stored = t.dbf.storedRow(1);
  EXPECT_EQ(std::get<std::string>(stored[0]), "DUPONT");
  EXPECT_EQ(std::get<std::int64_t>(stored[4]), 60);
  EXPECT_EQ(std::get<std::int64_t>(stored[5]), 400);
  EXPECT_EQ(std::get<DateTime>(stored[3]), *DateTime::fromParts(2026, 1, 15));
  EXPECT_TRUE(IsNull(stored[6]));
  EXPECT_EQ(t.dbf.recNo(), 2);
  EXPECT_EQ(nom(), "DUPONT");
  EXPECT_EQ(t.f("RR").asString(), "1000");
  EXPECT_EQ(t.f("BAZETT").asString(), "400");
  EXPECT_EQ(t.f("EXAMEN").asString(), "15/01/2026");
}

TEST_F(ExamTableTest, CalculatedFieldsAreFilledOnEveryFetch) {
  addRows({"A", "B", "C"});
  t.dbf.open();
  t.dbf.next();
  t.dbf.next();
  t.dbf.next();  // at the end: nothing more is fetched
  t.dbf.prior();
  t.dbf.first();
  t.dbf.last();
  t.dbf.refresh();
  // In order: the open, two successful moves forward, the move back, first, last and the refresh.
  // The refresh reads the current row C again, which is why C ends the list twice.
  EXPECT_EQ(t.calcRows, (Strings{"A", "B", "C", "B", "A", "C", "C"}));
  EXPECT_EQ(t.f("RR").asInteger(), 60000 / 62);
}

TEST_F(ExamTableTest, CalculatedFieldsAreEmptyWhenTheCallbackStarts) {
  addRows({"A", "B"});
  std::vector<bool> emptyAtStart;
  // The fixture's callback is copied before it is replaced, and the wrapper still calls it after
  // taking its sample. Without that call RR and BAZETT would never be filled, and finding them
  // empty at the next start would prove nothing.
  auto calc = t.dbf.onCalcFields;
  t.dbf.onCalcFields = [&](DataSet& set) {
    emptyAtStart.push_back(set.fieldByName("RR").isNull() && set.fieldByName("BAZETT").isNull());
    calc(set);
  };
  t.dbf.open();
  t.dbf.next();
  t.dbf.edit();
  t.f("MAXIMAL").setAsInteger(420);
  t.f("PRENOM").setAsString("Marie");
  // Fetch of A, fetch of B, the edit's re-read, two field changes.
  EXPECT_EQ(emptyAtStart, std::vector<bool>(5, true));
}

TEST_F(ExamTableTest, CalculatedFieldsFollowEveryChangeInEditState) {
  addRows({"A"});
  t.dbf.open();
  t.dbf.edit();
  t.f("FREQUENCE").setAsInteger(84);
  t.f("MAXIMAL").setAsInteger(430);
  // The row starts with 60 and 400, so these results can come only from the two edits: 60000 / 84
  // gives 714 and 430 / sqrt(0.714) gives 508.
  EXPECT_EQ(t.f("RR").asInteger(), 714);
  EXPECT_EQ(t.f("BAZETT").asInteger(), 508);
  t.f("FREQUENCE").clear();  // no heart rate: every calculated field empty again
  EXPECT_TRUE(t.f("RR").isNull());
  EXPECT_TRUE(t.f("BAZETT").isNull());
}

TEST_F(ExamTableTest, ErrorInCalculationCallbackFailsTheOpenAndLeavesItClosed) {
  // A heart rate of 1 gives an RR of 60000, which the 16-bit field refuses.
  t.dbf.addStoredRow(ExamTable::row("UN", 1, 400));
  EXPECT_EQ(MessageOf([&] { t.dbf.open(); }),
            "60000 n'est pas une valeur correcte pour le champ 'RR'. Les valeurs doivent être "
            "comprises entre -32768 et 32767");
  EXPECT_FALSE(t.dbf.active());
  EXPECT_EQ(t.dbf.state(), dsInactive);
  // The failure comes while the first row is being calculated, before listeners hear of the
  // opening, so they need no second event to take it back.
  EXPECT_TRUE(t.events.empty());
}

TEST_F(ExamTableTest, NavigationEventsAndEnds) {
  addRows({"A", "B"});
  t.dbf.open();
  EXPECT_TRUE(t.dbf.bof());
  EXPECT_FALSE(t.dbf.eof());
  // The opening events are dropped so that the single "data" checked below belongs to the move
  // from A to B. The two further calls at the end of the rows add nothing to it.
  t.events.clear();
  t.dbf.next();
  EXPECT_EQ(nom(), "B");
  t.dbf.next();  // no row beyond: eof, the row stays, no data event
  EXPECT_TRUE(t.dbf.eof());
  EXPECT_EQ(nom(), "B");
  t.dbf.next();
  EXPECT_EQ(t.events, (Strings{"data"}));
  t.dbf.prior();
  EXPECT_EQ(nom(), "A");
  EXPECT_FALSE(t.dbf.eof());
  t.dbf.prior();
  EXPECT_TRUE(t.dbf.bof());
  // The result is the distance actually moved, not the one asked for: from A there is just one row
  // ahead, so a request for 5 returns 1 and stops on B.
  EXPECT_EQ(t.dbf.moveBy(5), 1);
  EXPECT_EQ(t.dbf.recNo(), 2);
  t.dbf.setRecNo(1);
  EXPECT_EQ(nom(), "A");
  EXPECT_EQ(t.dbf.recordCount(), 2);
}

TEST_F(ExamTableTest, EmptyDatasetHasNoRow) {
  t.dbf.open();
  EXPECT_TRUE(t.dbf.isEmpty());
  EXPECT_TRUE(t.dbf.bof());
  EXPECT_TRUE(t.dbf.eof());
  // With no current row the fields are null, and a null reads as 0 or as empty text instead of
  // raising an error.
  EXPECT_EQ(t.f("FREQUENCE").asInteger(), 0);
  EXPECT_EQ(t.f("NOM").asString(), "");
  t.dbf.next();
  t.dbf.last();
  EXPECT_TRUE(t.dbf.isEmpty());
  EXPECT_EQ(t.dbf.recordCount(), 0);
  EXPECT_TRUE(t.dbf.bookmark().empty());
  // Unlike the moves above, which do nothing on an empty dataset, a delete needs a row and reports
  // an error.
  EXPECT_EQ(MessageOf([&] { t.dbf.deleteRecord(); }),
            "Dbf1: Impossible d'effectuer cette opération sur un ensemble de données vide");
  // Editing an empty dataset inserts a new row.
  t.dbf.edit();
  EXPECT_EQ(t.dbf.state(), dsInsert);
}

TEST_F(ExamTableTest, MovingOffAChangedRowPostsIt) {
  addRows({"A", "B"});
  int posts = 0;
  // The counter hangs on beforePost, so it also sees a post that the dataset starts by itself when
  // the row is left.
  t.dbf.beforePost = [&](DataSet&) { ++posts; };
  t.dbf.open();
  t.dbf.edit();
  t.f("PRENOM").setAsString("Marie");
  t.events.clear();
  t.dbf.next();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(std::get<std::string>(t.dbf.storedRow(0)[1]), "Marie");
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  EXPECT_EQ(nom(), "B");
  // The automatic post sends the state change and the refetch of A, then the move itself sends the
  // data event for B. A handler can thus see A once more before B appears.
  EXPECT_EQ(t.events, (Strings{StateEvent(dsBrowse), "data", "data"}));
}

TEST_F(ExamTableTest, MovingOffAnUnchangedRowCancelsIt) {
  addRows({"A", "B"});
  int posts = 0;
  t.dbf.beforePost = [&](DataSet&) { ++posts; };
  t.dbf.open();
  t.dbf.edit();
  // Three ways of leaving an untouched row follow: moving on from an edit, then leaving an
  // inserted and an appended row. None of them may reach beforePost or add a stored row.
  t.dbf.next();
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  t.dbf.insert();
  t.dbf.first();
  t.dbf.append();
  t.dbf.last();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(t.dbf.storedRowCount(), 2u);
  EXPECT_EQ(t.dbf.state(), dsBrowse);
  EXPECT_EQ(nom(), "B");
}

TEST_F(ExamTableTest, FieldsSetByOnNewRecordAreNoChange) {
  addRows({"A"});
  // Values set in this callback are defaults and do not mark the row as modified. That is why the
  // move below abandons the row, where an assignment made after the insert would have had it
  // posted.
  t.dbf.onNewRecord = [](DataSet& set) { set.fieldByName("SEXE").setAsString("Féminin"); };
  t.dbf.open();
  t.dbf.insert();
  EXPECT_EQ(t.f("SEXE").asString(), "Féminin");
  EXPECT_FALSE(t.dbf.modified());
  t.dbf.first();
  EXPECT_EQ(t.dbf.storedRowCount(), 1u);
}

TEST_F(ExamTableTest, CancelRestoresTheRow) {
  addRows({"A", "B"});
  t.dbf.open();
  t.dbf.next();
  t.dbf.insert();
  t.f("NOM").setAsString("NOUVEAU");
  t.events.clear();
  // Leaving the insert returns to B, the row that was current before it, and sends one state event
  // and one data event.
  t.dbf.cancel();
  EXPECT_EQ(t.events, (Strings{StateEvent(dsBrowse), "data"}));
  EXPECT_EQ(nom(), "B");
  EXPECT_EQ(t.dbf.storedRowCount(), 2u);

  t.dbf.edit();
  t.f("NOM").setAsString("CHANGE");
  t.dbf.cancel();
  EXPECT_EQ(nom(), "B");
  // The calculated fields come back with the row: B has a heart rate of 61, so RR is 60000 / 61,
  // which is 983.
  EXPECT_EQ(t.f("RR").asInteger(), 60000 / 61);
  // The same row can be edited again after a cancel.
  t.dbf.edit();
  EXPECT_EQ(t.dbf.state(), dsEdit);
}

TEST_F(ExamTableTest, EditEventsAndPostInBrowseState) {
  addRows({"A"});
  t.dbf.open();
  t.events.clear();
  t.dbf.edit();
  t.dbf.edit();  // already editing: nothing
  // One pair of events for two calls: a repeated edit neither reads the row again nor tells the
  // listeners.
  EXPECT_EQ(t.events, (Strings{StateEvent(dsEdit), "data"}));
  t.dbf.cancel();
  EXPECT_EQ(MessageOf([&] { t.dbf.post(); }),
            "Dbf1: L'ensemble de données n'est pas en mode édition ou insertion");
  // Assigning a field does not start an edit by itself. In browse state it is refused with the
  // same text as a post.
  EXPECT_EQ(MessageOf([&] { t.f("NOM").setAsString("X"); }),
            "Dbf1: L'ensemble de données n'est pas en mode édition ou insertion");
}

TEST_F(ExamTableTest, FailedPostKeepsTheRowBeingInserted) {
  addRows({"A"});
  t.dbf.open();
  // Throwing from beforePost stands in for a refusal by the storage. It happens before anything is
  // written, so the stored row count stays at 1 and the typed values stay in the row.
  t.dbf.beforePost = [](DataSet& set) { set.databaseError("Record locked."); };
  t.dbf.insert();
  t.f("NOM").setAsString("DUPONT");
  EXPECT_EQ(MessageOf([&] { t.dbf.post(); }), "Dbf1: Record locked.");
  EXPECT_EQ(t.dbf.state(), dsInsert);
  EXPECT_EQ(nom(), "DUPONT");
  EXPECT_EQ(t.dbf.storedRowCount(), 1u);
  // A move cannot leave it either: the automatic post fails the same way.
  EXPECT_THROW(t.dbf.first(), DatabaseError);
  EXPECT_EQ(t.dbf.state(), dsInsert);
  // Cancelling does not go through beforePost, so it remains the way out when a row cannot be
  // posted.
  t.dbf.cancel();
  EXPECT_EQ(nom(), "A");
}

TEST_F(ExamTableTest, DeleteMovesToANeighbour) {
  addRows({"A", "B", "C"});
  t.dbf.open();
  t.dbf.next();
  t.events.clear();
  t.dbf.deleteRecord();
  // The dataset stays in browse state through a delete, so listeners get a data event for the
  // neighbour and no state event.
  EXPECT_EQ(t.events, (Strings{"data"}));
  EXPECT_EQ(nom(), "C");
  // C slides into the place of B: the record number remains 2 although the current row is another
  // one.
  EXPECT_EQ(t.dbf.recNo(), 2);
  t.dbf.deleteRecord();  // the last row: the previous one becomes current
  EXPECT_EQ(nom(), "A");
  t.dbf.deleteRecord();
  EXPECT_TRUE(t.dbf.isEmpty());
  EXPECT_EQ(t.dbf.storedRowCount(), 0u);
}

TEST_F(ExamTableTest, DeleteOfARowBeingInsertedOrEditedDropsTheChanges) {
  addRows({"A", "B"});
  t.dbf.open();
  t.dbf.insert();
  // The new row was never stored, so this only abandons it and makes A current again; both stored
  // rows survive.
  t.dbf.deleteRecord();
  EXPECT_EQ(t.dbf.storedRowCount(), 2u);
  EXPECT_EQ(nom(), "A");
  t.dbf.edit();
  t.f("NOM").setAsString("Z");
  // An edited row does exist in storage, so here the delete removes it as well as dropping the
  // typed name, and B becomes current.
  t.dbf.deleteRecord();
  EXPECT_EQ(t.dbf.storedRowCount(), 1u);
  EXPECT_EQ(nom(), "B");
}

TEST_F(ExamTableTest, Bookmarks) {
  addRows({"A", "B", "C"});
  t.dbf.open();
  t.dbf.next();
  const Bookmark b = t.dbf.bookmark();
  t.dbf.last();
  const Bookmark c = t.dbf.bookmark();
  // Bookmarks are ordered by row position, so B comes before C. An empty bookmark sorts after a
  // real one, and two empty ones are equal.
  EXPECT_LT(t.dbf.compareBookmarks(b, c), 0);
  EXPECT_GT(t.dbf.compareBookmarks({}, c), 0);
  EXPECT_EQ(t.dbf.compareBookmarks({}, {}), 0);
  t.dbf.gotoBookmark(b);
  EXPECT_EQ(nom(), "B");
  t.dbf.first();
  t.dbf.deleteRecord();  // A goes: B's bookmark still finds B
  // A bookmark stands for a row and not for a record number. After A is deleted C is the second
  // record, and its bookmark still leads to it.
  t.dbf.gotoBookmark(c);
  EXPECT_EQ(nom(), "C");
  t.dbf.gotoBookmark(b);
  EXPECT_EQ(nom(), "B");
  t.dbf.deleteRecord();
  EXPECT_EQ(MessageOf([&] { t.dbf.gotoBookmark(b); }), "Dbf1: Enregistrement non trouvé");
  t.dbf.insert();
  // A row being inserted is not in storage yet, so there is nothing for a bookmark to point at.
  EXPECT_TRUE(t.dbf.bookmark().empty());
}

TEST_F(ExamTableTest, ReadOnlyDatasetRefusesEveryChange) {
  addRows({"A"});
  t.dbf.setReadOnly(true);
  t.dbf.open();
  const std::vector<std::function<void()>> changes = {
      [&] { t.dbf.insert(); }, [&] { t.dbf.append(); }, [&] { t.dbf.edit(); },
      [&] { t.dbf.deleteRecord(); }};
  // The same dataset serves the four attempts, so each refusal must leave it in browse state or
  // the next attempt would start from a different state.
  for (const auto& change : changes) {
    EXPECT_EQ(MessageOf(change),
              "Dbf1: Impossible de modifier un ensemble de données en lecture seule");
    EXPECT_EQ(t.dbf.state(), dsBrowse);
  }
  EXPECT_FALSE(t.f("NOM").canModify());
  EXPECT_EQ(t.dbf.storedRowCount(), 1u);
}

TEST_F(ExamTableTest, ErrorsOfTheDatasetCarryItsName) {
  t.dbf.open();
  EXPECT_EQ(MessageOf([&] { t.dbf.fieldByName("POIDS"); }), "Dbf1: Champ 'POIDS' non trouvé");
  // A lookup by findField gives a null pointer for an unknown name, while fieldByName throws.
  // Names are compared without regard to case, as the next check shows.
  EXPECT_EQ(t.dbf.findField("poids"), nullptr);
  EXPECT_EQ(&t.dbf.fieldByName("frequence"), &t.f("FREQUENCE"));
  EXPECT_EQ(t.dbf.errorText("Record locked."), "Dbf1: Record locked.");
  // With an empty name the prefix disappears together with its colon, instead of leaving ": " at
  // the start of the text.
  t.dbf.setName("");
  EXPECT_EQ(MessageOf([&] { t.dbf.fieldByName("POIDS"); }), "Champ 'POIDS' non trouvé");
  t.dbf.setName("Dbf1");
  // Conversion errors name the field, not the dataset.
  t.dbf.insert();
  EXPECT_EQ(MessageOf([&] { t.f("FREQUENCE").setAsString("abc"); }),
            "'abc' n'est pas une valeur entière correcte pour le champ 'FREQUENCE'");
  t.dbf.close();
  EXPECT_EQ(MessageOf([&] { t.dbf.first(); }),
            "Dbf1: Impossible d'effectuer cette opération sur un ensemble de données fermé");
}

TEST_F(ExamTableTest, CloseDiscardsARowBeingEdited) {
  addRows({"A"});
  int posts = 0;
  t.dbf.beforePost = [&](DataSet&) { ++posts; };
  t.dbf.open();
  t.dbf.edit();
  t.f("NOM").setAsString("CHANGE");
  t.events.clear();
  t.dbf.close();
  EXPECT_EQ(posts, 0);
  // Closing sends just the state event. A listener that shows row values must therefore clear them
  // on the state change, since no data event follows.
  EXPECT_EQ(t.events, (Strings{StateEvent(dsInactive)}));
  EXPECT_EQ(std::get<std::string>(t.dbf.storedRow(0)[0]), "A");
  EXPECT_TRUE(t.f("NOM").isNull());  // a closed dataset has no row
  t.dbf.open();
  EXPECT_EQ(nom(), "A");
}

TEST_F(ExamTableTest, FilterRecordHidesRows) {
  addRows({"A", "B", "C"});
  t.dbf.onFilterRecord = [](DataSet& set, bool& accept) {
    // The callback reads the candidate row through the same fields as the current row, and the row
    // is hidden when accept comes back false.
    accept = set.fieldByName("NOM").asString() != "B";
  };
  t.dbf.open();
  t.dbf.setFiltered(true);
  EXPECT_EQ(nom(), "A");
  t.dbf.next();
  EXPECT_EQ(nom(), "C");
  t.dbf.prior();
  EXPECT_EQ(nom(), "A");
  // Switching the filter off keeps A as the current row, so the next move reaches B, which was
  // skipped before.
  t.dbf.setFiltered(false);
  t.dbf.next();
  EXPECT_EQ(nom(), "B");
}

TEST_F(ExamTableTest, DisabledControlsHearOneChangeAtTheEnd) {
  addRows({"A", "B", "C"});
  t.dbf.open();
  t.events.clear();
  t.dbf.disableControls();
  std::vector<std::string> names;
  // The moves still take place and the fields still follow them while controls are disabled; only
  // the notifications are held back.
  for (t.dbf.first(); !t.dbf.eof(); t.dbf.next()) names.push_back(nom());
  t.dbf.first();
  EXPECT_TRUE(t.events.empty());
  t.dbf.enableControls();
  EXPECT_EQ(names, (Strings{"A", "B", "C"}));
  // The whole loop is reduced to one state event and one data event, and the state event is sent
  // although the state never changed.
  EXPECT_EQ(t.events, (Strings{StateEvent(dsBrowse), "data"}));
}

// Binding declared fields to the storage's definitions.
struct BindCase {
  FieldType stored;
  // Adds the declared fields to the dataset before it is opened, since binding happens during the
  // open.
  std::function<void(DataSet&)> declare;
  std::string error;  // empty: binds
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

// The storage defines a single field, CHAMP, with the type of the case. A failed binding must make
// the open throw and leave the dataset closed, so the expected text also decides the expected
// active flag.
TEST_P(BindTest, BindsByNameAndBaseType) {
  MemoryDataset dbf("Dbf1");
  dbf.fieldDefs().add("CHAMP", GetParam().stored);
  GetParam().declare(dbf);
  EXPECT_EQ(MessageOf([&] { dbf.open(); }),
            GetParam().error.empty() ? "(no error)" : GetParam().error);
  EXPECT_EQ(dbf.active(), GetParam().error.empty());
}

// A declared field accepts some related stored types: Smallint binds to Integer and AutoInc, Date
// to DateTime, and Float to Currency. Largeint and Float are refused for a Smallint field, as is
// String for a Date field. The second case also shows that the name matches without regard to
// case.
INSTANTIATE_TEST_SUITE_P(
    Fields, BindTest,
    ::testing::Values(
        BindCase{ftInteger, [](DataSet& d) { d.addField<SmallintField>("CHAMP"); }, ""},
        BindCase{ftAutoInc, [](DataSet& d) { d.addField<SmallintField>("champ"); }, ""},
        BindCase{ftDateTime, [](DataSet& d) { d.addField<DateField>("CHAMP"); }, ""},
        BindCase{ftCurrency, [](DataSet& d) { d.addField<FloatField>("CHAMP"); }, ""},
        BindCase{ftString, [](DataSet& d) { d.addField<StringField>("CHAMP", 5); }, ""},
        BindCase{ftLargeint, [](DataSet& d) { d.addField<SmallintField>("CHAMP"); },
                 "Dbf1: Type inadéquat pour le champ 'CHAMP', attendu : Smallint actuel : "
                 "Largeint"},
        BindCase{ftFloat, [](DataSet& d) { d.addField<SmallintField>("CHAMP"); },
                 "Dbf1: Type inadéquat pour le champ 'CHAMP', attendu : Smallint actuel : "
                 "Float"},
        BindCase{ftString, [](DataSet& d) { d.addField<DateField>("CHAMP"); },
                 "Dbf1: Type inadéquat pour le champ 'CHAMP', attendu : Date actuel : String"},
        BindCase{ftString,
                 [](DataSet& d) {
                   d.addField<StringField>("CHAMP");
                   // AUTRE has no definition in storage, so a stored field of that name fails the
                   // open even though CHAMP binds.
                   d.addField<StringField>("AUTRE");
                 },
                 "Dbf1: Champ 'AUTRE' non trouvé"},
        BindCase{ftString,
                 [](DataSet& d) {
                   d.addField<StringField>("CHAMP");
                   // The same name passes as a calculated field, because its value comes from the
                   // callback and needs no definition in storage.
                   d.addField<StringField>("AUTRE", 10, fkCalculated);
                 },
                 ""}));

TEST(DefaultFieldsTest, CreatedFromTheDefinitionsAndDestroyedAtClose) {
  MemoryDataset dbf("Dbf1");
  dbf.fieldDefs().add("NOM", ftString, 10);
  dbf.fieldDefs().add("N", ftSmallint);
  dbf.fieldDefs().add("QUAND", ftDate);
  dbf.fieldDefs().add("OUI", ftBoolean);
  dbf.fieldDefs().add("TEXTE", ftMemo);
  dbf.fieldDefs().add("NUM", ftAutoInc);
  // The values follow the order of the definitions above. The third one is left null, for QUAND.
  dbf.addStoredRow({FieldValue{std::string("x")},
                    FieldValue{std::int64_t{7}},
                    {},
                    FieldValue{true},
                    FieldValue{std::string("long")},
                    FieldValue{std::int64_t{3}}});
  dbf.open();
  ASSERT_EQ(dbf.fieldCount(), 6u);
  EXPECT_TRUE(dbf.defaultFields());
  EXPECT_NE(dynamic_cast<StringField*>(&dbf.field(0)), nullptr);
  EXPECT_EQ(dbf.field(0).size(), 10);
  EXPECT_NE(dynamic_cast<SmallintField*>(&dbf.field(1)), nullptr);
  EXPECT_NE(dynamic_cast<DateField*>(&dbf.field(2)), nullptr);
  EXPECT_NE(dynamic_cast<BooleanField*>(&dbf.field(3)), nullptr);
  EXPECT_NE(dynamic_cast<MemoField*>(&dbf.field(4)), nullptr);
  // A field created from an ftAutoInc definition is read-only from the start.
  EXPECT_TRUE(dbf.field(5).readOnly());
  EXPECT_EQ(dbf.field(1).asInteger(), 7);
  EXPECT_EQ(dbf.field(3).asString(), "Vrai");
  EXPECT_EQ(dbf.field(4).asString(), "long");
  // The dataset is put in edit state first, so that the refusal below comes from the field and not
  // from the browse state.
  dbf.edit();
  EXPECT_EQ(MessageOf([&] { dbf.field(5).setAsInteger(9); }),
            "Dbf1: Le champ 'NUM' ne peut pas être modifié");
  dbf.close();
  EXPECT_EQ(dbf.fieldCount(), 0u);
}

// Stops in the middle of an open by raising the silent abort from the storage hook, which the
// public open calls.
class AbortingDataset : public MemoryDataset {
 public:
  using MemoryDataset::MemoryDataset;

 protected:
  void internalOpen() override { abortSilently(); }
};

// The open must swallow the abort, unlike the calculation error above, which reaches the caller. A
// data source is attached to show that listeners hear nothing of the attempt.
TEST(SilentAbortTest, LeavesTheDatasetClosedWithoutError) {
  AbortingDataset dbf("Dbf1");
  dbf.fieldDefs().add("NOM", ftString, 10);
  DataSource source(&dbf);
  int events = 0;
  source.onDataChange = [&](DataSource&, Field*) { ++events; };
  source.onStateChange = [&](DataSource&) { ++events; };
  EXPECT_NO_THROW(dbf.open());
  EXPECT_FALSE(dbf.active());
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace brelvane
