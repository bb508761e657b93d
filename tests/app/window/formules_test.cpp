// The formulas window: its texts, colours and places, its chart of the six QTc values of the
// current exam, and closing by a right-click anywhere.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/exam_table.h"
#include "app/formules.h"
#include "platform/chart/db_chart.h"
#include "platform/data/data_source.h"
#include "platform/widgets/markup_label.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

// An exam table of its own with the exams given, open, on its first row in name order.
struct ExamTable {
  // A heartRate or qt of 0 stands for a value not entered: the constructor skips the field and it
  // stays empty in the row. Test data therefore can't ask for a stored 0.
  struct Exam {
    const char* nom;
    int heartRate;
    int qt;
  };
  explicit ExamTable(std::initializer_list<Exam> exams) {
    // The file has to exist before the open below, which fails on a missing table.
    CreateExamTableFile(dir.path());
    dbf = CreateDbf1(dir.path() + "/");
    dbf->open();
    for (const Exam& exam : exams) {
      dbf->append();
      dbf->fieldByName("NOM").setAsString(exam.nom);
      dbf->fieldByName("PRENOM").setAsString("Jean");
      dbf->fieldByName("SEXE").setAsString("Masculin");
      // Leaving the field unset is what makes the exam count as having no heart rate; writing 0
      // would store a number.
      if (exam.heartRate) dbf->fieldByName("FREQUENCE").setAsInteger(exam.heartRate);
      if (exam.qt) dbf->fieldByName("MAXIMAL").setAsInteger(exam.qt);
      dbf->post();
    }
    // Appending leaves the cursor on the row posted last, so the tests need this step back to the
    // first name.
    dbf->first();
    source.setDataSet(dbf.get());
  }
  // Declared first so that it is destroyed last: the data source goes, then the dataset closes,
  // and after that the directory under them.
  testing::TempDir dir;
  std::unique_ptr<DbfDataset> dbf;
  DataSource source;
};

// Reads the first series, bar by bar in chart order, so the result can be compared with a list in
// one go. The chart must already hold a series.
std::vector<double> Values(const DbChart& chart) {
  std::vector<double> values;
  for (const Bar& bar : chart.chart().series(0).bars()) values.push_back(bar.value);
  return values;
}

TEST(FormuleForm, ChartsTheSixQtcValuesOfTheCurrentExam) {
  ExamTable table({{"A", 84, 430}, {"B", 0, 0}, {"C", 60, 400}});
  FormuleForm form(table.source);
  const DbChart& chart = *form.DBChart1;
  EXPECT_EQ(chart.geometry(), QRect(75, 208, 562, 225));
  // Stops the test here if the count is wrong, before series(0) is read.
  ASSERT_EQ(chart.chart().seriesCount(), 1u);
  // This reference is used again after both next() calls, so the test counts on the chart
  // refilling the same series when the exam changes.
  const BarSeries& series = chart.chart().series(0);
  // Heart rate 84 gives an RR interval of 60000 / 84 = 714 ms. HODGES is then 430 + 1.75 x 24 =
  // 472, and SAGIE 430 + 0.154 x 286 = 474.04, shown as 474. BAZETT, 430 / sqrt(0.714) = 508.9, is
  // charted as 508: the fraction is dropped, not rounded.
  EXPECT_EQ(Values(chart), (std::vector<double>{508, 480, 472, 483, 474, 490}));
  QStringList labels;
  for (const Bar& bar : series.bars()) labels << bar.label;
  EXPECT_EQ(labels, (QStringList{"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"}));
  for (const Bar& bar : series.bars()) EXPECT_EQ(bar.color, QColor(0xFF, 0x80, 0x00));
  EXPECT_EQ(series.barWidthPercent, 60);
  EXPECT_EQ(series.marks.backColor, QColor(0xFF, 0xFF, 0xB7));
  EXPECT_TRUE(series.marks.visible);
  EXPECT_EQ(series.marks.arrowLength, 20);
  EXPECT_TRUE(series.gradient);
  EXPECT_FALSE(series.outline);
  EXPECT_EQ(chart.chart().settings().chart3DPercent, 12);
  EXPECT_FALSE(chart.chart().settings().title.visible);
  EXPECT_FALSE(chart.chart().settings().backColor.isValid()) << "the window's colour";

  table.dbf->next();  // no heart rate, no QT: no bars drawn
  // An exam without values keeps its six bars; what marks them as not drawn is the invalid colour
  // checked next.
  ASSERT_EQ(series.bars().size(), 6u);
  for (const Bar& bar : series.bars()) EXPECT_FALSE(bar.color.isValid());
  table.dbf->next();
  // At 60 beats a minute RR is 1000 ms, where each formula's correction vanishes: dividing by a
  // power of 1, adding 1.75 x 0, or adding 410 - 656 / 1.6 = 0. All six therefore return the QT of
  // 400.
  EXPECT_EQ(Values(chart), (std::vector<double>(6, 400)));
}

