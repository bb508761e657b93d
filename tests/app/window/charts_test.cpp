// The main window's exam charts, the QT class in their titles, the wheel over DBChart1, and
// the buttons and key that open the formulas, about and help windows.
#include <QContextMenuEvent>
#include <QPainter>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QWheelEvent>

#include "app/app_windows.h"
#include "app/formules.h"
#include "app/propos.h"
#include "platform/chart/chart_painter.h"
#include "platform/chart/db_chart.h"
#include "platform/help/help_viewer.h"
#include "platform/widgets/image_button.h"
#include "platform/widgets/link_label.h"
#include "platform/widgets/window_frame.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::MainWindowTest;
using testing::Type;

std::vector<double> Values(const DbChart* chart) {
  std::vector<double> values;
  for (const Bar& bar : chart->chart().series(0).bars()) values.push_back(bar.value);
  return values;
}

QStringList Labels(const DbChart* chart) {
  QStringList labels;
  for (const Bar& bar : chart->chart().series(0).bars()) labels << bar.label;
  return labels;
}

bool NoBarDrawn(const DbChart* chart) {
  for (const Bar& bar : chart->chart().series(0).bars())
    if (bar.color.isValid()) return false;
  return true;
}

bool IsOrange(QColor c) {
  return c.red() > 240 && c.green() > 110 && c.green() < 200 && c.blue() < 130;
}

// The lowest orange pixel of each column of the picture (-1 where there is none).
std::vector<int> LowestOrange(const QImage& image) {
  std::vector<int> lowest(image.width(), -1);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (IsOrange(image.pixelColor(x, y))) lowest[x] = y;
  return lowest;
}

TEST_F(MainWindowTest, TheChartsShowTheWorkedExampleWithItsClass) {
  addExam("DURAND", 84, 430);
  open();
  EXPECT_EQ(form->DBChart1->geometry(), QRect(430, 104, 195, 345));
  EXPECT_EQ(form->DBChart2->geometry(), QRect(868, 120, 573, 312));
  EXPECT_EQ(Labels(form->DBChart1), (QStringList{"MAXIMAL", "FRIDERICIA"}));
  EXPECT_EQ(Values(form->DBChart1), (std::vector<double>{430, 480}));
  EXPECT_EQ(Labels(form->DBChart2),
            (QStringList{"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"}));
  EXPECT_EQ(Values(form->DBChart2), (std::vector<double>{508, 480, 472, 483, 474, 490}));
  EXPECT_EQ(form->chartTitle(), "Intervalle QT long");
  EXPECT_EQ(form->DBChart2->chart().titleLine(0), "Intervalle QT long");

  const ChartSettings& s1 = form->DBChart1->chart().settings();
  const BarSeries& b1 = form->DBChart1->chart().series(0);
  EXPECT_EQ(s1.chart3DPercent, 35);
  EXPECT_EQ(b1.barWidthPercent, 85);
  EXPECT_EQ(b1.marks.backColor, QColor(0xFF, 0xFF, 0xB7));
  EXPECT_FALSE(s1.backColor.isValid());
  EXPECT_EQ(s1.title.font.pixelSize(), 21);
  EXPECT_FALSE(s1.leftAxis.visible);
  EXPECT_FALSE(s1.legendVisible);
  EXPECT_EQ(s1.marginTop, 5);
  const ChartSettings& s2 = form->DBChart2->chart().settings();
  EXPECT_EQ(s2.chart3DPercent, 12);
  EXPECT_EQ(form->DBChart2->chart().series(0).barWidthPercent, 65);
  EXPECT_EQ(s2.backColor, QColor(Qt::white));
  EXPECT_EQ(form->DBChart2->chart().series(0).title, "BRELVANE");

  // On screen: orange inside the bars, the window's colour outside them, the marks above.
  const QImage image = form->DBChart1->grab().toImage();
  const auto lowest = LowestOrange(image);
  const int orangeColumns =
      std::count_if(lowest.begin(), lowest.end(), [](int y) { return y >= 0; });
  EXPECT_GT(orangeColumns, image.width() / 2) << "two wide bars";
  EXPECT_EQ(image.pixelColor(2, image.height() / 2), form->palette().color(QPalette::Window));
  int markPixels = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      markPixels += image.pixelColor(x, y) == QColor(0xFF, 0xFF, 0xB7);
  EXPECT_GT(markPixels, 50);
}

