// What the main window must never do to a physician: change an exam without asking, show
// values that belong to different exams side by side, title an exam with a class it does not
// have, or leave the focus on a button that deletes.
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "app/app_windows.h"
#include "lists/exam_sheet_report.h"
#include "lists/search_form.h"
#include "platform/chart/db_chart.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;
using testing::Type;

const char kSaveQuestion[] = "Enregistrer les modifications de l' examen ?";

void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
}

// The stored row of `name`, read by a dataset of its own: "NOM;PRENOM;EXAMEN;FREQUENCE;MAXIMAL".
std::string StoredRow(const std::string& folder, const std::string& name) {
  auto dbf = CreateDbf1(folder);
  dbf->open();
  for (; !dbf->eof(); dbf->next()) {
    if (dbf->fieldByName("NOM").asString() != name) continue;
    std::string row;
    for (const char* f : {"NOM", "PRENOM", "EXAMEN", "FREQUENCE", "MAXIMAL"})
      row += (row.empty() ? "" : ";") + dbf->fieldByName(f).asString();
    return row;
  }
  return "(none)";
}

std::vector<double> Bars(const DbChart* chart) {
  std::vector<double> values;
  for (const Bar& bar : chart->chart().series(0).bars()) values.push_back(bar.value);
  return values;
}

// Three ways of changing the exam shown without Valider, each followed by the next arrow, and
// the three answers to the question: the file holds the change only after "Oui", "Non" drops
// it, "Annuler" stays on the exam with the change still on screen.
TEST_F(MainWindowTest, LeavingAChangedExamAsksFirstAndEachAnswerDoesWhatItSays) {
  struct Change {
    const char* label;
    std::function<void(Form1&)> make;
    const char* savedName;
    const char* savedRow;  // ABEL's stored row once the change is saved
    std::function<bool(Form1&)> stillShown;
  };
  const std::vector<Change> changes = {
      {"typing in Nom",
       [](Form1& f) {
         Click(f.EditNOM);
         f.EditNOM->end(false);
         Type(f.EditNOM, "dupont");
       },
       "ABELDUPONT", "ABELDUPONT;Jean;15/12/2026;84;400",
       [](Form1& f) { return f.EditNOM->text() == "ABELDUPONT"; }},
      {"emptying the exam date",
       [](Form1& f) {
         Click(f.EditEXAMEN);
         f.EditEXAMEN->selectAll();
         QTest::keyClick(f.EditEXAMEN, Qt::Key_Delete);
       },
       "ABEL", "ABEL;Jean;;84;400", [](Form1& f) { return f.EditEXAMEN->isBlank(); }},
      {"Modifier and the QT arrow",
       [](Form1& f) {
         Click(f.Button10);
         Click(f.EDITMAXIMAL->upButton());
       },
       "ABEL", "ABEL;Jean;15/12/2026;84;405",
       [](Form1& f) { return f.EDITMAXIMAL->text() == "405"; }},
  };
  const char kStored[] = "ABEL;Jean;15/12/2026;84;400";
  for (const Change& change : changes) {
    for (MessageAnswer answer : {maCancel, maNo, maYes}) {
      SCOPED_TRACE(::testing::Message() << change.label << ", answer " << answer);
      std::filesystem::remove(dir.file("brelvane.DBF"));
      std::filesystem::remove(dir.file("brelvane.mdx"));
      CreateExamTableFile(dir.path());
      addExam("ABEL", 84, 400);
      addExam("MARTIN", 60, 400);
      {
        auto dbf = CreateDbf1(folder());
        dbf->open();
        dbf->edit();
        dbf->fieldByName("EXAMEN").setAsString("15/12/2026");
        dbf->post();
      }
      ASSERT_EQ(StoredRow(folder(), "ABEL"), kStored);
      open();
      ASSERT_EQ(form->EditNOM->text(), "ABEL");
      change.make(*form);
      boxes.clear();
      boxes.answer(answer);
      Click(form->Image3);
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, kSaveQuestion);
      EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
      EXPECT_EQ(boxes.shown()[0].buttonTexts, (QStringList{"&Oui", "&Non", "Annuler"}));
      if (answer == maCancel) {
        EXPECT_TRUE(change.stillShown(*form));
        EXPECT_TRUE(IsEditState(dbf1().state()));
        EXPECT_EQ(StoredRow(folder(), "ABEL"), kStored);
        // "Annuler" of the form then drops the change.
        Click(form->Button11);
        EXPECT_EQ(dbf1().state(), dsBrowse);
        EXPECT_EQ(form->EditNOM->text(), "ABEL");
        EXPECT_EQ(StoredRow(folder(), "ABEL"), kStored);
      } else {
        EXPECT_EQ(form->EditNOM->text(), "MARTIN");
        EXPECT_EQ(dbf1().state(), dsBrowse);
        if (answer == maNo)
          EXPECT_EQ(StoredRow(folder(), "ABEL"), kStored);
        else
          EXPECT_EQ(StoredRow(folder(), change.savedName), change.savedRow);
      }
      form.reset();
    }
  }
}

