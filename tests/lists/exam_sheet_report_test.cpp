// The exam sheet of the current exam: through the print path into a PDF read back by
// pdftotext and pdftoppm, the places of its texts from the printed items, the values with
// their units, the chart copied from the main window's charts at every run.
#include "lists/exam_sheet_report.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPrinter>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <QDir>
#include <QLineEdit>

#include "app/exam_table.h"
#include "lists/save_dialog.h"
#include "platform/chart/db_chart.h"
#include "platform/data/data_source.h"
#include "platform/widgets/message_box.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::TempDir;

// Each test starts from a new exam table in a temporary folder and gives the sheet that dataset
// and two charts to draw from. The usual path is add for a record, prepare() to lay out the page,
// then items or text to look up what was placed under an element name. The first test goes on
// through print() and reads the resulting PDF with command line tools run by Capture. prepare()
// has to run before items, which expects exactly one page, and again after a change to the data or
// a chart.
std::string Capture(const std::string& command) {
  std::string out;
  // Only standard output comes back, and the exit status is dropped at pclose. A missing tool
  // therefore gives an empty string, and the failure shows in the caller's own checks.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class ExamSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file comes first because the dataset is configured on this folder and then opened.
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    // The main window's two charts as the program sets them up: DBChart2 over the six
    // corrected values, DBChart1 carrying the QT class in its title.
    dbChart2.settings().chart3DPercent = 12;
    dbChart2.settings().legendVisible = false;
    dbChart2.settings().leftAxis.visible = false;
    dbChart2.settings().title.text = QStringList{"Intervalle QT"};
    auto series = std::make_unique<BarSeries>();
    // The source stands on dbf1, so the bars follow the current record. Each of the six field
    // names below gives one bar, labelled with the field name.
    series->dataSource = &source;
    series->valueFields = {"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"};
    series->barWidthPercent = 65;
    series->gradient = true;
    series->outline = false;
    series->marks.visible = true;
    dbChart2.addSeries(std::move(series));
    dbChart1.setTitleLine(0, "Intervalle QT normal");
    sheet.setShowProgress(false);
  }
  // Values go in as text, so a test can leave the heart rate empty by passing "". The corrected
  // values are not set here; the table has them once the record is posted. Tests with one exam go
  // straight on to prepare() without moving in the table.
  void add(const std::string& nom, const std::string& prenom, const std::string& frequence,
           const std::string& maximal) {
    dbf1.append();
    dbf1.fieldByName("NOM").setAsString(nom);
    dbf1.fieldByName("PRENOM").setAsString(prenom);
    dbf1.fieldByName("NAISSANCE").setAsString("12/03/1956");
    dbf1.fieldByName("EXAMEN").setAsString("15/01/2026");
    dbf1.fieldByName("SEXE").setAsString("Masculin");
    dbf1.fieldByName("FREQUENCE").setAsString(frequence);
    dbf1.fieldByName("MAXIMAL").setAsString(maximal);
    dbf1.post();
  }
  // The texts of the one page, by element name.
  std::map<std::string, const PrintedItem*> items() const {
    // The map holds pointers to the printed items, not copies, so whatever must outlast the next
    // prepare() has to be copied out first. If two items shared a name, the later one would win.
    std::map<std::string, const PrintedItem*> out;
    // An ASSERT cannot be used in a function that returns a value, so the check is an EXPECT and
    // the return below it keeps pages()[0] from being read when there is no page.
    EXPECT_EQ(sheet.pages().size(), 1u);
    if (sheet.pages().empty()) return out;
    for (const PrintedItem& item : sheet.pages()[0].items) out[item.name] = &item;
    return out;
  }
  // An absent element gives a marker text instead of an error, so a test can also expect that
  // something was left out. Each call goes through items and so repeats the one-page check.
  std::string text(const std::string& name) const {
    const auto all = items();
    const auto it = all.find(name);
    return it == all.end() ? "(not printed)" : it->second->text;
  }

  // Members are built in this order and destroyed in reverse, so the folder is there before the
  // dataset and outlives it.
  TempDir dir;
  DbfDataset dbf1;
  DataSource source{&dbf1};
  DbChart dbChart1;
  DbChart dbChart2;
  // Declared last because it is built on dbf1 and on the charts inside dbChart1 and dbChart2, and
  // is destroyed before them.
  ExamSheetReport sheet{dbf1, &dbChart1.chart(), &dbChart2.chart()};
};