// Nouveau's starting values are the new exam's values from the start: the bars show them and
// the title follows the sex as soon as it is typed.
TEST_F(MainWindowTest, NouveauShowsItsStartingValuesAndTheTitleFollowsTheSex) {
  addExam("DURAND", 84, 430);
  open();
  ASSERT_EQ(form->chartTitle(), "Intervalle QT long");
  click(form->Button4);
  EXPECT_EQ(form->chartTitle(), "Intervalle QT");
  EXPECT_EQ(form->DBChart2->chart().titleLine(0), "Intervalle QT");
  EXPECT_EQ(Values(form->DBChart1), (std::vector<double>{400, 400}));
  EXPECT_FALSE(NoBarDrawn(form->DBChart1));
  EXPECT_EQ(form->EditFRIDERICIA->text(), "400");
  typeExam("MARTIN", "Paul", "Masculin");
  EXPECT_EQ(form->chartTitle(), "Intervalle QT normal");
  click(form->Button9);
  EXPECT_EQ(Values(form->DBChart1), (std::vector<double>{400, 400}));
  EXPECT_EQ(form->chartTitle(), "Intervalle QT normal");
}

TEST_F(MainWindowTest, TheTitleFollowsTheClassOfEachExam) {
  addExam("A", 84, 430, "Féminin");    // Fridericia 480: long for a woman too
  addExam("B", 84, 400, "Féminin");    // 446: normal for a woman
  addExam("C", 84, 400, "Masculin");   // 446: long for a man
  addExam("D", 60, 300, "inconnu");    // 300, but no known sex: no class
  addExam("E", 120, 350, "Masculin");  // 439: normal
  open();
  const char* expected[] = {"Intervalle QT long", "Intervalle QT normal", "Intervalle QT long",
                            "Intervalle QT", "Intervalle QT normal"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    if (i > 0) click(form->Image3);
    EXPECT_EQ(form->chartTitle(), expected[i]) << field("NOM");
    EXPECT_EQ(form->DBChart2->chart().titleLine(0), expected[i]);
  }
  // Changing the sex of B while editing: the title changes as soon as the box does.
  click(form->Image4);
  click(form->Image3);
  click(form->Button10);
  form->EditSEXE->setFocus();
  emit form->EditSEXE->activated(form->EditSEXE->findText("Masculin"));  // chosen from the list
  form->EditNOM->setFocus();
  EXPECT_EQ(form->chartTitle(), "Intervalle QT long");
  click(form->Button11);
  EXPECT_EQ(form->chartTitle(), "Intervalle QT normal");
}

// The box of the dark pixels (text ink, antialiased edges included) in the top `rows` rows.
QRect InkBox(const QImage& image, int rows) {
  QRect box;
  for (int y = 0; y < std::min(rows, image.height()); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 180) box |= QRect(x, y, 1, 1);
  return box;
}

// The ink of `text` drawn whole, unclipped, at `pixels` in the title's font.
QRect WholeTextInk(const QString& text, QFont font, int pixels) {
  font.setPixelSize(pixels);
  QImage image(1200, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(20, 60), text);
  }
  return InkBox(image, image.height());
}

