// The list window as the program makes it at start-up and the main window's list icon opens
// it: the date separator it puts back, modal and centred over the main window without a
// caption, and the exam chosen in the list being the main window's exam once it closes.
#include <QTimer>

#include "app/app_windows.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;

class ListWindowTest : public MainWindowTest {
 protected:
  void TearDown() override {
    windows.reset();
    MainWindowTest::TearDown();
  }
  void start() {
    Form1Options options;
    options.dataFolder = folder();
    options.today = QDate(2026, 12, 15);
    windows = CreateAppWindows(options);
    windows->form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows->form1.get()));
  }
  std::unique_ptr<AppWindows> windows;
};

TEST_F(ListWindowTest, ListIconOpensTheListOnTheMainWindowsExamAndLeavesItOnTheOneChosen) {
  for (int i = 39; i >= 0; --i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "PATIENT%02d", i);
    addExam(nom, 70, 400);
  }
  start();
  Form1& form1 = *windows->form1;
  SearchForm& list = *windows->searchForm;
  // The main window wrote its hidden date with blanks; the list window's creation put "/"
  // back for everything after it.
  EXPECT_EQ(form1.EditDATEText(), "15 12 2026");
  EXPECT_EQ(list.examDateText(), "15 12 2026");
  EXPECT_EQ(GlobalFormatSettings().dateSeparator, '/');

  QTest::mouseClick(form1.Image3, Qt::LeftButton);
  QTest::mouseClick(form1.Image3, Qt::LeftButton);
  ASSERT_EQ(form1.EditNOMText(), "PATIENT02");

  bool checked = false;
  QTimer::singleShot(0, [&] {
    checked = true;
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(list.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), &list);
    EXPECT_FALSE(list.windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(list.size(), QSize(605, 360));
    const QPoint middle = form1.frameGeometry().center();
    EXPECT_LE((list.frameGeometry().center() - middle).manhattanLength(), 1);
    const ExamGridModel& model = list.DBGrid1->model();
    ASSERT_GE(model.currentRow(), 0);
    EXPECT_EQ(model.data(model.index(model.currentRow(), 0)).toString(), "PATIENT02");
    // The row shown seventh from the top becomes the main window's exam at once.
    QTest::mouseClick(list.DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list.DBGrid1->cellRect(6, 0).center());
    EXPECT_EQ(form1.EditNOMText(), model.data(model.index(6, 0)).toString());
    QTest::mouseClick(list.Image9, Qt::LeftButton);
  });
  QTest::mouseClick(form1.Image6, Qt::LeftButton);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ(form1.EditNOMText(), "PATIENT08");
  EXPECT_EQ(form1.Dbf1().fieldByName("NOM").asString(), "PATIENT08");
  EXPECT_TRUE(boxes.shown().empty());
}

}  // namespace
}  // namespace brelvane
