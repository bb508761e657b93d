// The main window: its layout, start-up state, and every command of the form with its
// messages, on an exam table of its own.
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <filesystem>

#include "app/app_windows.h"
#include "platform/widgets/image_button.h"
#include "platform/widgets/window_frame.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::CheckTable;
using testing::MainWindowTest;
using testing::Type;

// Drives the main window as a user does, with clicks and keys on its widgets, then checks the
// widgets, the dataset behind dbf1(), the recorded message boxes and, in some tests, the table's
// files. Exams are added while no form is open, and open() then shows them. Where a second dataset
// reads the stored rows, the form is reset first. The last test leaves the fixture and runs the
// built program through the shell.
void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
}

// The messages are compared whole, so the blanks at their ends count.
const char kDeleted[] = "L' enregistrement a bien été supprimé de la base !   ";
const char kNotDeleted[] = "Il n' est pas possible de supprimer l' enregistrement !";
const char kDeleteQuestion[] = "Voulez vous supprimer l' enregistrement en cours ?     ";
const char kQuitQuestion[] = "Voulez vous vraiment quitter le programme ?           ";

TEST_F(MainWindowTest, RoadOfOneExamFromNouveauToTheFile) {
  open();
  click(form->Button4);
  EXPECT_TRUE(form->editingLayout());
  EXPECT_EQ(dbf1().state(), dsInsert);
  // A new row starts with the start-up day as its exam date, and with a heart rate of 60 and a QT
  // of 400.
  EXPECT_EQ(form->EditEXAMEN->displayText(), "15/12/2026");
  EXPECT_EQ(form->EDITFREQUENCE->text(), "60");
  EXPECT_EQ(form->EDITMAXIMAL->text(), "400");
  EXPECT_EQ(QApplication::focusWidget(), form->EditNOM);
  EXPECT_EQ(form->chartTitle(), "Intervalle QT");

  typeExam("durand", "Jean", "Masculin");
  // The name was typed in small letters; the box turns it into capitals.
  EXPECT_EQ(form->EditNOM->text(), "DURAND");
  click(form->Button9);

  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_FALSE(form->editingLayout());
  EXPECT_TRUE(form->Button4->isVisible());
  EXPECT_FALSE(form->Button9->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), form->DBChart1);
  // 60000 / 60 = 1000 ms, the interval at which the corrections vanish, so the six boxes below all
  // repeat the QT of 400.
  EXPECT_EQ(form->EDITINTERVALLE->text(), "1000");
  for (DBEdit* box : {form->EDITBAZETT, form->EditFRIDERICIA, form->EDITHODGES,
                      form->EDITRAUTAHARJU, form->EDITSAGIE, form->EditTABO})
    EXPECT_EQ(box->text(), "400") << box->dataLink().fieldName();
  EXPECT_TRUE(boxes.shown().empty());

  // Placed this late so that the checks of the window run even without python3-dbfread; just the
  // two checks of the file are skipped.
  if (!testing::HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  // Reads the file with a reader foreign to the program, so an error shared by the program's own
  // writing and reading would still show.
  EXPECT_EQ(testing::RowsByDbfread(dir.path()), "DURAND;Jean;2026-12-15;60;400;Masculin\n");
  EXPECT_TRUE(CheckTable(dir.path()).empty());
}