TEST_F(MainWindowTest, AnUnchangedExamMovesWithoutAQuestion) {
  addExam("ABEL", 84, 400);
  addExam("MARTIN", 60, 400);
  open();
  Click(form->Image3);
  Click(form->Button10);  // in edit state, nothing changed
  Click(form->Image4);
  EXPECT_EQ(form->EditNOM->text(), "ABEL");
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(dbf1().state(), dsBrowse);
}

// Quitting with a changed exam asks the same question and says the changes would be lost;
// "Annuler" stays, "Non" quits without writing, "Oui" writes and quits.
TEST_F(MainWindowTest, QuitterWithAChangedExamSaysTheChangesWouldBeLost) {
  addExam("ABEL", 84, 400);
  for (MessageAnswer answer : {maCancel, maNo, maYes}) {
    SCOPED_TRACE(answer);
    open();
    quits = 0;
    Click(form->Button10);
    Click(form->EDITFREQUENCE->upButton());
    boxes.clear();
    boxes.answer(answer);
    Click(form->Button3);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].text.startsWith(kSaveQuestion));
    EXPECT_TRUE(boxes.shown()[0].text.contains("perdues")) << boxes.texts()[0];
    EXPECT_EQ(quits, answer == maCancel ? 0 : 1);
    if (answer == maCancel) {
      EXPECT_EQ(dbf1().state(), dsEdit);
    }
    form.reset();
    EXPECT_EQ(StoredRow(folder(), "ABEL"),
              answer == maYes ? "ABEL;Jean;;85;400" : "ABEL;Jean;;84;400");
  }
  // Without a change, the quit question as it always was.
  open();
  boxes.clear();
  Click(form->Button3);
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{"Voulez vous vraiment quitter le programme ?           "}));
}

// The list window moves the row it shares: a changed exam is settled before it opens.
TEST_F(MainWindowTest, TheListIconAsksBeforeTheListCanMoveAChangedExam) {
  addExam("ABEL", 84, 400);
  Form1Options options;
  options.dataFolder = folder();
  options.today = today;
  auto windows = CreateAppWindows(options);
  Form1& f = *windows->form1;
  f.show();
  Click(f.Button10);
  Click(f.EDITMAXIMAL->upButton());
  boxes.answer(maCancel);
  bool listShown = false;
  QTimer::singleShot(0, [&] {
    listShown = windows->searchForm->isVisible();
    windows->searchForm->reject();
  });
  Click(f.Image6);
  ASSERT_EQ(boxes.texts(), (std::vector<std::string>{kSaveQuestion}));
  EXPECT_EQ(f.Dbf1().state(), dsEdit);
  EXPECT_EQ(f.EDITMAXIMAL->text(), "405");
  QTest::qWait(10);
  EXPECT_FALSE(listShown);

  boxes.clear();
  boxes.answer(maYes);
  QTimer::singleShot(50, [&] {
    listShown = windows->searchForm->isVisible();
    windows->searchForm->reject();
  });
  Click(f.Image6);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kSaveQuestion}));
  EXPECT_TRUE(listShown);
  EXPECT_EQ(f.Dbf1().state(), dsBrowse);
  windows.reset();
  EXPECT_EQ(StoredRow(folder(), "ABEL"), "ABEL;Jean;;84;405");
}

