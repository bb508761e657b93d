// The desktop on a damaged index: at start-up and when a walk meets the damage later, it heals
// the index when nobody else holds the table and tells the user in French, or explains what is
// wrong and what to do; a damaged table is explained, never opened. Never an empty or short
// table without a word, never the engine's bare message.
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/app_windows.h"
#include "app/desktop_run.h"
#include "app/index_repair.h"
#include "app/user_messages.h"
#include "lists/exam_grid_model.h"
#include "lists/search_form.h"
#include "platform/widgets/image_button.h"
#include "window_fixture.h"

namespace brelvane {
namespace {

using testing::CheckTable;
using testing::MainWindowTest;
using testing::ReadFile;
using testing::WriteFile;

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The first half of NOM_IND's root block zeroed, as a torn write leaves it: its tag header is
// the second entry of the tag table at 544 (entries of 32 bytes, the page their first word).
void TearNomIndRoot(const std::string& mdxPath) {
  std::string mdx = ReadFile(mdxPath);
  const std::size_t root = Le32(mdx, Le32(mdx, 544 + 32) * 512) * 512;
  std::fill_n(mdx.begin() + static_cast<std::ptrdiff_t>(root), 256, '\0');
  WriteFile(mdxPath, mdx);
}

class DamagedIndexTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    for (int i = 0; i < 40; ++i) addExam("N" + std::to_string(100 + (i * 7) % 40), 60 + i, 400);
  }
  void TearDown() override {
    windows.reset();
    SetIndexRebuildProgressDelay(500);
    MainWindowTest::TearDown();
  }
  std::unique_ptr<AppWindows> createWindows() {
    Form1Options options;
    options.dataFolder = folder();
    options.today = today;
    auto made = CreateAppWindows(options);
    GlobalFormatSettings().dateSeparator = '/';
    made->form1->show();
    return made;
  }
  std::string mdx() const { return dir.path() + "/brelvane.mdx"; }
  // The engine's message, as the open of the table raises it.
  std::string engineText() const {
    return "Détail pour l'assistance : Index file \"" + dir.path() + "/brelvane.mdx\" is damaged.";
  }
  std::unique_ptr<AppWindows> windows;
};

TEST_F(DamagedIndexTest, AtStartUpTheIndexIsRebuiltAndTheUserToldOnceTheWindowShows) {
  TearNomIndRoot(mdx());
  SetIndexRebuildProgressDelay(0);  // the progress window shows however short the rebuild
  ASSERT_NO_THROW(windows = createWindows());
  EXPECT_TRUE(IndexRebuildProgressShown());
  ASSERT_TRUE(boxes.shown().empty());  // nothing before the window is on screen
  ShowOpenNotices(*windows);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Information");
  EXPECT_EQ(boxes.texts()[0],
            "L'index des examens (brelvane.mdx) était endommagé : BRELVANE l'a reconstruit à "
            "partir des 40 fiches du fichier des examens. Aucun examen n'a été perdu, et tous "
            "sont de nouveau présentés dans l'ordre des noms.\n\n" +
                engineText());
  // Every exam, in name order, through the window's own arrows.
  Form1& form1 = *windows->form1;
  EXPECT_EQ(form1.EditNOMText().toStdString(), "N100");
  click(form1.Image5);
  EXPECT_EQ(form1.EditNOMText().toStdString(), "N139");
  int steps = 0;
  for (click(form1.Image4); form1.Dbf1().fieldByName("NOM").asString() != "N139"; ++steps)
    click(form1.Image3);
  EXPECT_EQ(steps, 39);
  EXPECT_EQ(boxes.shown().size(), 1u);
  windows.reset();
  EXPECT_TRUE(CheckTable(folder()).empty());
}

TEST_F(DamagedIndexTest, AtStartUpATableHeldElsewhereIsExplainedWithTheEngineText) {
  TearNomIndRoot(mdx());
  IndexedDbfFile other;
  other.assignFileName(dir.path() + "/brelvane.DBF");
  other.setMode(pmSharedOpen);
  other.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
  other.openTable();
  try {
    windows = createWindows();
    FAIL() << "the window opened over a damaged index";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "L'index des examens (brelvane.mdx) est endommagé : BRELVANE ne peut pas présenter "
              "les examens dans l'ordre des noms sans risquer d'en cacher certains.\nLe fichier "
              "des examens est ouvert sur un autre poste ou dans un autre programme, et l'index "
              "ne peut être reconstruit que lorsque personne d'autre ne l'utilise. Fermez "
              "BRELVANE sur les autres postes, puis relancez-le ici : l'index sera reconstruit à "
              "partir des examens, sans aucune perte.\n\n" +
                  engineText());
  }
  // Alone again, the next start heals it.
  other.closeTable();
  ASSERT_NO_THROW(windows = createWindows());
  EXPECT_EQ(windows->openNotices.size(), 1u);
  EXPECT_EQ(windows->form1->EditNOMText().toStdString(), "N100");
}