// Nouveau presets 60 and 400, and each case changes one of them before Valider. One arrow click
// moves the heart rate by 1 (60 to 61) and the QT by 5 (400 to 395).
TEST_F(MainWindowTest, SpinBoxChangesAfterNouveauReachTheFile) {
  struct Case {
    const char* label;
    std::function<void(Form1&)> act;
    int frequence;
    int maximal;
  };
  const std::vector<Case> cases = {
      {"up arrow of the heart rate", [](Form1& f) { Click(f.EDITFREQUENCE->upButton()); }, 61, 400},
      {"down arrow of the QT", [](Form1& f) { Click(f.EDITMAXIMAL->downButton()); }, 60, 395},
      {"Up key in the heart rate",
       [](Form1& f) {
         f.EDITFREQUENCE->setFocus();
         QTest::keyClick(f.EDITFREQUENCE, Qt::Key_Up);
         QTest::keyClick(f.EDITFREQUENCE, Qt::Key_Up);
       },
       62, 400},
      {"many down arrows stop at 30",
       [](Form1& f) {
         // Forty steps down from 60 would reach 20; the lower bound holds the value at 30.
         for (int i = 0; i < 40; ++i) Click(f.EDITFREQUENCE->downButton());
       },
       30, 400},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    click(form->Button4);
    typeExam(c.label, "Jean", "Masculin");
    c.act(*form);
    click(form->Button9);
    // Has to stop the test: all cases share one form and table, and the next Nouveau expects the
    // previous row to be posted.
    ASSERT_EQ(dbf1().state(), dsBrowse);
    EXPECT_EQ(field("FREQUENCE"), std::to_string(c.frequence));
    EXPECT_EQ(field("MAXIMAL"), std::to_string(c.maximal));
  }
}

TEST_F(MainWindowTest, StartsOnAnEmptyTableWithEmptyBoxesAndLowerBounds) {
  const struct {
    QDate today;
    const char* editDate;
  } cases[] = {{QDate(2026, 12, 15), "15 12 2026"}, {QDate(2027, 1, 5), "05 01 2027"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editDate);
    // The day must be set before open(), since the window writes its hidden date while it is made.
    // The second case shows that day and month keep their leading zero.
    today = c.today;
    open();
    EXPECT_EQ(form->EditDATEText(), c.editDate);
    EXPECT_TRUE(form->EditDATE->isHidden());
    EXPECT_EQ(form->EditNOM->text(), "");
    EXPECT_EQ(form->EdtNAISSANCE->displayText(), "__/__/____");
    EXPECT_EQ(form->EditSEXE->currentText(), "");
    // The spin boxes can't appear blank, so without a value they show their lower bounds, 30 and
    // 100. These are not stored values.
    EXPECT_EQ(form->EDITFREQUENCE->text(), "30");
    EXPECT_EQ(form->EDITMAXIMAL->text(), "100");
    EXPECT_EQ(form->EDITINTERVALLE->text(), "");
    EXPECT_EQ(form->chartTitle(), "Intervalle QT");
    EXPECT_EQ(form->WavePanel1->caption(), "");
    EXPECT_FALSE(form->editingLayout());
    // The arrows on an empty table do nothing.
    for (ImageButton* arrow : {form->Image4, form->Image2, form->Image3, form->Image5})
      Click(arrow);
    EXPECT_EQ(dbf1().state(), dsBrowse);
    EXPECT_TRUE(dbf1().isEmpty());
    EXPECT_TRUE(boxes.shown().empty());
    // Closes this pass's window and table before the next open().
    form.reset();
  }
}

TEST_F(MainWindowTest, ArrowsOnAClosedTableDoNothing) {
  addExam("DURAND", 84, 430);
  open();
  // Closed behind the window's back: the arrows must leave it closed, while Modifier further down
  // opens it again and goes into edit on the exam.
  dbf1().close();
  for (ImageButton* arrow : {form->Image4, form->Image2, form->Image3, form->Image5}) Click(arrow);
  EXPECT_FALSE(dbf1().active());
  EXPECT_TRUE(boxes.shown().empty());
  // Commands that use the table open it again.
  Click(form->Button10);
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(field("NOM"), "DURAND");
}

TEST_F(MainWindowTest, AMissingTableFailsTheStartWithTheEnginesMessage) {
  std::filesystem::remove(dir.file("brelvane.DBF"));
  Form1Options options;
  options.dataFolder = folder();
  std::string error;
  try {
    // The table is opened while the windows are being made, so the failure leaves this call as an
    // exception and no window set exists afterwards.
    auto windows = CreateAppWindows(options);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Open: file not found: \"" + folder() + "brelvane.DBF\".");
  // A failed start must not leave the global instance pointing at windows that were already
  // destroyed.
  EXPECT_EQ(AppWindowsInstance(), nullptr);
}

