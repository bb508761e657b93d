// The window "Évolution du QTc" over a real exam table shared with a main window's data
// source: what it shows, following the main window's row, closing, and its report printed to
// PDF and saved through the save dialog, read back with pdftotext.
#include "lists/history_form.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>

#include "app/exam_table.h"
#include "lists/exam_rows.h"
#include "lists/history_chart.h"
#include "lists/history_report.h"
#include "lists/save_dialog.h"
#include "lists/search_form.h"
#include "platform/data/data_source.h"
#include "platform/widgets/message_box.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::AppendExam;
using testing::Capture;
using testing::Exam;
using testing::TempDir;

// The shell's exit status answers, its output being thrown away. Tests ask this after their checks
// on the window, so a machine without the tool still runs those and skips what needs the PDF's
// text.
bool HavePdftotext() {
  return std::system("command -v pdftotext >/dev/null 2>&1") == 0;
}

// The fixture puts two patients in a real table: DUPONT, a man with three exams, and MARTIN, a
// woman with one. The window hangs on the same data source as the test's table, so a move or a
// post through dbf1 reaches it the way the main window's would.
class HistoryFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    // At 60 bats/min the corrected QT equals the QT, so these exams plot at 400 and 430 ms; the
    // one at 84 bats/min tells the two formulas apart.
    AppendExam(dbf1, {"DUPONT", "Jean", "15/10/2013", 60, 400});
    AppendExam(dbf1, {"DUPONT", "Jean", "15/01/2014", 60, 430});
    AppendExam(dbf1, {"DUPONT", "Jean", "15/06/2014", 84, 470});
    AppendExam(dbf1, {"MARTIN", "Luc", "01/02/2020", 60, 420, "Féminin"});
    dbf1.first();  // DUPONT
    form = std::make_unique<HistoryForm>(&dataSource1, nullptr);
  }
  // With -layout the text keeps its place on the page, and the final dash sends it to standard
  // output, where Capture picks it up.
  std::string pdfText(const std::string& pdf) {
    return Capture("pdftotext -layout '" + pdf + "' -");
  }

  // The order matters: the source needs dbf1 built before it, and destruction runs backwards, so
  // the window goes before the source and table it reads, and the folder goes last.
  TempDir dir;
  DbfDataset dbf1;
  DataSource dataSource1{&dbf1};
  std::unique_ptr<HistoryForm> form;
};

