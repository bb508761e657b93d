// The exam list grid over a real exam table: the window of rows it reads in name order, the
// shared current row, the wheel, the keyboard, a row another workstation adds, and the copy
// of the whole list to the clipboard with its refusals.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "lists/copy_db_grid.h"
#include "lists/exam_grid_model.h"
#include "platform/data/data_source.h"
#include "platform/os/child_process.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Checks the exam list at two levels against a real table in a temporary directory: the model
// alone, then the widget driven by synthetic events. The model tests give a model its columns,
// data source and window height, and switch it live last; the widget fixture adds a grid over the
// same data source. fill() writes numbered exams out of order, so a correct window is a run of
// consecutive names. The dataset's current row is the state that model, grid and other data
// sources share, and nom() reads it back.
struct Exam {
  std::string nom;
  std::string prenom;
  std::string naissance;  // dd/mm/yyyy, or empty
  std::string examen;
  std::string sexe;
};

// Works on whichever dataset it is given, so a child process can add a row through its own. The
// two measures are the same for every exam because no grid column shows them.
void Append(DbfDataset& dbf, const Exam& exam) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString(exam.nom);
  dbf.fieldByName("PRENOM").setAsString(exam.prenom);
  dbf.fieldByName("NAISSANCE").setAsString(exam.naissance);
  dbf.fieldByName("EXAMEN").setAsString(exam.examen);
  dbf.fieldByName("SEXE").setAsString(exam.sexe);
  dbf.fieldByName("FREQUENCE").setAsInteger(70);
  dbf.fieldByName("MAXIMAL").setAsInteger(400);
  dbf.post();
}

// Exam i of the 40: names PATIENT00 ... PATIENT39, added in a scrambled order.
Exam Numbered(int i) {
  char nom[32];
  // The zero padding makes text order equal number order: PATIENT09 sorts before PATIENT10.
  std::snprintf(nom, sizeof nom, "PATIENT%02d", i);
  char naissance[32];
  // Days stay within 1 to 28, so the date exists in whatever month it meets. Exam 39 gives day 1 +
  // 11, month 1 + 3 and year 40 + 39: 12/04/1979.
  std::snprintf(naissance, sizeof naissance, "%02d/%02d/19%02d", 1 + i % 28, 1 + i % 12, 40 + i);
  return {nom, "Prénom " + std::to_string(i), naissance, "15/12/2026",
          i % 2 ? "Féminin" : "Masculin"};
}

std::string Name(int i) {
  return Numbered(i).nom;
}

class ExamGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dates here are written and compared as text with slashes, so the global separator is set
    // before a date is parsed.
    GlobalFormatSettings().dateSeparator = '/';
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
  }
  // Stepping by 17 visits each number once only if count is not a multiple of 17. With 40 the
  // order is 0, 17, 34, 11 and so on; with 3 it is 0, 2, 1. Ends on the first row, which the tests
  // count their moves from.
  void fill(int count = 40) {
    for (int k = 0; k < count; ++k) Append(dbf1, Numbered((k * 17) % count));
    dbf1.first();
  }
  std::string nom() { return dbf1.fieldByName("NOM").asString(); }
  // The names the model shows, top to bottom.
  static Strings shown(const ExamGridModel& model) {
    Strings names;
    for (int r = 0; r < model.rowCount(); ++r)
      names.push_back(model.data(model.index(r, 0)).toString().toStdString());
    return names;
  }
  // Both ends are included: names(0, 15) is a full window of 16.
  static Strings names(int from, int to) {
    Strings out;
    for (int i = from; i <= to; ++i) out.push_back(Name(i));
    return out;
  }

  // Members are destroyed in reverse order: the data source goes before the dataset it points to,
  // and the dataset before the directory that holds its files.
  TempDir dir;
  DbfDataset dbf1;
  DataSource dataSource1{&dbf1};
};