TEST_F(MainWindowTest, ComponentsStandAtTheirDesignedPlaces) {
  open();
  EXPECT_EQ(form->size(), QSize(792, 566));
  // Equal minimum and maximum sizes keep the window from being resized, which the fixed
  // coordinates below depend on.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowTitleHint);
  EXPECT_TRUE(form->windowTitle().startsWith(" BRELVANE (Version 2.0"));
  EXPECT_EQ(form->font().pixelSize(), 11);
  const struct {
    QWidget* widget;
    QRect rect;
  } places[] = {
      {form->EditNOM, {312, 110, 106, 21}},        {form->EditPRENOM, {312, 134, 106, 21}},
      {form->EdtNAISSANCE, {312, 158, 106, 21}},   {form->EditEXAMEN, {312, 182, 106, 21}},
      {form->EditSEXE, {312, 206, 106, 21}},       {form->EDITFREQUENCE, {312, 230, 106, 22}},
      {form->EDITINTERVALLE, {312, 256, 106, 21}}, {form->EDITMAXIMAL, {312, 280, 106, 22}},
      {form->EDITBAZETT, {312, 336, 106, 21}},     {form->EditFRIDERICIA, {312, 360, 106, 21}},
      {form->EditTABO, {312, 456, 106, 21}},       {form->Image6, {276, 111, 19, 19}},
      {form->Button4, {636, 125, 139, 30}},        {form->Button9, {636, 125, 139, 30}},
      {form->Button10, {636, 160, 139, 30}},       {form->Button11, {636, 160, 139, 30}},
      {form->Button13, {636, 195, 139, 30}},       {form->Button12, {636, 230, 139, 30}},
      {form->Button1, {636, 265, 139, 30}},        {form->Button6, {636, 299, 139, 30}},
      {form->Button8, {636, 334, 139, 30}},        {form->Button7, {636, 369, 139, 30}},
      {form->Button3, {636, 404, 139, 30}},        {form->Image4, {456, 456, 24, 24}},
      {form->Image2, {496, 456, 24, 24}},          {form->Image3, {536, 456, 24, 24}},
      {form->Image5, {576, 456, 24, 24}},          {form->DBChart1, {430, 104, 195, 345}},
  };
  // Button4 and Button9 share one rectangle, as do Button10 and Button11: the browse and editing
  // layouts swap them by visibility. Moving one of a pair means moving the other too.
  for (const auto& place : places) EXPECT_EQ(place.widget->geometry(), place.rect);
  // Its left edge at 868 lies beyond the window's width of 792, so this chart is out of sight.
  EXPECT_EQ(form->DBChart2->pos(), QPoint(868, 120));
  const std::vector<std::pair<GradientButton*, const char*>> captions = {
      {form->Button4, "Nouveau"},  {form->Button9, "Valider"},    {form->Button10, "Modifier"},
      {form->Button11, "Annuler"}, {form->Button13, "Supprimer"}, {form->Button12, "Enregistrer"},
      {form->Button1, "Imprimer"}, {form->Button6, "Formules"},   {form->Button8, "Aide"},
      {form->Button7, "A propos"}, {form->Button3, "Quitter"}};
  for (const auto& [button, caption] : captions) EXPECT_EQ(button->text(), caption);
  EXPECT_EQ(form->EditSEXE->count(), 2);
  EXPECT_EQ(form->EditSEXE->itemText(1), "Féminin");
  // Without a completer the box can't finish a half-typed entry by itself.
  EXPECT_EQ(form->EditSEXE->completer(), nullptr);
}

