// The main window: its layout, start-up state, and every command of the form with its
// messages, on an exam table of its own.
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

void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
}

const char kDeleted[] = "L' enregistrement a bien été supprimé de la base !   ";
const char kNotDeleted[] = "Il n' est pas possible de supprimer l' enregistrement !";
const char kDeleteQuestion[] = "Voulez vous supprimer l' enregistrement en cours ?     ";
const char kQuitQuestion[] = "Voulez vous vraiment quitter le programme ?           ";

TEST_F(MainWindowTest, RoadOfOneExamFromNouveauToTheFile) {
  open();
  click(form->Button4);
  EXPECT_TRUE(form->editingLayout());
  EXPECT_EQ(dbf1().state(), dsInsert);
  EXPECT_EQ(form->EditEXAMEN->displayText(), "15/12/2026");
  EXPECT_EQ(form->EDITFREQUENCE->text(), "60");
  EXPECT_EQ(form->EDITMAXIMAL->text(), "400");
  EXPECT_EQ(QApplication::focusWidget(), form->EditNOM);
  EXPECT_EQ(form->chartTitle(), "");

  typeExam("durand", "Jean", "Masculin");
  EXPECT_EQ(form->EditNOM->text(), "DURAND");
  click(form->Button9);

  EXPECT_EQ(dbf1().state(), dsBrowse);
  EXPECT_FALSE(form->editingLayout());
  EXPECT_TRUE(form->Button4->isVisible());
  EXPECT_FALSE(form->Button9->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), form->DBChart1);
  EXPECT_EQ(form->EDITINTERVALLE->text(), "1000");
  for (DBEdit* box : {form->EDITBAZETT, form->EditFRIDERICIA, form->EDITHODGES,
                      form->EDITRAUTAHARJU, form->EDITSAGIE, form->EditTABO})
    EXPECT_EQ(box->text(), "400") << box->dataLink().fieldName();
  EXPECT_TRUE(boxes.shown().empty());

  if (!testing::HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  EXPECT_EQ(testing::RowsByDbfread(dir.path()), "DURAND;Jean;2026-12-15;60;400;Masculin\n");
  EXPECT_TRUE(CheckTable(dir.path()).empty());
}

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
    ASSERT_EQ(dbf1().state(), dsBrowse);
    EXPECT_EQ(field("FREQUENCE"), std::to_string(c.frequence));
    EXPECT_EQ(field("MAXIMAL"), std::to_string(c.maximal));
  }
}

}  // namespace
}  // namespace brelvane
