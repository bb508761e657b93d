// The exam list report on a real exam table: pages and their lines, the empty table, the
// order of equal names, a blank birth date, and where the walk leaves the table.
#include "lists/exam_list_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "app/exam_table.h"
#include "lists/save_dialog.h"
#include "platform/data/data_source.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::TempDir;

// Runs the report over a real exam table in a temporary directory and inspects the printed items
// it leaves in memory, with no printer involved. Tests add exams, call prepare(), which walks the
// dataset and lays out the pages, then look items up by name and compare their text and position.
// Report and tests share one dataset, so where the walk leaves it, and what it signals to data
// sources on the way, is checked as well. The last test goes through the save command and reads
// the exported file back.
struct Exam {
  std::string nom, prenom, naissance, examen, sexe;
};

class ExamListReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    // Keeps the progress display out of the way while the tests run.
    report.setShowProgress(false);
  }
  // The two measures are the same for every exam; the QTc test relies on 75 and 400 to work out
  // the texts it expects.
  void add(const std::vector<Exam>& exams) {
    for (const Exam& e : exams) {
      dbf1.append();
      dbf1.fieldByName("NOM").setAsString(e.nom);
      dbf1.fieldByName("PRENOM").setAsString(e.prenom);
      dbf1.fieldByName("NAISSANCE").setAsString(e.naissance);
      dbf1.fieldByName("EXAMEN").setAsString(e.examen);
      dbf1.fieldByName("SEXE").setAsString(e.sexe);
      dbf1.fieldByName("FREQUENCE").setAsInteger(75);
      dbf1.fieldByName("MAXIMAL").setAsInteger(400);
      dbf1.post();
    }
  }
  // Starting at first lets a test extend a table without repeating names: count 2 and first 31
  // give PATIENT00031 and PATIENT00032. The zero padding keeps name order equal to number order.
  void addNumbered(int count, int first = 0) {
    std::vector<Exam> exams;
    for (int i = first; i < first + count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "PATIENT%05d", i);
      exams.push_back({name, "Jean", "01/02/1960", "15/01/2026", "Masculin"});
    }
    add(exams);
  }
  // The pointers lead into the page's own items, so they must not be used after the pages are
  // built again.
  static std::vector<const PrintedItem*> named(const ReportPage& page, const std::string& name) {
    std::vector<const PrintedItem*> found;
    for (const PrintedItem& item : page.items) {
      if (item.name == name) found.push_back(&item);
    }
    return found;
  }
  // Each exam line of the pages as "NOM|PRENOM|NAISSANCE|EXAMEN|SEXE", read from the printed
  // items by their vertical place.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The order of the output, not of the item numbers: ReportDBText2 holds the sex and comes
    // last.
    const char* columns[] = {"ReportDBText1", "ReportDBText3", "ReportDBText4", "ReportDBText5",
                             "ReportDBText2"};
    for (const ReportPage& page : report.pages()) {
      for (const PrintedItem* nom : named(page, "ReportDBText1")) {
        std::string line;
        for (const char* column : columns) {
          // Compares pointers into the same array, which is enough to tell the first column from
          // the others.
          if (column != columns[0]) line += '|';
          for (const PrintedItem* item : named(page, column)) {
            // Items belong to one line when their tops are exactly equal, with no tolerance. A
            // blank field adds nothing between its two bars.
            if (item->box.top == nom->box.top) line += item->text;
          }
        }
        out.push_back(line);
      }
    }
    return out;
  }

  TempDir dir;
  DbfDataset dbf1;
  // Declared after the dataset it refers to, so it is built later and destroyed first.
  ExamListReport report{dbf1};
};