// Tab from the name box round the window: the boxes, the buttons of the layout shown, the
// two date boxes last, never the spin boxes.
TEST_F(MainWindowTest, TabSequenceEndsWithTheDateBoxesAndSkipsTheSpinBoxes) {
  open();
  form->EditNOM->setFocus();
  std::vector<QWidget*> seen;
  // The round has 21 stops, so the 22nd entry has to be the name box again, which proves that the
  // sequence closes.
  for (int i = 0; i < 22; ++i) {
    QWidget* focus = QApplication::focusWidget();
    // The focus can sit on the line edit inside the combo box; it is recorded as the combo box so
    // that the list compares. The Tab key still goes to the widget that really has the focus.
    if (focus != nullptr && focus->parentWidget() == form->EditSEXE) focus = form->EditSEXE;
    seen.push_back(focus);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  const std::vector<QWidget*> expected = {
      form->EditNOM,    form->EditPRENOM,     form->EditSEXE,   form->EDITINTERVALLE,
      form->EDITBAZETT, form->EditFRIDERICIA, form->EDITHODGES, form->EDITRAUTAHARJU,
      form->EDITSAGIE,  form->EditTABO,       form->Button4,    form->Button10,
      form->Button13,   form->Button12,       form->Button1,    form->Button6,
      form->Button8,    form->Button7,        form->Button3,    form->EdtNAISSANCE,
      form->EditEXAMEN, form->EditNOM};
  EXPECT_EQ(seen, expected);
}

// Valider with a box missing says which one, puts the focus there and keeps the new row.
TEST_F(MainWindowTest, ValiderWithAnEmptyBoxKeepsTheInsertAndSaysWhichIsMissing) {
  const struct {
    const char* label;
    const char* nom;
    const char* prenom;
    const char* sexe;
    const char* message;
    QWidget* Form1::*box;
  } cases[] = {
      {"no sex", "DURAND", "Jean", "",
       "Le sexe du patient manque : choisissez « Masculin » ou « Féminin » dans la case « Sexe ».",
       reinterpret_cast<QWidget * Form1::*>(&Form1::EditSEXE)},
      {"no first name", "DURAND", "", "Masculin",
       "Le prénom du patient manque : saisissez-le dans la case « Prénom ».",
       reinterpret_cast<QWidget * Form1::*>(&Form1::EditPRENOM)},
      {"no name", "", "Jean", "Masculin",
       "Le nom du patient manque : saisissez-le dans la case « Nom ».",
       reinterpret_cast<QWidget * Form1::*>(&Form1::EditNOM)}};
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Click(form->Button4);
    typeExam(c.nom, c.prenom, c.sexe);
    // Drops whatever was shown so far, so that the comparison sees the messages of this Valider
    // alone.
    boxes.clear();
    Click(form->Button9);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{c.message}));
    // EXPECT_EQ lets the test go on after a failure, so indexing needs its own guard.
    if (!boxes.shown().empty()) {
      EXPECT_EQ(boxes.shown()[0].kind, mkInformation);
    }
    QWidget* focus = QApplication::focusWidget();
    // The sex box may hold the focus through its inner line edit, hence the second test.
    EXPECT_TRUE(focus == form.get()->*c.box || (form.get()->*c.box)->isAncestorOf(focus));
    EXPECT_EQ(dbf1().state(), dsInsert);
    EXPECT_TRUE(form->editingLayout());
    EXPECT_TRUE(form->Button9->isVisible());
    EXPECT_EQ(form->EditNOM->text(), c.nom);
    // Annuler ends the insert, so the next case starts from browsing and no row reaches the table.
    Click(form->Button11);
    EXPECT_EQ(dbf1().state(), dsBrowse);
    EXPECT_FALSE(form->editingLayout());
  }
  EXPECT_EQ(dbf1().recordCount(), 0);
}