TEST_F(ExamGridTest, ShowsEveryExamInNameOrderWithItsDisplayTexts) {
  fill();
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  // Taller than the 40 rows, so the whole table fits, both ends show at once and the scroll range
  // is 0.
  model.setVisibleRowCount(50);
  model.setLive(true);
  ASSERT_EQ(model.rowCount(), 40);
  ASSERT_EQ(model.columnCount(), 5);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Prénom"));
  for (int i = 0; i < 40; ++i) {
    const Exam exam = Numbered(i);
    Strings row;
    for (int c = 0; c < 5; ++c)
      row.push_back(model.data(model.index(i, c)).toString().toStdString());
    EXPECT_EQ(row, (Strings{exam.nom, exam.prenom, exam.naissance, exam.examen, exam.sexe}));
  }
  EXPECT_EQ(model.currentRow(), 0);
  EXPECT_TRUE(model.showsFirstRow());
  EXPECT_TRUE(model.showsLastRow());
  EXPECT_EQ(model.scrollMaximum(), 0);
}

TEST_F(ExamGridTest, SelectingARowMakesItTheExamOfEveryWindowOnTheDataSource) {
  fill();
  // The main window's view of the shared current row.
  DataSource mainWindow(&dbf1);
  std::string mainWindowShows;
  mainWindow.onDataChange = [&](DataSource& s, Field*) {
    mainWindowShows = s.dataSet()->fieldByName("NOM").asString();
  };
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  model.setVisibleRowCount(16);
  model.setLive(true);

  // The argument is a row of the window, not of the table; the two agree here because the window
  // still starts at exam 0. The window must not scroll for a row it already shows.
  model.selectRow(6);
  EXPECT_EQ(nom(), Name(6));
  EXPECT_EQ(mainWindowShows, Name(6));
  EXPECT_EQ(model.currentRow(), 6);
  EXPECT_EQ(shown(model), names(0, 15));
}

TEST_F(ExamGridTest, WindowKeepsTheCurrentRowInViewAndReadsOnlyWhatItShows) {
  fill();
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  model.setVisibleRowCount(16);
  int calculated = 0;
  // The handler runs once for each row fetched, which makes it a count of reads. It is installed
  // before the model goes live so that the first fill is counted, and it calls the usual
  // calculation itself because assigning it replaces the earlier handler.
  dbf1.onCalcFields = [&](DataSet& set) {
    ++calculated;
    Dbf1CalcFields(set);
  };
  model.setLive(true);
  // The window and nothing beyond what could fill it from either side.
  EXPECT_LE(calculated, 18);
  EXPECT_EQ(shown(model), names(0, 15));

  struct Step {
    const char* label;
    std::function<void()> move;
    int current;  // index of the current exam
    int top;      // index of the exam shown first
    int row;      // window row of the current exam
  };
  // The steps build on each other, each starting where the last one stopped. The window scrolls
  // only as far as needed: from exam 0, a move of 16 puts exam 16 on the bottom row, 15, so the
  // top is 16 - 15 = 1. At the end of the table the top is 39 - 15 = 24.
  const std::vector<Step> steps = {
      {"down to the last row shown", [&] { model.moveBy(15); }, 15, 0, 15},
      {"one more scrolls by one", [&] { model.moveBy(1); }, 16, 1, 15},
      {"last row of the table", [&] { model.last(); }, 39, 24, 15},
      {"up within the window", [&] { model.moveBy(-15); }, 24, 24, 0},
      {"one more scrolls back by one", [&] { model.moveBy(-1); }, 23, 23, 0},
      {"first row", [&] { model.first(); }, 0, 0, 0},
      {"a screenful on", [&] { model.moveBy(16); }, 16, 1, 15},
      {"scroll bar to its end", [&] { model.scrollTo(model.scrollMaximum()); }, 39, 24, 15},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.move();
    EXPECT_EQ(nom(), Name(step.current));
    EXPECT_EQ(model.currentRow(), step.row);
    EXPECT_EQ(shown(model), names(step.top, step.top + 15));
  }
  EXPECT_TRUE(model.showsLastRow());
  EXPECT_EQ(model.scrollValue(), model.scrollMaximum());
  model.first();
  EXPECT_EQ(model.scrollValue(), 0);
}