// After Modifier the focus is in the form, never on a button that deletes: Space then Return
// must not delete the exam being edited.
TEST_F(MainWindowTest, ModifierPutsTheFocusInTheFormNeverOnSupprimer) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty table" : "one exam");
    if (!empty) addExam("ABEL", 84, 400);
    open();
    Click(form->Button10);
    ASSERT_TRUE(form->editingLayout());
    EXPECT_EQ(QApplication::focusWidget(), form->EditNOM);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(boxes.shown().empty()) << boxes.texts()[0];
    EXPECT_TRUE(IsEditState(dbf1().state()));
    Click(form->Button11);
    form.reset();
    std::filesystem::remove(dir.file("brelvane.DBF"));
    std::filesystem::remove(dir.file("brelvane.mdx"));
    CreateExamTableFile(dir.path());
  }
  // A focus already in a box stays there.
  addExam("ABEL", 84, 400);
  open();
  form->EditPRENOM->setFocus();
  form->Button10Click();
  EXPECT_EQ(QApplication::focusWidget(), form->EditPRENOM);
}

// Every arrow, and the sex, move RR, the six QTc values, the class and both charts with them;
// the file keeps the stored values until Valider.
TEST_F(MainWindowTest, ValuesComputedFromTheBoxesFollowEveryArrowBeforeValider) {
  addExam("DURAND", 84, 430);  // RR 714, Fridericia 480: long
  open();
  Click(form->Button10);
  for (int i = 0; i < 3; ++i) Click(form->EDITMAXIMAL->upButton());  // QT 445
  EXPECT_EQ(form->EDITMAXIMAL->text(), "445");
  EXPECT_EQ(form->EDITINTERVALLE->text(), "714");
  EXPECT_EQ(form->EDITBAZETT->text(), "526");
  EXPECT_EQ(form->EditFRIDERICIA->text(), "497");
  EXPECT_EQ(form->EDITHODGES->text(), "487");
  EXPECT_EQ(form->EDITRAUTAHARJU->text(), "498");
  EXPECT_EQ(form->EDITSAGIE->text(), "489");
  EXPECT_EQ(form->EditTABO->text(), "507");
  EXPECT_EQ(Bars(form->DBChart1), (std::vector<double>{445, 497}));
  EXPECT_EQ(Bars(form->DBChart2), (std::vector<double>{526, 497, 487, 498, 489, 507}));
  // The heart rate: RR and every QTc follow.
  for (int i = 0; i < 36; ++i) Click(form->EDITFREQUENCE->upButton());  // 120 beats/min
  EXPECT_EQ(form->EDITINTERVALLE->text(), "500");
  EXPECT_EQ(form->EditFRIDERICIA->text(), "559");
  // Down to 60 beats/min and 345 ms: RR 1000, every value the QT itself, a short QT.
  for (int i = 0; i < 60; ++i) Click(form->EDITFREQUENCE->downButton());
  for (int i = 0; i < 20; ++i) Click(form->EDITMAXIMAL->downButton());
  EXPECT_EQ(form->EDITINTERVALLE->text(), "1000");
  EXPECT_EQ(form->EditFRIDERICIA->text(), "345");
  EXPECT_EQ(form->chartTitle(), "Intervalle QT court");
  for (int i = 0; i < 21; ++i) Click(form->EDITMAXIMAL->upButton());  // 450
  EXPECT_EQ(form->chartTitle(), "Intervalle QT long");
  // The sex as it is typed: a woman's limit is 460.
  form->EditSEXE->lineEdit()->selectAll();
  Type(form->EditSEXE->lineEdit(), "Féminin");
  EXPECT_EQ(form->chartTitle(), "Intervalle QT normal");
  EXPECT_EQ(form->DBChart2->chart().titleLine(0), "Intervalle QT normal");
  EXPECT_EQ(StoredRow(folder(), "DURAND"), "DURAND;Jean;;84;430");
  Click(form->Button9);
  EXPECT_EQ(StoredRow(folder(), "DURAND"), "DURAND;Jean;;60;450");
  EXPECT_EQ(form->EditFRIDERICIA->text(), "450");
  EXPECT_EQ(form->chartTitle(), "Intervalle QT normal");
}