TEST_F(MainWindowTest, SupprimerDeletesTheRowShownOrSaysWhyNot) {
  // An empty table: nothing is written, and the failure is said.
  open();
  // Both the table and its index file are kept byte by byte, to prove that a refused deletion
  // writes to neither.
  const auto dbfBefore = testing::ReadAll(dir.file("brelvane.DBF"));
  const auto mdxBefore = testing::ReadAll(dir.file("brelvane.mdx"));
  // No answer is queued here, yet the deletion is attempted: an unanswered question counts as
  // agreed to. Tests that want a refusal queue maNo first.
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kNotDeleted}));
  EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
  EXPECT_EQ(boxes.shown()[1].kind, mkPlain);
  EXPECT_EQ(boxes.shown()[1].caption, "BRELVANE 2.0");
  EXPECT_EQ(testing::ReadAll(dir.file("brelvane.DBF")), dbfBefore);
  EXPECT_EQ(testing::ReadAll(dir.file("brelvane.mdx")), mdxBefore);
  EXPECT_TRUE(dbf1().isEmpty());
  EXPECT_EQ(dbf1().state(), dsBrowse);

  // A row being inserted is posted, then deleted; the layout stays.
  boxes.clear();
  Click(form->Button4);
  typeExam("DURAND", "Jean", "Masculin");
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kDeleted}));
  EXPECT_TRUE(dbf1().isEmpty());
  EXPECT_TRUE(form->editingLayout());
  Click(form->Button9);  // the boxes are empty now: Valider does nothing
  EXPECT_TRUE(form->editingLayout());
  Click(form->Button11);
  EXPECT_FALSE(form->editingLayout());
  EXPECT_EQ(dbf1().recordCount(), 1);  // the file keeps the deleted row, marked
  EXPECT_TRUE(CheckTable(dir.path()).empty());
  form.reset();

  // The row shown goes, its neighbours stay.
  addExam("MARTIN", 60, 400);
  addExam("ABEL", 70, 400);
  addExam("ZOLA", 80, 400);
  open();
  // The window opens on ABEL, the first name, so one step forward reaches MARTIN, a row with
  // neighbours on both sides.
  Click(form->Image3);
  ASSERT_EQ(form->EditNOM->text(), "MARTIN");
  boxes.clear();
  Click(form->Button13);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kDeleteQuestion, kDeleted}));
  Click(form->Image4);
  std::vector<QString> names;
  // Walks the dataset but reads the name from the box, which checks that the window follows each
  // move.
  for (; !dbf1().eof(); dbf1().next()) names.push_back(form->EditNOM->text());
  EXPECT_EQ(names, (std::vector<QString>{"ABEL", "ZOLA"}));
}

TEST_F(MainWindowTest, AnsweringNonToEveryQuestionChangesNothing) {
  addExam("DURAND", 84, 430);
  open();
  const auto dbfBefore = testing::ReadAll(dir.file("brelvane.DBF"));
  // One refusal for each question below, used up in turn. The later click on Quitter finds none
  // left and is taken as agreed.
  boxes.answer(maNo);
  boxes.answer(maNo);
  boxes.answer(maNo);
  Click(form->Button3);
  Click(form->Button13);
  // A right-click on the window itself asks the same question as Quitter.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(200, 500),
                         form->mapToGlobal(QPoint(200, 500)));
  QApplication::sendEvent(form.get(), &menu);
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{kQuitQuestion, kDeleteQuestion, kQuitQuestion}));
  for (const MessageRequest& box : boxes.shown()) {
    EXPECT_EQ(box.caption, "Confirmation");
    EXPECT_EQ(box.buttonTexts, (QStringList{"&Oui", "&Non"}));
    EXPECT_EQ(box.owner, form.get());
  }
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(field("NOM"), "DURAND");
  EXPECT_EQ(testing::ReadAll(dir.file("brelvane.DBF")), dbfBefore);
  // "&Oui" to the quit question ends the program.
  Click(form->Button3);
  EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowTest, EmptyHeartRateAndQtStayEmptyThroughModifierAndValider) {
  // Zeros leave both fields empty in the added row. The window then shows 30 and 100, and the test
  // makes sure that those bounds aren't written back by an edit that touched nothing.
  addExam("DURAND", 0, 0);
  open();
  EXPECT_EQ(form->EDITFREQUENCE->text(), "30");
  EXPECT_EQ(form->EDITMAXIMAL->text(), "100");
  Click(form->Button10);
  EXPECT_TRUE(form->editingLayout());
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(form->EDITFREQUENCE->text(), "30");
  Click(form->Button9);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  // The window lets go of the table before a second dataset reads what was really stored.
  form.reset();
  auto dbf = CreateDbf1(folder());
  dbf->open();
  // isNull() matters here: reading the field as a number could not tell an empty value from a
  // stored one as clearly.
  EXPECT_TRUE(dbf->fieldByName("FREQUENCE").isNull());
  EXPECT_TRUE(dbf->fieldByName("MAXIMAL").isNull());
}