TEST_F(ExamGridTest, WheelMovesOneRowPerTurnWhateverTheDelta) {
  fill();
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  model.setVisibleRowCount(16);
  model.setLive(true);
  struct Case {
    int start;
    int delta;
    int expected;
  };
  // Only the sign of the delta counts: negative goes down one row, positive or zero goes up one,
  // so 360 moves no further than 120 and -1 is already a full step. At either end of the table the
  // row stays put.
  const std::vector<Case> cases = {
      {5, -120, 6}, {5, 120, 4},    {5, 360, 4},   {5, -360, 6}, {5, 0, 4},
      {0, 120, 0},  {39, -120, 39}, {39, 120, 38}, {0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + ", delta " + std::to_string(c.delta));
    // Going to the first row before moving makes start an absolute position, whatever the previous
    // case left.
    dbf1.first();
    dbf1.moveBy(c.start);
    model.wheel(c.delta);
    EXPECT_EQ(nom(), Name(c.expected));
  }
  // With the table closed, a wheel turn must neither throw nor open it again.
  dbf1.close();
  model.wheel(-120);
  model.wheel(120);
  EXPECT_FALSE(dbf1.active());
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ExamGridTest, RowAnotherWorkstationAddsShowsAtItsPlaceWhenTheListIsReadAgain) {
  fill();
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  model.setVisibleRowCount(16);
  model.setLive(true);
  dbf1.moveBy(3);
  // The row is added from a separate process through its own dataset, so this one learns of it
  // only by reading the file again. Waiting for exit code 0 makes sure the row is there before the
  // list is checked.
  ChildProcess other([&](testing::ChildChannel&) {
    DbfDataset station;
    ConfigureDbf1(station, dir.path());
    station.open();
    Append(station, {"PATIENT05B", "Autre", "", "", "Masculin"});
  });
  ASSERT_EQ(other.wait(), 0);
  // PATIENT05B sorts after PATIENT05, being longer, and before PATIENT06. The window still holds
  // 16 rows, 6 + 1 + 9, so exam 15 drops off the bottom.
  Strings expected = names(0, 5);
  expected.push_back("PATIENT05B");
  for (const std::string& n : names(6, 14)) expected.push_back(n);
  // The list opened again shows it without a move, and so does the next move.
  model.setLive(false);
  model.setLive(true);
  EXPECT_EQ(shown(model), expected);
  EXPECT_EQ(model.currentRow(), 3);
  model.moveBy(1);
  EXPECT_EQ(shown(model), expected);
  EXPECT_EQ(nom(), Name(4));
  // Row 6 is the added exam and column 2 its birth date; a blank date shows as empty text, with no
  // separators left over.
  EXPECT_EQ(model.data(model.index(6, 2)).toString(), QString());
}

TEST_F(ExamGridTest, HiddenGridReadsNothingUntilShownAgain) {
  fill();
  ExamGridModel model;
  model.setColumns(ExamGridModel::examColumns());
  model.setDataSource(&dataSource1);
  model.setVisibleRowCount(16);
  model.setLive(true);
  model.setLive(false);
  int calculated = 0;
  // Installed after the model has gone off live, so the first fill is not counted. Any read by the
  // hidden model would push the total above the 20 moves.
  dbf1.onCalcFields = [&](DataSet& set) {
    ++calculated;
    Dbf1CalcFields(set);
  };
  for (int i = 0; i < 20; ++i) dbf1.next();
  EXPECT_EQ(calculated, 20);  // the moves' own fetches only
  model.setLive(true);
  // Exam 20 lies below the old window, so it comes in on the bottom row, and the top becomes 20 -
  // 15 = 5.
  EXPECT_EQ(model.currentRow(), 15);
  EXPECT_EQ(shown(model), names(5, 20));
}

// --- The grid widget ---

class GridWidgetTest : public ExamGridTest {
 protected:
  // The base fixture goes first: it creates and opens the table that the grid is then attached to.
  void SetUp() override {
    ExamGridTest::SetUp();
    grid.setColumns(ExamGridModel::examColumns());
    grid.setDataSource(&dataSource1);
    grid.resize(605, 291);
    grid.onError = [this](const std::string& text) { errors.push_back(text); };
  }
  // Needed by the tests that send keys, clicks or wheel turns to the grid; the copy tests work
  // without showing it.
  void show() {
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }

  // A member of the derived fixture is destroyed before those of the base, so the grid goes before
  // the data source it points to.
  CopyDBGrid grid;
  Strings errors;
};