// An arrow while browsing starts the edit (the value shown is the row's): leaving then asks.
TEST_F(MainWindowTest, AnArrowWhileBrowsingStartsTheEdit) {
  addExam("ABEL", 84, 430);
  addExam("MARTIN", 60, 400);
  open();
  Click(form->EDITMAXIMAL->upButton());
  EXPECT_EQ(dbf1().state(), dsEdit);
  EXPECT_EQ(form->EditFRIDERICIA->text(), "486");
  boxes.answer(maNo);
  Click(form->Image3);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{kSaveQuestion}));
  EXPECT_EQ(form->EditNOM->text(), "MARTIN");
  EXPECT_EQ(StoredRow(folder(), "ABEL"), "ABEL;Jean;;84;430");
}

// The title always describes the exam shown, on both charts and on the printed sheet.
TEST_F(MainWindowTest, TheClassTitleOfEachExamOnTheChartsAndTheSheet) {
  const struct {
    const char* nom;
    int heartRate;  // 0: empty
    int qt;         // 0: empty
    const char* sexe;
    const char* title;
  } cases[] = {
      // At 60 beats/min the Fridericia value is the QT itself.
      {"A01", 60, 349, "Masculin", "Intervalle QT court"},
      {"A02", 60, 440, "Masculin", "Intervalle QT normal"},  // after a normal, then:
      {"A03", 0, 0, "Masculin", "Intervalle QT"},            // no values at all
      {"A04", 60, 350, "Masculin", "Intervalle QT normal"},
      {"A05", 60, 351, "Masculin", "Intervalle QT normal"},
      {"A06", 60, 441, "Masculin", "Intervalle QT long"},
      {"A07", 60, 400, "Autre", "Intervalle QT"},  // after a long
      {"A08", 60, 460, "Féminin", "Intervalle QT normal"},
      {"A09", 60, 461, "Féminin", "Intervalle QT long"},
      {"A10", 60, 300, "masculin", "Intervalle QT"},
      {"A11", 0, 400, "Féminin", "Intervalle QT"},  // no heart rate
      {"A12", 60, 350, "Féminin", "Intervalle QT normal"},
      {"A13", 60, 0, "Masculin", "Intervalle QT"},  // no QT
      {"A14", 60, 349, "Féminin", "Intervalle QT court"},
      {"A15", 60, 441, "Féminin", "Intervalle QT normal"},
      {"A16", 60, 450, "", "Intervalle QT"},
  };
  for (const auto& c : cases) addExam(c.nom, c.heartRate, c.qt, c.sexe);
  Form1Options options;
  options.dataFolder = folder();
  options.today = today;
  auto windows = CreateAppWindows(options);
  Form1& f = *windows->form1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].nom);
    if (i > 0) Click(f.Image3);
    ASSERT_EQ(f.EditNOM->text(), cases[i].nom);
    EXPECT_EQ(f.chartTitle(), cases[i].title);
    EXPECT_EQ(f.DBChart2->chart().titleLine(0), cases[i].title);
    windows->examSheetReport->prepare();
    EXPECT_EQ(windows->examSheetReport->ReportDBChart1().titleLine(0), cases[i].title);
  }
}