TEST_F(MainWindowTest, ArrowsMoveInNameOrderAndAnnulerDropsANewRow) {
  addExam("MARTIN", 60, 400);
  addExam("ABEL", 84, 430);
  addExam("DURAND", 120, 350);
  open();
  const struct {
    ImageButton* arrow;
    const char* name;
    const char* fridericia;
  } moves[] = {{form->Image4, "ABEL", "480"},   {form->Image3, "DURAND", "439"},
               {form->Image5, "MARTIN", "400"}, {form->Image3, "MARTIN", "400"},
               {form->Image2, "DURAND", "439"}, {form->Image4, "ABEL", "480"}};
  for (const auto& move : moves) {
    Click(move.arrow);
    EXPECT_EQ(form->EditNOM->text(), move.name);
    EXPECT_EQ(form->EditFRIDERICIA->text(), move.fridericia);
  }
  Click(form->Button4);
  typeExam("ZOLA", "Emile", "Masculin");
  Click(form->Button11);
  EXPECT_FALSE(form->editingLayout());
  EXPECT_EQ(QApplication::focusWidget(), form->DBChart1);
  // Annuler returns to the row that was current before Nouveau, and the typed name ZOLA is gone.
  EXPECT_EQ(form->EditNOM->text(), "ABEL");
  EXPECT_EQ(dbf1().recordCount(), 3);
}

// Typing into a box while browsing edits the row without changing the layout; moving away
// posts what was typed once the user said so.
TEST_F(MainWindowTest, TypingWhileBrowsingEditsTheRowAndAMovePostsIt) {
  addExam("MARTIN", 60, 400);
  addExam("ABEL", 84, 430);
  open();
  ASSERT_EQ(form->EditNOM->text(), "ABEL");
  form->EditPRENOM->setFocus();
  // Puts the cursor at the end without selecting, so that typing "ne" extends "Jean" to "Jeanne"
  // instead of replacing it.
  form->EditPRENOM->end(false);
  Type(form->EditPRENOM, "ne");
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_FALSE(form->editingLayout());
  EXPECT_TRUE(form->Button4->isVisible());
  // The move asks whether to save; with no answer queued this counts as yes, and the edit is
  // posted before the next row is shown.
  Click(form->Image3);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(form->EditNOM->text(), "MARTIN");
  Click(form->Image4);
  EXPECT_EQ(form->EditPRENOM->text(), "Jeanne");

  // In the editing layout, a move leaves the table browsing with Valider still shown; Valider
  // then has nothing to post and goes back to the browse layout.
  Click(form->Button10);
  Click(form->Image3);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_TRUE(form->editingLayout());
  Click(form->Button9);
  EXPECT_FALSE(form->editingLayout());
  // One question for the whole test: the move after Modifier asked nothing, because that edit had
  // changed no value.
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{"Enregistrer les modifications de l' examen ?"}));
}

// A date that is none: Valider says why and keeps the new row with everything typed.
TEST_F(MainWindowTest, ValiderWithAnImpossibleDateShowsTheErrorAndKeepsTheRow) {
  open();
  Click(form->Button4);
  typeExam("DURAND", "Jean", "Masculin");
  form->EdtNAISSANCE->setFocus();
  // The box has an input mask, so typing starts from its first position and just the digits are
  // sent: "31022026" becomes 31/02/2026.
  form->EdtNAISSANCE->setCursorPosition(0);
  QTest::keyClicks(form->EdtNAISSANCE, "31022026");
  Click(form->Button9);
  // Stops the test if there is no message, as back() needs one.
  ASSERT_FALSE(boxes.shown().empty());
  EXPECT_EQ(boxes.texts().back(), "'31/02/2026' n'est pas une date correcte");
  EXPECT_EQ(boxes.shown().back().kind, mkError);
  EXPECT_EQ(dbf1().state(), dsInsert);
  EXPECT_TRUE(form->editingLayout());
  EXPECT_EQ(form->EditNOM->text(), "DURAND");
  EXPECT_EQ(dbf1().recordCount(), 0);
  boxes.clear();
  // Corrects the date in the same unposted row; name, first name and sex are not typed again, so
  // the post succeeds only if they survived the error.
  form->EdtNAISSANCE->setFocus();
  form->EdtNAISSANCE->setCursorPosition(0);
  QTest::keyClicks(form->EdtNAISSANCE, "28022026");
  Click(form->Button9);
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(field("NAISSANCE"), "28/02/2026");
}