// At 75 beats a minute the RR interval is 60000 / 75 = 800 ms, the value expected in the list
// below.
TEST_F(ExamSheetTest, TheWorkedExampleThroughThePrintPathToPdf) {
  add("DUPONT", "Éric", "75", "400");
  sheet.prepare();
  const std::string pdf = dir.path() + "/fiche.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  sheet.print(printer);

  const std::string info = Capture("pdfinfo '" + pdf + "'");
  // The spaces are pdfinfo's column padding and belong to the literal match.
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // The -layout option keeps texts of the same height on one output line, which the label and
  // value check further down needs. The final dash sends the text to standard output, where
  // Capture reads it.
  const std::string layout = Capture("pdftotext -layout '" + pdf + "' -");
  std::vector<std::string> expected = {"Calculer l' intervalle QT corrigé",
                                       "Nom",
                                       "Prénom",
                                       "Date de naissance",
                                       "Date de l' examen",
                                       "Sexe",
                                       "Fréquence cardiaque",
                                       "Intervalle RR",
                                       "Intervalle QT maximal mesuré",
                                       "Calcul de l' intervalle QT corrigé",
                                       "Formule de BAZETT",
                                       "Formule de FRIDERICIA",
                                       "Formule de HODGES",
                                       "Formule de RAUTAHARJU",
                                       "Formule de SAGIE",
                                       "Formule de TABO",
                                       "DUPONT",
                                       "Éric",
                                       "12/03/1956",
                                       "15/01/2026",
                                       "Masculin",
                                       "75 bats/min",
                                       "800 ms",
                                       "400 ms",
                                       "Intervalle QT normal",
                                       "l'équipe BRELVANE"};
  // The six corrected values with their unit, as the table computes them.
  for (const char* field : {"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"}) {
    const std::string value = dbf1.fieldByName(field).asString();
    // An empty value would add just " ms" to the list, and that is found in "800 ms" anyway, so
    // the search would prove nothing.
    ASSERT_FALSE(value.empty()) << field;
    expected.push_back(value + " ms");
  }
  EXPECT_NE(layout.find("Formule de BAZETT"), std::string::npos);
  for (const std::string& s : expected) {
    EXPECT_NE(layout.find(s), std::string::npos) << "\"" << s << "\" missing from\n" << layout;
  }
  // Label and value on one line of the page, the value to the right.
  const std::size_t line = layout.find("Fréquence cardiaque");
  const std::size_t eol = layout.find('\n', line);
  // The substring starts at the label and stops at the line's end, so a value printed to the left
  // of the label would not be found.
  EXPECT_NE(layout.substr(line, eol - line).find("75 bats/min"), std::string::npos);

  // Page 1 as an A4 image: 210 x 297 mm at 100 dots per inch (pdftoppm rounds up).
  const std::string png = dir.path() + "/fiche";
  // The tool adds the page number to the prefix, hence fiche-1.png below. It prints nothing that
  // is used here; a failed conversion shows as a null image.
  Capture("pdftoppm -r 100 -f 1 -l 1 -png '" + pdf + "' '" + png + "'");
  QImage image(QString::fromStdString(png + "-1.png"));
  ASSERT_FALSE(image.isNull());
  // 210 mm is 826.8 dots and 297 mm is 1169.3, so a tolerance of 1 accepts the rounded up 827 and
  // 1170.
  EXPECT_NEAR(image.width(), 210 / 25.4 * 100, 1);
  EXPECT_NEAR(image.height(), 297 / 25.4 * 100, 1);
  // Orange bars inside the chart's box (10 + 25.4 .. 10 + 177.0 mm across, 105.2 .. 187.7 mm
  // down), none outside it.
  auto px = [](double mm) { return static_cast<int>(mm / 25.4 * 100); };
  // In pixels the box runs from 139 to 736 across and from 414 to 738 down, about 193000 pixels.
  // The 1000 asked for below is roughly half a percent of them, enough to show that bars were
  // drawn without fixing their size.
  int orange = 0;
  for (int y = px(105.2); y < px(187.7); ++y) {
    for (int x = px(35.4); x < px(187.0); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The bars have a gradient, so a range of colours is accepted. White fails on green, and a
      // grey bright enough for the red limit fails on blue.
      if (c.red() > 200 && c.green() > 60 && c.green() < 180 && c.blue() < 80) ++orange;
    }
  }
  EXPECT_GT(orange, 1000);
}

