// The list window as the program makes it at start-up and the main window's list icon opens
// it: the date separator it puts back, modal and centred over the main window without a
// caption, and the exam chosen in the list being the main window's exam once it closes.
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_windows.h"
#include "lists/save_dialog.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;
using testing::RunCommand;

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

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// What the list window's save writes, clicked through the windows the program makes, is what
// brelvane-report writes of the same table: byte for byte for the kinds that carry no date or
// creator, the same text for the PDF.
TEST_F(ListWindowTest, TheSavedListIsTheFileTheCommandLineToolWrites) {
  const std::string tool = std::string(BRELVANE_BINARY_DIR) + "/tools/brelvane-report";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "brelvane-report is not built";
  for (int i = 0; i < 45; ++i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "PATIENT%02d", (i * 17) % 45);
    addExam(nom, 50 + i, 380 + i, i % 2 ? "Masculin" : "Féminin");
  }
  addExam("ÉLODIE", 72, 410, "Féminin");
  start();
  Form1& form1 = *windows->form1;
  SearchForm& list = *windows->searchForm;
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);
  list.setDataFolder(QString::fromStdString(out));
  struct Kind {
    int index;
    const char* name;
    bool text;  // compared by pdftotext
  };
  const Kind kinds[] = {{1, "csv", false}, {6, "txt", false}, {7, "xls", false}, {4, "pdf", true}};
  const bool pdftotext = RunCommand("command -v pdftotext").find("pdftotext") != std::string::npos;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (kind.text && !pdftotext) {
      std::printf("pdftotext is missing: the PDF is not compared\n");
      continue;
    }
    const ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
      d.chooseIndex(kind.index);
      d.fileNameBox()->setText(QStringLiteral("fenetre"));
      QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
    });
    QTimer::singleShot(0, [&] {
      QTest::mouseClick(list.Image6, Qt::LeftButton);
      QTest::mouseClick(list.Image9, Qt::LeftButton);
    });
    QTest::mouseClick(form1.Image6, Qt::LeftButton);
    ExportSaveDialog::SetScript(previous);
    const std::string saved = out + "/fenetre." + kind.name;
    ASSERT_TRUE(std::filesystem::exists(saved));
    const std::string byTool = out + "/outil." + kind.name;
    const std::string said = RunCommand("'" + tool + "' list --kind " + kind.name + " --output '" +
                                        byTool + "' '" + folder() + "'");
    ASSERT_TRUE(std::filesystem::exists(byTool)) << said;
    if (kind.text) {
      const std::string shown = RunCommand("pdftotext -layout '" + saved + "' -");
      EXPECT_EQ(shown, RunCommand("pdftotext -layout '" + byTool + "' -"));
      EXPECT_NE(shown.find("PATIENT44"), std::string::npos);
    } else {
      EXPECT_EQ(FileBytes(saved), FileBytes(byTool));
    }
  }
  // The program's windows said that each list was saved, and nothing else.
  for (const std::string& text : boxes.texts())
    EXPECT_EQ(text, "La liste des examens a bien été enregistrée !                ");
}

}  // namespace
}  // namespace brelvane