// The whole title is visible in the chart: at its designed size where it fits, drawn smaller
// where it does not, never cut at both ends ("ntervalle QT norma").
TEST_F(MainWindowTest, TheWholeClassTitleIsVisibleInTheChart) {
  addExam("A", 60, 400, "Masculin");  // "Intervalle QT normal", the widest title
  addExam("B", 60, 300, "Masculin");  // "Intervalle QT court", which fits
  open();
  const QFont titleFont = form->DBChart1->chart().settings().title.font;
  ASSERT_EQ(titleFont.pixelSize(), 21);
  for (const auto& [title, designedSize] :
       {std::pair{"Intervalle QT normal", false}, std::pair{"Intervalle QT court", true}}) {
    SCOPED_TRACE(title);
    ASSERT_EQ(form->chartTitle(), title);
    const QImage image = form->DBChart1->grab().toImage();
    const QRect ink = InkBox(image, 42);  // above the marks and the walls
    ASSERT_TRUE(ink.isValid());
    EXPECT_GE(ink.left(), 1);
    EXPECT_LE(ink.right(), image.width() - 2);
    // The ink is that of the whole title at one size: a title cut at its ends matches none.
    int size = 0;
    for (int pixels = 21; pixels >= 8 && size == 0; --pixels) {
      const QRect whole = WholeTextInk(QString::fromUtf8(title), titleFont, pixels);
      if (std::abs(whole.width() - ink.width()) <= 1 &&
          std::abs(whole.height() - ink.height()) <= 1)
        size = pixels;
    }
    EXPECT_NE(size, 0) << "ink " << ink.width() << "x" << ink.height();
    if (designedSize) {
      EXPECT_EQ(size, 21);
    } else {
      EXPECT_GT(size, 14) << "smaller only as much as needed";
    }
    click(form->Image3);
  }
}

TEST_F(MainWindowTest, ANegativeSagieBarGoesBelowTheZeroLine) {
  addExam("LENT", 30, 100);  // Sagie -54
  open();
  EXPECT_EQ(Values(form->DBChart2), (std::vector<double>{70, 79, 47, 5, -54, 76}));
  QImage image(form->DBChart2->size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  form->DBChart2->render(&image);
  const auto lowest = LowestOrange(image);
  // The zero line is where most bars end; the Sagie bar's columns go further down.
  std::vector<int> ends;
  for (int y : lowest)
    if (y >= 0) ends.push_back(y);
  ASSERT_FALSE(ends.empty());
  std::sort(ends.begin(), ends.end());
  const int zero = ends[ends.size() / 2];
  int deepest = 0;
  for (int x = 0; x < image.width(); ++x)
    if (lowest[x] > lowest[deepest]) deepest = x;
  EXPECT_GT(lowest[deepest], zero + 20);
  EXPECT_GT(deepest, image.width() * 4 / 6 - 30) << "in the fifth slot";
  EXPECT_LT(deepest, image.width() * 5 / 6 + 30);
}

TEST_F(MainWindowTest, TheWheelOverTheChartChangesNothing) {
  addExam("DURAND", 84, 430);
  open();
  const int rebuilds = form->DBChart1->rebuildCount();
  const QImage before = form->DBChart1->grab().toImage();
  QWheelEvent wheel(QPointF(90, 150), form->DBChart1->mapToGlobal(QPointF(90, 150)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  wheel.setAccepted(false);
  QApplication::sendEvent(form->DBChart1, &wheel);
  EXPECT_TRUE(wheel.isAccepted()) << "swallowed";
  EXPECT_EQ(form->DBChart1->rebuildCount(), rebuilds);
  EXPECT_EQ(field("NOM"), "DURAND");
  EXPECT_EQ(form->DBChart1->grab().toImage(), before);
}

// The six windows of the program, as start-up makes them.
class SecondaryWindowsTest : public MainWindowTest {
 protected:
  void openWindows() {
    Form1Options options;
    options.dataFolder = folder();
    options.today = QDate(2026, 12, 15);
    windows = CreateAppWindows(options);
    main()->onQuit = [] {};
    main()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main()));
  }
  void TearDown() override {
    windows.reset();
    MainWindowTest::TearDown();
  }
  Form1* main() { return windows->form1.get(); }
  // Clicks `button`; once the window it opens modally is up, notes where it is and
  // right-clicks `target` in it.
  void openAndRightClick(QWidget* button, QDialog* window, std::function<QWidget*()> target) {
    shownCentre = QPoint();
    shownVisible = false;
    QTimer::singleShot(0, window, [&, window, target] {
      shownVisible = window->isVisible() && QApplication::activeModalWidget() == window;
      shownCentre = window->geometry().center();
      QWidget* at = target();
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                              at->mapToGlobal(QPoint(3, 3)));
      QApplication::sendEvent(at, &event);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, window, [window] { window->done(42); });
    watchdog.start(5000);
    click(button);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected) << "closed by the right-click";
  }

  std::unique_ptr<AppWindows> windows;
  QPoint shownCentre;
  bool shownVisible = false;
};