TEST_F(ExamSheetTest, ValuesEndAtTheSameRightEdgeAsTheFieldTexts) {
  add("DUPONT", "Éric", "75", "400");
  sheet.prepare();
  const auto all = items();
  const char* right[] = {"ReportDBText1", "ReportDBText2", "ReportDBText3", "ReportDBText4",
                         "ReportDBText5", "ReportLabel1",  "ReportLabel2",  "ReportLabel41",
                         "ReportLabel8",  "ReportLabel10", "ReportLabel12", "ReportLabel6",
                         "ReportLabel33", "ReportLabel18"};
  for (const char* name : right) {
    // at() throws on a missing name, so absence is reported here with the name and ends the test.
    ASSERT_TRUE(all.count(name)) << name;
    const PrintedItem& item = *all.at(name);
    // Boxes are measured from the paper's edge and 10 mm of that is the margin, so the common
    // right edge lies at 187.0 mm on paper.
    EXPECT_NEAR(item.box.right() - 10.0, 177.0, 1e-9) << name;
    EXPECT_EQ(item.align, TextAlign::taRightJustify) << name;
    EXPECT_TRUE(item.font.bold) << name;
    EXPECT_EQ(item.font.sizePt, 12) << name;
    EXPECT_EQ(item.font.family, "Liberation Sans") << name;
  }
  EXPECT_EQ(text("ReportLabel1"), "75 bats/min");
  EXPECT_EQ(text("ReportLabel41"), "400 ms");
  EXPECT_EQ(text("ReportDBText3"), "12/03/1956");
  // The lowest text ends 284.9 mm below the paper's top edge; the strip starts 2.4 mm above
  // the band.
  EXPECT_NEAR(all.at("ReportLabel13")->box.bottom(), 284.9, 1e-9);
  // The 10 mm margin less 2.4 mm gives 7.6.
  EXPECT_NEAR(all.at("ReportImage1")->box.top, 7.6, 1e-9);
  const PrintedItem& chart = *all.at("ReportChart1");
  EXPECT_EQ(chart.kind, PrintedItemKind::pkChart);
  // The left edge is 10 + 25.4 = 35.4 mm, and adding the width of 151.6 gives 187.0, the same
  // right edge as the values above.
  EXPECT_NEAR(chart.box.left, 35.4, 1e-9);
  EXPECT_NEAR(chart.box.width, 151.6, 1e-9);
  EXPECT_NEAR(chart.box.height, 82.5, 1e-9);
  EXPECT_TRUE(all.at("ReportLabel26")->transparent);
}

// Without a heart rate there is nothing to derive the interval or the corrected values from. The
// number is left out, not shown as zero, and the unit keeps its leading space. The measured 400 ms
// does not depend on the rate and still appears.
TEST_F(ExamSheetTest, AnExamWithoutHeartRateGivesTheUnitsAlone) {
  add("MARTIN", "Anne", "", "400");
  sheet.prepare();
  EXPECT_EQ(text("ReportLabel1"), " bats/min");
  EXPECT_EQ(text("ReportLabel2"), " ms");
  for (const char* name : {"ReportLabel8", "ReportLabel10", "ReportLabel12", "ReportLabel6",
                           "ReportLabel33", "ReportLabel18"}) {
    EXPECT_EQ(text(name), " ms") << name;
  }
  EXPECT_EQ(text("ReportLabel41"), "400 ms");
}

TEST_F(ExamSheetTest, AnEmptyTableStillPrintsOnePage) {
  sheet.prepare();
  // With no record the field texts are left off the page entirely, while the computed labels keep
  // their units and the fixed captions stay.
  EXPECT_EQ(text("ReportDBText1"), "(not printed)");
  EXPECT_EQ(text("ReportLabel1"), " bats/min");
  EXPECT_EQ(text("ReportLabel18"), " ms");
  EXPECT_EQ(text("ReportLabel14"), "Nom");
}