TEST_F(GridWidgetTest, KeyboardMovesTheSharedCurrentRow) {
  fill();
  show();
  // The page height is read from the grid, not assumed. With at least 14 rows, Page Up from row 10
  // passes the start and must stop at 0, while Page Down lands on 10 + page.
  const int page = grid.visibleRowCount();
  ASSERT_GE(page, 14);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expected;
  };
  // Right and Left move by rows, as Down and Up do. The last three keys must leave row 10 alone,
  // and the state check in the loop shows that they start neither an insert nor an edit.
  const std::vector<Case> cases = {
      {Qt::Key_Down, Qt::NoModifier, 11},
      {Qt::Key_Right, Qt::NoModifier, 11},
      {Qt::Key_Up, Qt::NoModifier, 9},
      {Qt::Key_Left, Qt::NoModifier, 9},
      {Qt::Key_PageDown, Qt::NoModifier, 10 + page},
      {Qt::Key_PageUp, Qt::NoModifier, 0},
      {Qt::Key_End, Qt::NoModifier, 39},
      {Qt::Key_Home, Qt::NoModifier, 0},
      {Qt::Key_End, Qt::ControlModifier, 39},
      {Qt::Key_Home, Qt::ControlModifier, 0},
      {Qt::Key_Insert, Qt::NoModifier, 10},
      {Qt::Key_F2, Qt::NoModifier, 10},
      {Qt::Key_Delete, Qt::NoModifier, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QTest::toString(c.key));
    dbf1.first();
    dbf1.moveBy(10);
    QTest::keyClick(&grid, c.key, c.modifiers);
    EXPECT_EQ(nom(), Name(c.expected));
    EXPECT_EQ(dbf1.state(), dsBrowse);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(GridWidgetTest, TabMovesBetweenColumnsThenRowsAndKeepsTheFocus) {
  fill();
  show();
  // A widget has the focus only in an active window, so the last check would fail without this
  // wait.
  grid.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
  grid.setFocus();
  dbf1.moveBy(2);
  for (int c = 1; c <= 4; ++c) {
    QTest::keyClick(&grid, Qt::Key_Tab);
    EXPECT_EQ(grid.currentColumn(), c);
  }
  EXPECT_EQ(nom(), Name(2));
  // The fifth Tab leaves the last column and wraps to column 0 of the next row; Shift+Tab then
  // undoes exactly that. Tab would normally pass the focus to another widget, hence the focus
  // check at the end.
  QTest::keyClick(&grid, Qt::Key_Tab);
  EXPECT_EQ(grid.currentColumn(), 0);
  EXPECT_EQ(nom(), Name(3));
  QTest::keyClick(&grid, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(grid.currentColumn(), 4);
  EXPECT_EQ(nom(), Name(2));
  EXPECT_TRUE(grid.hasFocus());
}

TEST_F(GridWidgetTest, CtrlDeleteDeletesTheCurrentExamOnlyWhenConfirmed) {
  fill(3);
  show();
  int asked = 0;
  bool answer = false;
  // The answer is captured by reference, so changing the variable changes what the same handler
  // replies to the next key press.
  grid.confirmDelete = [&] {
    ++asked;
    return answer;
  };
  dbf1.moveBy(1);
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(nom(), Name(1));
  answer = true;
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  Strings left;
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) left.push_back(nom());
  EXPECT_EQ(left, (Strings{Name(0), Name(2)}));
  EXPECT_EQ(grid.model().rowCount(), 2);

  // A table that cannot be changed, or an empty one, is not asked about.
  asked = 0;
  dbf1.first();
  // Two exams are left, and each deletion makes the other one current or leaves the table empty.
  dbf1.deleteRecord();
  dbf1.deleteRecord();
  ASSERT_TRUE(dbf1.isEmpty());
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 0);
}

TEST_F(GridWidgetTest, WheelMessagesOverTheGridAndItsScrollBarMoveOneRow) {
  fill();
  show();
  dbf1.moveBy(5);
  // Sends the event directly, so it has been handled when the call returns and the row can be
  // checked at once. The delta is the vertical angle; the pixel delta stays empty.
  auto turn = [](QWidget* target, int delta) {
    const QPointF at(10, 40);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  };
  turn(grid.viewport(), 360);
  EXPECT_EQ(nom(), Name(4));
  turn(grid.viewport(), -120);
  EXPECT_EQ(nom(), Name(5));
  // The scroll bar gets its own wheel events and would scroll by its own step; here it too must
  // move the current row by one.
  turn(grid.verticalScrollBar(), -120);
  EXPECT_EQ(nom(), Name(6));
}