// An index cut short while the program runs (another program's crash): the last-exam arrow
// meets the damage, the program rebuilds the index, keeps the exam shown and says so; the arrow
// then works.
TEST_F(DamagedIndexTest, DamageMetByAnArrowIsHealedAndTheExamShownStays) {
  windows = createWindows();
  Form1& form1 = *windows->form1;
  click(form1.Image3);
  click(form1.Image3);
  ASSERT_EQ(form1.EditNOMText().toStdString(), "N102");
  std::filesystem::resize_file(mdx(), 2048 + 2 * 1024);
  click(form1.Image5);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].caption, "Information");
  EXPECT_EQ(boxes.texts()[0].rfind("L'index des examens (brelvane.mdx) était endommagé", 0), 0u)
      << boxes.texts()[0];
  EXPECT_EQ(form1.EditNOMText().toStdString(), "N102");
  click(form1.Image5);
  EXPECT_EQ(form1.EditNOMText().toStdString(), "N139");
  EXPECT_EQ(boxes.shown().size(), 1u);
  windows.reset();
  EXPECT_TRUE(CheckTable(folder()).empty());
}

// The list window meets the damage while it fills its grid: healed the same way, and the list
// then shows every exam in name order.
TEST_F(DamagedIndexTest, DamageMetByTheListIsHealedAndTheListIsWhole) {
  windows = createWindows();
  Form1& form1 = *windows->form1;
  SearchForm& list = *windows->searchForm;
  std::filesystem::resize_file(mdx(), 2048 + 2 * 1024);
  bool checked = false;
  // The list is looked at once it shows (the rebuild runs before, its own events meanwhile).
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The grid fills as it paints: the damage is met then.
    if (!list.isVisible() || (boxes.shown().empty() && waited.elapsed() < 5000)) return;
    poll.stop();
    checked = true;
    EXPECT_EQ(boxes.shown().size(), 1u);
    if (!boxes.shown().empty()) {
      EXPECT_EQ(boxes.shown()[0].caption, "Information");
      EXPECT_EQ(boxes.texts()[0].rfind("L'index des examens (brelvane.mdx) était endommagé", 0), 0u)
          << boxes.texts()[0];
    }
    const ExamGridModel& model = list.DBGrid1->model();
    EXPECT_EQ(model.data(model.index(0, 0)).toString().toStdString(), "N100");
    QTest::mouseClick(list.Image9, Qt::LeftButton);
  });
  poll.start(10);
  click(form1.Image6);
  EXPECT_TRUE(checked);
  windows.reset();
  EXPECT_TRUE(CheckTable(folder()).empty());
}

// A header that lies about its lengths: explained at start-up, and the file left as it was.
TEST_F(DamagedIndexTest, ADamagedTableIsExplainedAndLeftAsItWas) {
  const std::string path = dir.path() + "/brelvane.DBF";
  const std::string sound = ReadFile(path);
  struct Lie {
    const char* name;
    std::size_t at;
    unsigned value;
  };
  const Lie lies[] = {{"record_length_0", 10, 0},
                      {"header_length_0", 8, 0},
                      {"header_length_one_field_more", 8, 289 + 32},
                      {"header_length_65535", 8, 65535},
                      {"record_length_one_less", 10, 569}};
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    std::string table = sound;
    table[lie.at] = static_cast<char>(lie.value & 0xFF);
    table[lie.at + 1] = static_cast<char>(lie.value >> 8);
    WriteFile(path, table);
    boxes.clear();
    Form1Options options;
    options.dataFolder = folder();
    EXPECT_EQ(CreateAppWindowsOrExplain(options), nullptr);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const std::string text = boxes.texts()[0];
    EXPECT_EQ(text.rfind("Le fichier brelvane.DBF du dossier", 0), 0u) << text;
    // The engine's message, as the last paragraph.
    EXPECT_NE(text.find("\n\nDétail pour l'assistance : Dbf1: Invalid DBF file."),
              std::string::npos)
        << text;
    EXPECT_TRUE(ReadFile(path) == table);
  }
}

// A writer that died after writing its row but before counting it in the header: the open that
// follows mends the table (the row counted, both tags rebuilt). The program's start does that
// open first, on a worker thread, under a progress window; the windows then open a sound table
// and the user hears of the mend once, with the other notices.
TEST_F(DamagedIndexTest, AtStartUpAnInterruptedAppendIsMendedUnderAProgressWindow) {
  const std::string table = folder() + "brelvane.DBF";
  std::string bytes = ReadFile(table);
  ASSERT_EQ(Le32(bytes, 4), 40u);
  bytes[4] = 39;  // the last row no longer counted
  WriteFile(table, bytes);
  SetOpenAheadProgressDelay(0);  // the window shows however short the mend
  bool painted = false;
  const OpenedAhead ahead = OpenExamTableAheadShowingProgress(folder(), [&](QWidget& progress) {
    EXPECT_EQ(progress.windowTitle(), "BRELVANE");
    painted = progress.isVisible();
  });
  SetOpenAheadProgressDelay(150);
  EXPECT_TRUE(ahead.progressShown);
  EXPECT_TRUE(painted);
  ASSERT_EQ(ahead.warnings.size(), 1u);
  EXPECT_NE(ahead.warnings[0].find("brelvane.mdx"), std::string::npos);
  EXPECT_EQ(Le32(ReadFile(table), 4), 40u);
  EXPECT_TRUE(CheckTable(folder()).empty());
  windows = createWindows();
  EXPECT_TRUE(windows->form1->Dbf1().openWarnings().empty());
  // The mend is told once the main window stands, with the other notices.
  AddOpenAheadNotices(*windows, ahead);
  ASSERT_EQ(windows->openNotices.size(), 1u);
  EXPECT_EQ(windows->openNotices[0].toStdString(), ahead.warnings[0]);
  DbfDataset& dbf1 = windows->form1->Dbf1();
  int rows = 0;
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) ++rows;
  EXPECT_EQ(rows, 40);
}

}  // namespace
}  // namespace brelvane