TEST_F(ExamSheetTest, EveryRunCopiesDBChart2AfreshAndMovesNoRow) {
  add("ALBERT", "Paul", "60", "380");
  add("DUPONT", "Éric", "75", "400");
  dbf1.first();
  // The second row is made current so that a run which moved to the first or stayed at another row
  // would be noticed below.
  dbf1.next();
  sheet.prepare();
  // Holding the shared pointer keeps the first graphic alive, so a later one cannot be given the
  // same address and the comparison at the end is reliable.
  std::shared_ptr<const PrintedGraphic> firstChart = items().at("ReportChart1")->graphic;
  sheet.prepare();
  // After two runs the counts would differ if the second had added its series to those of the
  // first.
  EXPECT_EQ(sheet.ReportDBChart1().seriesCount(), dbChart2.chart().seriesCount());
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DUPONT");
  // The sheet's chart is DBChart2's: its settings, its bars for the current exam, DBChart1's
  // class as its first title line.
  const Chart& chart = sheet.ReportDBChart1();
  EXPECT_EQ(chart.settings().chart3DPercent, 12);
  EXPECT_FALSE(chart.settings().legendVisible);
  EXPECT_EQ(chart.titleLine(0), "Intervalle QT normal");
  ASSERT_EQ(chart.series(0).bars().size(), 6u);
  EXPECT_EQ(chart.series(0).bars()[0].label, "BAZETT");
  // Exact equality is meant, since the bar takes its value from this very field.
  EXPECT_EQ(chart.series(0).bars()[0].value, dbf1.fieldByName("BAZETT").asFloat());
  EXPECT_EQ(chart.series(0).barWidthPercent, 65);

  // A page printed earlier keeps the chart it had.
  dbChart1.setTitleLine(0, "Intervalle QT long");
  sheet.prepare();
  EXPECT_EQ(sheet.ReportDBChart1().titleLine(0), "Intervalle QT long");
  EXPECT_NE(items().at("ReportChart1")->graphic, firstChart);
}

TEST_F(ExamSheetTest, ALongFirstNameMovesNothing) {
  add("DUPONT", "Éric", "75", "400");
  sheet.prepare();
  std::map<std::string, RectMm> before;
  // The boxes are copied by value because the next prepare() replaces the page that the items
  // belong to.
  for (const auto& [name, item] : items()) before[name] = item->box;
  dbf1.edit();
  dbf1.fieldByName("PRENOM").setAsString(std::string(140, 'W'));
  dbf1.post();
  sheet.prepare();
  const auto after = items();
  // Equal counts, together with at() throwing on an unknown name, prove that both runs printed the
  // same set of elements.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, item] : after) {
    const RectMm& b = before.at(name);
    // No tolerance is given: the box must not depend on the text at all, so the numbers have to be
    // identical.
    EXPECT_TRUE(item->box.left == b.left && item->box.top == b.top && item->box.width == b.width &&
                item->box.height == b.height)
        << name;
  }
}

TEST_F(ExamSheetTest, ThePreviewsSaveCommandProposesTheSheetsNameAndACancelWritesNothing) {
  add("DUPONT", "Éric", "75", "400");
  ScriptedMessageBoxes boxes;
  QString shownName;
  // The script stands in for a user and answers the dialog with a cancel. SetScript returns the
  // earlier script, which has to be put back because the setting outlives this test while the
  // lambda refers to its local variables.
  ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    shownName = d.fileNameBox()->text();
    d.reject();
  });
  QWidget preview;
  preview.show();
  sheet.previewSaveCommand()(sheet, &preview);
  ExportSaveDialog::SetScript(previous);
  // The slashes of 15/01/2026 become spaces, since a slash would separate folders in a path.
  EXPECT_EQ(shownName, "DUPONT Éric_15 01 2026");
  EXPECT_TRUE(boxes.shown().empty());
  // The folder must still hold just the table's own two files.
  const QStringList files = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files);
  EXPECT_EQ(files, (QStringList{"brelvane.DBF", "brelvane.mdx"}));
}

}  // namespace
}  // namespace brelvane