// Quitting while a row is being inserted or edited, answering "Non" to saving it, drops it:
// closing the table never posts.
TEST_F(MainWindowTest, QuittingDropsARowBeingEdited) {
  addExam("MARTIN", 60, 400);
  // Pointers to members, since each pass opens a new form and the button has to be looked up in
  // it. Nouveau covers a dropped insert, Modifier a dropped edit.
  for (GradientButton* Form1::*start : {&Form1::Button4, &Form1::Button10}) {
    open();
    Click(form.get()->*start);
    Type(form->EditPRENOM, "Jeanne");
    Click(form->EDITFREQUENCE->upButton());
    // This one refusal has to land on the question about saving. Given to the question about
    // quitting, it would keep the program open and leave quits at 0.
    boxes.answer(maNo);
    Click(form->Button3);
    EXPECT_EQ(quits, 1);
    quits = 0;
    form.reset();
    auto dbf = CreateDbf1(folder());
    dbf->open();
    // A count of 1 shows that the inserted row is gone; the two values below show that the edited
    // row kept its old content.
    EXPECT_EQ(dbf->recordCount(), 1);
    EXPECT_EQ(dbf->fieldByName("PRENOM").asString(), "Jean");
    EXPECT_EQ(dbf->fieldByName("FREQUENCE").asInteger(), 60);
  }
}

// With no row to edit, Modifier starts an insert. Unlike Nouveau, it doesn't preset heart rate and
// QT, so both stay empty unless the user sets them.
TEST_F(MainWindowTest, ModifierOnAnEmptyTableStartsANewRow) {
  open();
  Click(form->Button10);
  EXPECT_EQ(dbf1().state(), dsInsert);
  EXPECT_TRUE(form->editingLayout());
  typeExam("DURAND", "Jean", "Féminin");
  Click(form->Button9);
  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(field("SEXE"), "Féminin");
  // No spin box was touched: heart rate and QT stay empty.
  EXPECT_TRUE(dbf1().fieldByName("FREQUENCE").isNull());
  EXPECT_EQ(form->EDITFREQUENCE->text(), "30");
}

TEST_F(MainWindowTest, StartUpWindowsLeaveTheDateSeparatorAtSlash) {
  addExam("DURAND", 84, 430);
  Form1Options options;
  options.dataFolder = folder();
  options.today = QDate(2027, 1, 5);
  auto windows = CreateAppWindows(options);
  EXPECT_EQ(AppWindowsInstance(), windows.get());
  // The hidden date is written with blanks, but the separator is a global setting. It has to be
  // "/" again once all windows exist, or the exam date of a new row would come out with blanks.
  EXPECT_EQ(windows->form1->EditDATEText(), "05 01 2027");
  EXPECT_EQ(GlobalFormatSettings().dateSeparator, '/');
  Click(windows->form1->Button4);
  EXPECT_EQ(windows->form1->EditEXAMENText(), "05/01/2027");
  windows.reset();
  // Destroying the windows also clears the global instance, so a later start finds none.
  EXPECT_EQ(AppWindowsInstance(), nullptr);
}

TEST(BrelvaneCommandLine, HelpVersionAndWrongArguments) {
  const std::string program = std::string(BRELVANE_BINARY_DIR) + "/app/brelvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  const struct {
    const char* args;
    const char* output;  // a part of what it prints
    int status;
  } cases[] = {{"--version", "BRELVANE 2.0\n", 0},
               {"--help", "--data-dir DIR", 0},
               {"--frobnicate", "unknown argument \"--frobnicate\"", 2},
               {"--data-dir", "unknown argument \"--data-dir\"", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Joins error output to normal output, since the text may come on either, and appends the exit
    // status, which RunCommand's text would otherwise not carry.
    const std::string out =
        testing::RunCommand(program + " " + c.args + " 2>&1; echo \"status=$?\"");
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    // The line break after the number makes the match exact: a status of 20 would not pass for 2.
    EXPECT_NE(out.find("status=" + std::to_string(c.status) + "\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace brelvane