// Copying an empty list says so in French, with the engine's text kept for support.
TEST_F(MainWindowTest, CopyingAnEmptyListSaysThereIsNothingToCopy) {
  Form1Options options;
  options.dataFolder = folder();
  options.today = today;
  auto windows = CreateAppWindows(options);
  windows->form1->show();
  QTimer::singleShot(0, [&] {
    Click(windows->searchForm->Image8);
    windows->searchForm->reject();
  });
  windows->form1->Image6Click();
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[1].kind, mkError);
  EXPECT_EQ(boxes.texts()[1],
            "La liste ne contient aucun examen : il n'y a rien à copier.\n\nDétail pour "
            "l'assistance : Grid contains no rows to print.");
}

// The actions of the menu that a right-click at the middle of `widget` opens, closed at once;
// empty when no menu opened.
QStringList ContextMenuActions(QWidget* widget) {
  QStringList texts;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : menu->actions())
        if (!action->isSeparator())
          texts << action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
      menu->close();
    }
  });
  const QPoint at = widget->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
  QApplication::processEvents();
  return texts;
}

// Qt's own texts are French: a box's right-click menu (and it is the box's menu, not the
// window's quit question), the file dialog's columns and sizes.
TEST_F(MainWindowTest, QtsOwnMenusAndDialogsSpeakFrench) {
  SetUpApplication();
  addExam("ABEL", 84, 400);
  open();
  const QStringList menu = ContextMenuActions(form->EditNOM);
  EXPECT_TRUE(menu.contains("Copier")) << menu.join(", ").toStdString();
  EXPECT_TRUE(menu.contains("Coller")) << menu.join(", ").toStdString();
  EXPECT_FALSE(menu.contains("Copy")) << menu.join(", ").toStdString();
  EXPECT_TRUE(ContextMenuActions(form->EDITBAZETT).contains("Copier"));
  // A spin box has no menu of its own: a right-click on it is no quit request either.
  EXPECT_TRUE(ContextMenuActions(form->EDITMAXIMAL).isEmpty());
  EXPECT_TRUE(boxes.shown().empty()) << boxes.texts()[0];
  EXPECT_EQ(quits, 0);
  // A free spot of the window still asks the quit question.
  boxes.answer(maNo);
  QContextMenuEvent free(QContextMenuEvent::Mouse, QPoint(200, 500),
                         form->mapToGlobal(QPoint(200, 500)));
  QApplication::sendEvent(form.get(), &free);
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{"Voulez vous vraiment quitter le programme ?           "}));

  QFileDialog dialog(form.get());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setDirectory(QString::fromStdString(dir.path()));
  auto* view = dialog.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  QStringList columns;
  for (int c = 0; c < view->model()->columnCount(); ++c)
    columns << view->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(columns, (QStringList{"Nom", "Taille", "Type", "Dernière modification"}));
  EXPECT_EQ(QLocale().formattedDataSize(2048), "2,00 Kio");
}

// A box takes no more letters than its field holds, so nothing typed is cut without a word;
// a box the user is not in shows the start of its text.
TEST_F(MainWindowTest, BoxesRefuseLettersPastTheFieldAndShowTheStartOfTheirText) {
  open();
  Click(form->Button4);
  Type(form->EditNOM, QString(120, QChar('n')));
  Type(form->EditPRENOM, QString(170, QChar('p')));
  EXPECT_EQ(form->EditNOM->text().size(), 100);
  EXPECT_EQ(form->EditPRENOM->text().size(), 150);
  Type(form->EditSEXE->lineEdit(), "Masculin");
  Click(form->Button9);
  ASSERT_EQ(dbf1().state(), dsBrowse);
  EXPECT_EQ(field("NOM"), std::string(100, 'N'));
  EXPECT_EQ(field("PRENOM"), std::string(150, 'p'));
  EXPECT_EQ(form->EditPRENOM->cursorPosition(), 0);
  EXPECT_EQ(form->EditNOM->cursorPosition(), 0);
  // Typed into and left: the start again.
  form->EditPRENOM->setFocus();
  form->EditPRENOM->end(false);
  form->EditNOM->setFocus();
  EXPECT_EQ(form->EditPRENOM->cursorPosition(), 0);
}

}  // namespace
}  // namespace brelvane