TEST(FormuleForm, TextsColoursAndPlaces) {
  // No exam is needed: the texts and their places don't depend on a current row.
  ExamTable table({});
  FormuleForm form(table.source);
  EXPECT_EQ(form.size(), QSize(712, 506));
  EXPECT_EQ(form.windowTitle(), "FormuleForm");
  const QColor maroon(0x80, 0, 0), navy(0, 0, 0x80), olive(0x51, 0x51, 0);
  const struct {
    const char* text;
    QPoint at;
    QColor colour;
  } labels[] = {
      {"Calcul de l' intervalle QT corrigé", {24, 20}, maroon},
      {"Formule de BAZETT ", {24, 44}, maroon},
      {"Formule de FRIDERICIA", {24, 64}, maroon},
      {"Formule de HODGES", {24, 84}, Qt::black},
      {"QTc = QT maximal + ( 1,75 x ( fréquence - 60 ))", {248, 84}, Qt::black},
      {"Formule de RAUTAHARJU", {24, 104}, Qt::black},
      {"QTc = QT maximal + ( 410 - 656 / (1 + fréquence / 100 ))", {248, 104}, Qt::black},
      {"Formule de SAGIE", {24, 124}, olive},
      {"QTc = QT maximal + ( 0,154 x ( 1000 - intervalle RR ))", {248, 124}, olive},
      {"Formule de TABO", {24, 144}, maroon},
      {"L' intervalle QTc est long lorsqu' il est > 440 ms chez l' homme > 460 ms chez la "
       "femme",
       {24, 172},
       navy},
      {"L' intervalle QTc est court lorsqu' il est < 350 ms dans les 2 sexes", {24, 192}, navy},
  };
  const auto found = form.findChildren<QLabel*>();
  for (const auto& expected : labels) {
    const QString text = QString::fromUtf8(expected.text);
    // Labels are found by their exact text, so a changed blank, such as the one ending "Formule de
    // BAZETT ", makes the search fail.
    auto it =
        std::find_if(found.begin(), found.end(), [&](QLabel* l) { return l->text() == text; });
    // Must stop the test, since the lines below dereference the iterator.
    ASSERT_NE(it, found.end()) << expected.text;
    EXPECT_EQ((*it)->pos(), expected.at) << expected.text;
    EXPECT_EQ((*it)->palette().color(QPalette::WindowText), expected.colour) << expected.text;
    EXPECT_EQ((*it)->font().pixelSize(), 16);
    EXPECT_TRUE((*it)->font().bold());
  }
  const struct {
    MarkupLabel* label;
    const char* caption;
    int top;
  } formulas[] = {
      {form.BazettFormula, "QTc = QT maximal / intervalle RR $>0,5", 44},
      {form.FridericiaFormula, "QTc = QT maximal / intervalle RR $>0,333", 64},
      {form.TaboFormula, "QTc = QT maximal / intervalle RR $>0,3879", 144},
  };
  for (const auto& f : formulas) {
    // caption() gives back the text with its markup, so the "$>" before the exponent is part of
    // the comparison.
    EXPECT_EQ(f.label->caption(), QString::fromUtf8(f.caption));
    EXPECT_EQ(f.label->pos(), QPoint(248, f.top));
    EXPECT_EQ(f.label->segments().at(0).color, maroon);
    EXPECT_EQ(f.label->smallFont().pixelSize(), 13);
  }
}

TEST(FormuleForm, ARightClickAnywhereClosesIt) {
  ExamTable table({{"A", 84, 430}});
  for (const char* where : {"window", "label", "chart"}) {
    FormuleForm form(table.source);
    QWidget* target = &form;
    if (std::string(where) == "label") target = form.findChildren<QLabel*>().front();
    if (std::string(where) == "chart") target = form.DBChart1;
    // Shown modally, as the main window shows it; the click comes once the loop runs.
    QTimer::singleShot(0, target, [target] {
      // Sends the context menu event straight to the target, with the same point in local and in
      // screen coordinates. sendEvent delivers it before returning, so an event on the stack is
      // enough.
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                              target->mapToGlobal(QPoint(5, 5)));
      QCoreApplication::sendEvent(target, &event);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the click closes nothing, exec() would block for good. After five seconds this ends it
    // with 42, which differs from Rejected, so the test fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, &form, [&form] { form.done(42); });
    watchdog.start(5000);
    EXPECT_EQ(form.exec(), QDialog::Rejected) << where;
    EXPECT_FALSE(form.isVisible());
  }
}

}  // namespace
}  // namespace brelvane