TEST_F(ExamListReportTest, ThirtyOneLinesOnTheFirstPageAndThirtySevenOnTheNext) {
  struct Case {
    int exams;
    std::vector<std::size_t> linesPerPage;
  };
  int added = 0;
  // Each case is one side of a page limit: 31 fills page 1, 32 spills over, 68 = 31 + 37 fills
  // page 2 and 69 starts a third. The table grows between cases, so only the difference is added:
  // 31, 1, 36 and 1 exams.
  for (const Case& c :
       {Case{31, {31}}, Case{32, {31, 1}}, Case{68, {31, 37}}, Case{69, {31, 37, 1}}}) {
    addNumbered(c.exams - added, added);
    added = c.exams;
    report.prepare();
    const std::vector<ReportPage>& pages = report.pages();
    ASSERT_EQ(pages.size(), c.linesPerPage.size()) << c.exams << " exams";
    for (std::size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(named(pages[p], "ReportDBText1").size(), c.linesPerPage[p])
          << c.exams << " exams, page " << p + 1;
      EXPECT_EQ(named(pages[p], "ReportLabel26").size(), p == 0 ? 1u : 0u);
      EXPECT_EQ(named(pages[p], "ReportLabel3").size(), 1u) << "column headings on every page";
      ASSERT_EQ(named(pages[p], "ReportLabel13").size(), 1u) << "page footer on every page";
      // Comes to 285.6 on every page, so the footer keeps its place on a last page with a single
      // line.
      EXPECT_NEAR(named(pages[p], "ReportLabel13")[0]->box.bottom(), 297 - 10 - 17.2 + 15.8, 1e-9);
      // The picture must be the last item of the page, hence back() and not a search by name.
      const PrintedItem& strip = pages[p].items.back();
      EXPECT_EQ(strip.name, "ReportImage1");
      EXPECT_EQ(strip.kind, PrintedItemKind::pkPicture);
      EXPECT_NEAR(strip.box.left, 10.6, 1e-9);
      EXPECT_NEAR(strip.box.top, 0.0, 1e-9);
    }
  }
  // The first line under the title and the headings, the first line of page 2 under the
  // headings alone.
  const std::vector<ReportPage>& pages = report.pages();
  // The tops are 60.0 on page 1 and 23.2 on page 2; the difference of 36.8 is the title, which
  // only the first page carries.
  EXPECT_NEAR(named(pages[0], "ReportDBText1")[0]->box.top, 10 + 36.8 + 12.7 + 0.5, 1e-9);
  EXPECT_NEAR(named(pages[1], "ReportDBText1")[0]->box.top, 10 + 12.7 + 0.5, 1e-9);
  EXPECT_NEAR(named(pages[0], "ReportDBText5")[0]->box.left, 10 + 132.3, 1e-9);
  // Page 1 holds exams 0 to 30, so page 2 opens with number 31.
  EXPECT_EQ(named(pages[1], "ReportDBText1")[0]->text, "PATIENT00031");
  EXPECT_EQ(lines()[0], "PATIENT00000|Jean|01/02/1960|15/01/2026|Masculin");
}

TEST_F(ExamListReportTest, AnEmptyTablePrintsTheTitleAndTheFooterOnly) {
  report.prepare();
  ASSERT_EQ(report.pages().size(), 1u);
  std::vector<std::string> names;
  for (const PrintedItem& item : report.pages()[0].items) names.push_back(item.name);
  // The list is in printing order. It has no ReportLabel3: without exams the column headings are
  // left out as well.
  EXPECT_EQ(names, (std::vector<std::string>{"ReportImage2", "ReportLabel26", "ReportLabel11",
                                             "ReportLabel13", "ReportImage1"}));
}

TEST_F(ExamListReportTest, EqualNamesInIndexOrderAndABlankBirthDate) {
  // The two equal names are added with Zoé before Anne, against the order of their first names, so
  // sorting on the first name too would show.
  add({{"MARTIN", "Zoé", "03/04/1950", "10/01/2026", "Féminin"},
       {"ALBERT", "Paul", "", "11/01/2026", "Masculin"},
       {"MARTIN", "Anne", "05/06/1970", "12/01/2026", "Féminin"}});
  // The order of the grid: the dataset's own walk in name order.
  std::vector<std::string> walked;
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    walked.push_back(dbf1.fieldByName("NOM").asString() + "|" +
                     dbf1.fieldByName("PRENOM").asString());
  }
  // Asserted first, so that the report is compared with an order known to be the dataset's own.
  ASSERT_EQ(walked, (std::vector<std::string>{"ALBERT|Paul", "MARTIN|Zoé", "MARTIN|Anne"}));
  report.prepare();
  EXPECT_EQ(lines(), (std::vector<std::string>{"ALBERT|Paul||11/01/2026|Masculin",
                                               "MARTIN|Zoé|03/04/1950|10/01/2026|Féminin",
                                               "MARTIN|Anne|05/06/1970|12/01/2026|Féminin"}));
}