TEST_F(SecondaryWindowsTest, FormulesAndAProposShowCentredAndCloseOnARightClick) {
  addExam("DURAND", 84, 430);
  openWindows();
  FormuleForm* formulas = windows->formuleForm.get();
  EXPECT_EQ(Values(formulas->DBChart1), (std::vector<double>{508, 480, 472, 483, 474, 490}));
  openAndRightClick(main()->Button6, formulas,
                    [formulas]() -> QWidget* { return formulas->DBChart1; });
  EXPECT_TRUE(shownVisible) << "shown modally";
  EXPECT_EQ(shownCentre, main()->geometry().center());
  EXPECT_TRUE(formulas->TitleBar1->active()) << "no caption bar";

  ProposForm* about = windows->proposForm.get();
  openAndRightClick(main()->Button7, about, [about]() -> QWidget* { return about->AuthorLabel; });
  EXPECT_TRUE(shownVisible) << "shown modally";
  EXPECT_EQ(shownCentre, main()->geometry().center());
}

TEST_F(SecondaryWindowsTest, AideShowsTheIndexF1TheFocusedTopicAndTheHelpGoesWithTheWindow) {
  qputenv("BRELVANE_HELP_DIR", BRELVANE_SOURCE_DIR "/help");
  addExam("DURAND", 84, 430);
  openWindows();
  qunsetenv("BRELVANE_HELP_DIR");
  HelpViewer* help = main()->HtmlHelp1;
  click(main()->Button8);
  ASSERT_TRUE(help->isOpen());
  auto page = [help] { return QFileInfo(help->browser()->source().toLocalFile()).fileName(); };
  EXPECT_EQ(page(), "index.html");
  // A window of its own (it does not stay over the main window), beside the main window where
  // the screen has room, else centred on it; never at the screen's corner.
  QWidget* helpWindow = help->browser()->window();
  EXPECT_EQ(helpWindow->parentWidget(), nullptr);
  const QRect mainFrame = main()->frameGeometry(), helpFrame = helpWindow->frameGeometry();
  const QRect screen = main()->screen()->availableGeometry();
  const bool beside =
      helpFrame.left() == mainFrame.right() + 1 || helpFrame.right() + 1 == mainFrame.left();
  const bool centred = (helpFrame.center() - mainFrame.center()).manhattanLength() <= 2 ||
                       screen.width() < helpFrame.width() || screen.height() < helpFrame.height();
  EXPECT_TRUE(beside || centred) << "help at " << helpFrame.x() << "," << helpFrame.y()
                                 << ", main at " << mainFrame.x() << "," << mainFrame.y();
  EXPECT_TRUE(screen.contains(helpFrame.topLeft()));
  help->closeAll();

  main()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main()));
  main()->EditNOM->setFocus();
  QTest::keyClick(main()->EditNOM, Qt::Key_F1);
  ASSERT_TRUE(help->isOpen()) << "F1 with no context: the index";
  EXPECT_EQ(page(), "index.html");
  EXPECT_EQ(main()->EditNOM->text(), "DURAND") << "the key went to the help, not the box";

  main()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main()));
  main()->EditNOM->setProperty("helpContext", 3);
  main()->EditNOM->setFocus();
  QTest::keyClick(main()->EditNOM, Qt::Key_F1);
  EXPECT_EQ(page(), "formules.html");

  QPointer<QTextBrowser> browser = help->browser();
  windows.reset();
  EXPECT_TRUE(browser.isNull()) << "the help window closed with the main window";
}

}  // namespace
}  // namespace brelvane