TEST_F(HistoryFormTest, ShowsThePatientOfTheCurrentRow) {
  form->showOver(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Évolution du QTc"));
  EXPECT_EQ(form->LabelPatient->text(),
            QStringLiteral("DUPONT Jean, né(e) le 12/03/1960, Masculin"));
  // Asserted, not expected: the cells below are reached through item pointers, which are null for
  // rows the grid lacks.
  ASSERT_EQ(form->Grid1->rowCount(), 3);
  auto cell = [&](int r, int c) { return form->Grid1->item(r, c)->text(); };
  EXPECT_EQ(cell(0, 0), QStringLiteral("15/10/2013"));
  // RR is 60000 / 84, about 714 ms. Fridericia divides 470 by the cube root of 0.714, about 525.8;
  // Bazett divides by its square root, about 556.1. The grid shows both without decimals.
  EXPECT_EQ(cell(2, 3), QStringLiteral("525"));  // Fridericia at 84 bats/min, QT 470
  EXPECT_EQ(cell(2, 4), QStringLiteral("556"));  // Bazett
  EXPECT_EQ(cell(2, 5), QStringLiteral("long"));
  // Counted from the first exam: 525 - 400 = 125, over the 60 ms limit just as 525 is over 500,
  // hence both alerts in the last column.
  EXPECT_EQ(cell(2, 6), QStringLiteral("+125"));
  EXPECT_EQ(cell(2, 7), QStringLiteral("QTc > 500 ms, ΔQTc > 60 ms"));
  EXPECT_NE(form->Grid1->item(2, 3)->background(), form->Grid1->item(1, 3)->background());
  EXPECT_EQ(cell(1, 6), QStringLiteral("+30"));
  EXPECT_TRUE(cell(1, 7).isEmpty());
  // The main window's table did not move.
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DUPONT");
}

TEST_F(HistoryFormTest, FollowsTheMainWindowsRowAndClosesOnEscape) {
  form->showOver(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  dbf1.last();  // MARTIN
  // No event is processed between the move and this check, so the window must have read the new
  // patient before last() returned.
  EXPECT_EQ(form->history().name, QStringLiteral("MARTIN"));
  EXPECT_EQ(form->Grid1->rowCount(), 1);
  EXPECT_EQ(form->history().upperLimit(), 460);
  dbf1.first();
  EXPECT_EQ(form->history().name, QStringLiteral("DUPONT"));
  EXPECT_EQ(form->Grid1->rowCount(), 3);
  // A posted change shows at once; a row being typed does not.
  dbf1.edit();
  dbf1.fieldByName("MAXIMAL").setAsInteger(405);
  EXPECT_EQ(form->Grid1->item(0, 2)->text(), QStringLiteral("400"));
  dbf1.post();
  EXPECT_EQ(form->Grid1->item(0, 2)->text(), QStringLiteral("405"));
  // A new exam of the patient, and one of another patient, written through the main window's
  // table while the window is open.
  AppendExam(dbf1, {"DUPONT", "Jean", "15/09/2014", 60, 480});
  AppendExam(dbf1, {"DUPONTE", "Jean", "15/09/2014", 60, 480});
  // Puts the table back on a DUPONT row, whose history must now have four exams: the new DUPONT
  // one counts, the DUPONTE one does not.
  ASSERT_TRUE(dbf1.locate("NOM", {FieldValue{std::string("DUPONT")}}));
  ASSERT_EQ(form->Grid1->rowCount(), 4);
  EXPECT_EQ(form->Grid1->item(3, 0)->text(), QStringLiteral("15/09/2014"));

  // F1 asks for the window's help topic.
  std::vector<int> topics;
  form->onHelp = [&](int context) { topics.push_back(context); };
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(topics, std::vector<int>{kHistoryHelpContext});

  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // Closed, it no longer reads the table.
  const int reloads = form->reloads();
  dbf1.last();
  EXPECT_EQ(form->reloads(), reloads);
  form->showOver(nullptr);
  EXPECT_EQ(form->history().name, QStringLiteral("MARTIN"));
  QTest::mouseClick(form->Image9, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(HistoryFormTest, PrintsThroughThePreviewAndToPdf) {
  form->showOver(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  int previews = 0;
  // The click on Image1 does not return while the preview is open, so the timer has to close it
  // from inside the preview's own event loop. The count proves that exactly one modal window came
  // up.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++previews;
      modal->close();
    }
  });
  closer.start(5);
  QTest::mouseClick(form->Image1, Qt::LeftButton);
  closer.stop();
  EXPECT_EQ(previews, 1);
  ASSERT_FALSE(form->report().pages().empty());

  if (!HavePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string pdf = dir.path() + "/history.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  form->report().print(printer);
  const std::string text = pdfText(pdf);
  for (const char* expected :
       {"Évolution du QTc", "DUPONT", "Jean", "12/03/1960", "Masculin", "Fridericia", "Bazett",
        "500 ms", "440 ms", "350 ms", "15/06/2014", "+125", "QTc > 500 ms", "ΔQTc > 60 ms", "ΔQTc"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("Un seul examen"), std::string::npos);
}

TEST_F(HistoryFormTest, SavesThroughTheSaveDialogAndContinuesOnFurtherPages) {
  // Three exams a year, on the first of October, November and December from 2015: i = 38 gives
  // 01/12/2027 and i = 39 gives 01/10/2028. With the fixture's three that makes 43 rows, too many
  // for one page.
  for (int i = 0; i < 40; ++i)
    AppendExam(dbf1, {"DUPONT", "Jean",
                      "01/" + std::to_string(10 + i % 3) + "/20" + std::to_string(15 + i / 3), 60,
                      420 + i});
  dbf1.first();
  form->showOver(nullptr);
  ASSERT_EQ(form->Grid1->rowCount(), 43);
  // The script plays the user while the dialog is up. SetScript hands back the one it replaces,
  // which is restored after the click so that later tests don't inherit this one.
  const ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    EXPECT_EQ(d.fileNameBox()->text(), QStringLiteral("Evolution QTc DUPONT Jean"));
    d.chooseIndex(4);  // PDF
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
  });
  ScriptedMessageBoxes boxes;
  QTest::mouseClick(form->Image6, Qt::LeftButton);
  ExportSaveDialog::SetScript(previous);
  // The name accepted in the dialog has neither folder nor extension; the file is expected beside
  // the table, with .pdf added for the chosen kind.
  const std::string saved = dir.path() + "/Evolution QTc DUPONT Jean.pdf";
  ASSERT_TRUE(std::filesystem::exists(saved));
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_EQ(boxes.texts()[0],
            "Le fichier Evolution QTc DUPONT Jean.pdf a bien été créé !         ");
  if (!HavePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string info = Capture("pdfinfo '" + saved + "'");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // The table goes on on the second page, with its headings again.
  const std::string second = Capture("pdftotext -f 2 -l 2 -layout '" + saved + "' -");
  // The headings must be repeated here, and 01/12/2027, the last exam but one, shows that the rows
  // run on to the end of the list.
  EXPECT_NE(second.find("Fridericia"), std::string::npos) << second;
  EXPECT_NE(second.find("01/12/2027"), std::string::npos) << second;
}

TEST_F(HistoryFormTest, OneExamShowsASinglePointAndSaysSo) {
  dbf1.last();  // MARTIN, one exam
  form->showOver(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_EQ(form->history().exams.size(), 1u);
  if (!HavePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string pdf = dir.path() + "/one.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  // No preview has been opened in this test, so the report is given the window's history by hand
  // before it prints.
  form->report().setHistory(form->history());
  form->report().print(printer);
  const std::string text = pdfText(pdf);
  EXPECT_NE(text.find(kSingleExamText), std::string::npos) << text;
  // The upper limit for a woman; a man's would be 440 ms.
  EXPECT_NE(text.find("460 ms"), std::string::npos) << text;
}

}  // namespace
}  // namespace brelvane