TEST_F(ExamListReportTest, TheWalkLeavesTheTableOnItsLastRowForEveryWindow) {
  addNumbered(40);
  dbf1.first();
  // Attached after the move to the first row, so only what the report signals is recorded.
  DataSource source(&dbf1);
  std::vector<std::string> shown;
  source.onDataChange = [&](DataSource&, Field*) {
    shown.push_back(dbf1.fieldByName("NOM").asString());
  };
  report.prepare();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "PATIENT00039");
  // One entry for 40 rows: data sources hear nothing during the walk and are told once, on the
  // last row.
  EXPECT_EQ(shown, (std::vector<std::string>{"PATIENT00039"}));
  // A second run (the export after a prepare) starts again from the first row.
  report.prepare();
  EXPECT_EQ(lines().front().substr(0, 12), "PATIENT00000");
  EXPECT_EQ(lines().size(), 40u);
}

// The list shows no computed value: its walk computes none, and the windows still find the
// last row's QTc once it is over.
TEST_F(ExamListReportTest, TheWalkComputesNoQtcAndTheLastRowKeepsItsOwn) {
  addNumbered(40);
  dbf1.first();
  // A copy of the handler is kept because the assignment below replaces it, and the new one still
  // has to call it.
  const DataSet::Notify calc = dbf1.onCalcFields;
  int unwanted = 0;
  int computedAnyway = 0;
  dbf1.onCalcFields = [&](DataSet& ds) {
    calc(ds);
    if (ds.calculatedFieldsWanted()) return;
    ++unwanted;
    if (!ds.fieldByName("RR").isNull() || !ds.fieldByName("BAZETT").isNull()) ++computedAnyway;
  };
  DataSource source(&dbf1);
  std::string shownBazett;
  source.onDataChange = [&](DataSource&, Field*) {
    shownBazett = dbf1.fieldByName("BAZETT").asString();
  };
  report.prepare();
  // One fewer than the 40 rows: the values are wanted again for the last row, which the windows go
  // on showing.
  EXPECT_EQ(unwanted, 39);
  EXPECT_EQ(computedAnyway, 0);
  const std::string bazett = ExamComputedTexts(75, 400)[1];
  // Without this, two blank texts would compare equal and the checks below would prove nothing.
  ASSERT_FALSE(bazett.empty());
  EXPECT_EQ(shownBazett, bazett);
  EXPECT_EQ(dbf1.fieldByName("BAZETT").asString(), bazett);
  EXPECT_EQ(dbf1.fieldByName("RR").asString(), ExamComputedTexts(75, 400)[0]);
}

TEST_F(ExamListReportTest, ThePreviewsSaveCommandExportsTheChosenKind) {
  addNumbered(3);
  ScriptedMessageBoxes boxes;
  QString shownName, shownFolder;
  // The script acts as the user once the save command opens its dialog. It notes the suggested
  // name and folder, picks the second kind, and types a name without an extension; the file found
  // below is liste.csv, so the kind supplies it.
  ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    shownName = d.fileNameBox()->text();
    shownFolder = d.directory().absolutePath();
    d.chooseIndex(1);
    d.fileNameBox()->clear();
    QTest::keyClicks(d.fileNameBox(), "liste");
    QTest::keyClick(d.fileNameBox(), Qt::Key_Return);
    // If Return did not close the dialog, this does, so that the test fails on its checks and does
    // not hang.
    if (d.isVisible()) d.reject();
  });
  QWidget preview;
  preview.show();
  const PreviewSaveCommand save = report.previewSaveCommand();
  ASSERT_TRUE(static_cast<bool>(save));
  save(report, &preview);
  // Put back before the checks, because the script refers to local variables of this test.
  ExportSaveDialog::SetScript(previous);

  EXPECT_EQ(shownName, "Liste des examens_" + QDate::currentDate().toString("dd MM yyyy"));
  EXPECT_EQ(shownFolder, QString::fromStdString(dir.path()));
  QFile csv(QString::fromStdString(dir.path() + "/liste.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(csv.readAll());
  EXPECT_TRUE(text.contains("\"Nom\"")) << text.toStdString();
  EXPECT_TRUE(text.contains("\"PATIENT00002\"")) << text.toStdString();
  // Exactly one message is expected, and its trailing spaces are part of the text compared.
  EXPECT_EQ(
      boxes.texts(),
      (std::vector<std::string>{"La liste des examens a bien été enregistrée !                "}));
}

}  // namespace
}  // namespace brelvane