TEST_F(GridWidgetTest, ClickSelectsTheRowAndTheScrollBarFollows) {
  fill();
  show();
  // Cell rectangles are relative to the viewport, so the click goes there and not to the grid
  // itself.
  const QRect cell = grid.cellRect(6, 1);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(nom(), Name(6));
  EXPECT_EQ(grid.currentColumn(), 1);
  QTest::keyClick(&grid, Qt::Key_End);
  EXPECT_EQ(grid.verticalScrollBar()->value(), grid.verticalScrollBar()->maximum());
  EXPECT_GT(grid.verticalScrollBar()->maximum(), 0);
}

// --- Copy ---

TEST_F(GridWidgetTest, CopyOfTwoExamsIsThreeTabSeparatedLinesAndComesBackToTheRow) {
  // Added in reverse name order, so the expected text also proves that the copy follows the name
  // order.
  Append(dbf1, {"MARTIN", "Paul", "24/08/1991", "15/12/2026", "Masculin"});
  Append(dbf1, {"DUPONT", "Jeanne", "", "01/02/2026", "Féminin"});
  dbf1.last();
  grid.copyToClipboard();
  // Five columns need four tabs a line, hence 12 tabs in three lines. The blank birth date leaves
  // two tabs side by side, and the last line ends with a line break too.
  const std::string expected =
      "Nom\tPrénom\tNaissance\tExamen\tSexe\r\n"
      "DUPONT\tJeanne\t\t01/02/2026\tFéminin\r\n"
      "MARTIN\tPaul\t24/08/1991\t15/12/2026\tMasculin\r\n";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
  const std::string text = grid.clipboardText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 12);
  EXPECT_EQ(nom(), "MARTIN");
}

TEST_F(GridWidgetTest, CopyIsRefusedInOrderAndLeavesTheClipboardAlone) {
  struct Case {
    const char* expected;
    std::function<void(CopyDBGrid&, DataSource&)> setUp;
  };
  DataSource withoutTable;
  // The table is empty in all five cases, so the first four also prove that their checks come
  // before the one for rows. The last case needs no setup for the same reason.
  const std::vector<Case> cases = {
      {"No columns defined.", [](CopyDBGrid& g, DataSource&) { g.setColumns({}); }},
      {"Missing DataSource property.",
       [](CopyDBGrid& g, DataSource&) { g.setDataSource(nullptr); }},
      {"Missing DataSource.Dataset property.",
       [&](CopyDBGrid& g, DataSource&) { g.setDataSource(&withoutTable); }},
      {"DataSource.Dataset is inactive.", [this](CopyDBGrid&, DataSource&) { dbf1.close(); }},
      {"Grid contains no rows to print.", [](CopyDBGrid&, DataSource&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CopyDBGrid other;
    other.setColumns(ExamGridModel::examColumns());
    other.setDataSource(&dataSource1);
    // The inactive case closes the shared dataset, which must be open again for the case that
    // follows.
    if (!dbf1.active()) dbf1.open();
    c.setUp(other, dataSource1);
    // Set afresh for each case, so that any write to the clipboard by a refused copy shows up.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    try {
      other.copyToClipboard();
      ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.expected);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  }
}

TEST_F(GridWidgetTest, FailureWhileReadingTheRowsLeavesTheClipboardAlone) {
  fill(5);
  dbf1.moveBy(1);
  int fetched = 0;
  dbf1.onCalcFields = [&](DataSet&) {
    // Throws on the third fetch only, part of the way through five rows. Later fetches succeed,
    // which lets the grid go back to the row it started from.
    if (++fetched == 3) throw std::runtime_error("read failure");
  };
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  try {
    grid.copyToClipboard();
    ADD_FAILURE() << "copied";
  } catch (const std::runtime_error& error) {
    // The caller gets the grid's own message, not the text of the exception thrown inside.
    EXPECT_STREQ(error.what(), "Exception occured while copying grid to clipboard.");
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  dbf1.onCalcFields = Dbf1CalcFields;
  // The dataset is back on the row it had before the copy, even though the copy failed.
  EXPECT_EQ(nom(), Name(1));
}

}  // namespace
}  // namespace brelvane
