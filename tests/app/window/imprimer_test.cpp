// "Imprimer" on the main window: the question, then the exam sheet of the current exam in the
// preview window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/app_windows.h"
#include "platform/report/report_preview.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

// Prints the current exam through the windows as the program creates them and reads the result
// back from the report's pages. A test adds its exams, calls openWindows(), queues answers for the
// message boxes and then triggers the print command. TearDown() destroys the windows before the
// base fixture whose folder they use.
class ImprimerTest : public testing::MainWindowTest {
 protected:
  void openWindows() {
    Form1Options options;
    options.dataFolder = folder();
    options.today = QDate(2026, 12, 15);
    windows = CreateAppWindows(options);
  }
  void TearDown() override {
    windows.reset();
    MainWindowTest::TearDown();
  }
  // Looks through the first page only and returns the first item of that name, so a page must
  // exist.
  std::string printed(const std::string& name) {
    for (const PrintedItem& item : windows->examSheetReport->pages().at(0).items) {
      if (item.name == name) return item.text;
    }
    return "(not printed)";
  }
  std::unique_ptr<AppWindows> windows;
};

TEST_F(ImprimerTest, TheQuestionThenTheSheetOfTheCurrentExamInThePreview) {
  addExam("ALBERT", 60, 380);
  addExam("DUPONT", 75, 400);
  openWindows();
  Form1& form1 = *windows->form1;
  // Moves off the first exam, so a sheet that ignored the current row would show ALBERT.
  form1.Dbf1().last();

  boxes.answer(maNo);
  form1.Button1Click();
  ASSERT_EQ(boxes.texts(),
            (std::vector<std::string>{"Imprimer le contenu de la fiche en cours ?         "}));
  EXPECT_EQ(boxes.shown()[0].kind, mkConfirmation);
  EXPECT_EQ(boxes.shown()[0].owner, &form1);
  EXPECT_TRUE(windows->examSheetReport->pages().empty());

  boxes.clear();
  boxes.answer(maYes);
  QString caption;
  int pages = 0;
  // Button1Click() blocks while the modal preview is open, so this has to be queued beforehand; it
  // runs inside the preview's loop and closes it.
  QTimer::singleShot(0, [&] {
    if (auto* preview = qobject_cast<ReportPreview*>(QApplication::activeModalWidget())) {
      caption = preview->windowTitle();
      pages = preview->pageCount();
      preview->close();
    }
  });
  form1.Button1Click();
  EXPECT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(caption.endsWith(" Aperçu avant impression")) << caption.toStdString();
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(printed("ReportDBText1"), "DUPONT");
  EXPECT_EQ(printed("ReportLabel1"), "75 bats/min");
  EXPECT_EQ(printed("ReportLabel41"), "400 ms");
  EXPECT_EQ(form1.Dbf1().fieldByName("NOM").asString(), "DUPONT");
}

}  // namespace
}  // namespace brelvane
