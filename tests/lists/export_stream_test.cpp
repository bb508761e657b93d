// The exports of a long exam list stream: the kinds that lay the list out on one grid (CSV,
// text, Excel) take it in pieces and write exactly what they wrote of the whole list at once;
// the walk goes under the table's read batches, so another workstation writes between them; a
// cancelled export leaves nothing under the chosen name.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/table_index_file.h"
#include "lists/exam_list_report.h"
#include "lists/export_report.h"
#include "platform/report/core/csv_filter.h"
#include "platform/report/core/sample_pages.h"
#include "platform/report/core/text_filter.h"
#include "platform/report/core/xls_filter.h"
#include "platform/report/report_run.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ReadAll;
using testing::SampleExam;
using testing::Spawn;
using testing::TempDir;
using testing::Wait;

// A filter of a kind that records the most items any page handed to it held, and may be told
// to take the endless page whole, as the filters took it before they took pieces.
template <typename Filter>
class Recording : public Filter {
 public:
  Recording(const std::string& path, bool pieces) : Filter(path), pieces_(pieces) {}
  bool takesPieces(const PageTextForecast& forecast) override {
    return pieces_ && Filter::takesPieces(forecast);
  }
  std::size_t largestPage = 0;

 protected:
  void writePage(const ReportPage& page) override {
    largestPage = std::max(largestPage, page.items.size());
    Filter::writePage(page);
  }

 private:
  bool pieces_;
};

class ExportStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
    report.setShowProgress(false);
  }
  void fill(int count) {
    for (const SampleExam& e : testing::SampleExams(count)) {
      dbf1.append();
      dbf1.fieldByName("NOM").setAsString(e.nom);
      dbf1.fieldByName("PRENOM").setAsString(e.prenom);
      dbf1.fieldByName("NAISSANCE").setAsString(e.naissance);
      dbf1.fieldByName("EXAMEN").setAsString(e.examen);
      dbf1.fieldByName("SEXE").setAsString(e.sexe);
      dbf1.post();
    }
  }
  template <typename Filter>
  std::vector<std::uint8_t> exportWith(const std::string& name, bool pieces,
                                       std::size_t* largest = nullptr) {
    const std::string path = out.file(name);
    Recording<Filter> filter(path, pieces);
    report.exportTo(filter);
    if (largest) *largest = filter.largestPage;
    return ReadAll(path);
  }
  // Every grid kind, in pieces and whole, byte for byte; the pieces hold a few bands.
  void expectPiecesWriteTheWholeList(const std::string& what, bool pieced) {
    SCOPED_TRACE(what);
    std::size_t whole = 0, piece = 0;
    EXPECT_EQ(exportWith<CsvFilter>("a.csv", true, &piece),
              exportWith<CsvFilter>("b.csv", false, &whole));
    if (pieced) EXPECT_LT(piece * 2, whole);
    EXPECT_EQ(exportWith<TextFilter>("a.txt", true, &piece),
              exportWith<TextFilter>("b.txt", false, &whole));
    if (pieced) EXPECT_LT(piece * 2, whole);
    EXPECT_EQ(exportWith<XlsFilter>("a.xls", true), exportWith<XlsFilter>("b.xls", false));
  }

  TempDir dir;
  TempDir out;
  DbfDataset dbf1;
  ExamListReport report{dbf1};
};

TEST_F(ExportStreamTest, PiecesOfTheListWriteWhatTheWholeListWrote) {
  expectPiecesWriteTheWholeList("empty table", false);
  fill(1);
  expectPiecesWriteTheWholeList("one exam", false);
  // Over two pieces, with blank birth dates among them.
  fill(1300);
  expectPiecesWriteTheWholeList("1301 exams", true);
}

// Rows a practice's table holds besides tidy ones: quotes, separators and accents in the
// texts, empty dates and names, a heart rate of 1 (whose values stay empty), deleted exams.
// The list written in pieces, a line at a time, is the list of the whole page.
TEST_F(ExportStreamTest, AwkwardRowsWriteInPiecesWhatTheWholeListWrote) {
  struct Row {
    const char* nom;
    const char* prenom;
    const char* naissance;
    const char* sexe;
    int frequence;
    bool deleted;
  };
  const Row rows[] = {
      {"O\"BRIEN, \"JR\"", "Anne-Marie, \"Mimi\"", "", "Féminin", 1, false},
      {"DUPRÉ;ÉLÈVE", "Zoë", "29/02/1960", "Masculin", 75, false},
      {"EFFACÉ", "Personne", "01/01/1950", "Masculin", 60, true},
      {"", "sans nom", "", "", 0, false},
      {"MARTIN", "  «ZÉ» ", "31/12/1899", "Féminin", 200, false},
  };
  for (int copy = 0; copy < 320; ++copy) {
    for (const Row& r : rows) {
      dbf1.append();
      dbf1.fieldByName("NOM").setAsString(r.nom);
      dbf1.fieldByName("PRENOM").setAsString(r.prenom);
      dbf1.fieldByName("NAISSANCE").setAsString(r.naissance);
      dbf1.fieldByName("EXAMEN").setAsString("15/10/2013");
      dbf1.fieldByName("SEXE").setAsString(r.sexe);
      dbf1.fieldByName("FREQUENCE").setAsInteger(r.frequence);
      dbf1.fieldByName("MAXIMAL").setAsInteger(400);
      dbf1.fieldByName("REMARQUE").setAsString("vu le \"12\", puis; rappel, «bien»");
      dbf1.post();
      if (r.deleted) dbf1.deleteRecord();
    }
  }
  expectPiecesWriteTheWholeList("awkward rows", true);
  const std::vector<std::uint8_t> bytes = exportWith<CsvFilter>("c.csv", true);
  const std::string csv(bytes.begin(), bytes.end());
  EXPECT_NE(csv.find("\r\n\"O\"\"BRIEN, \"\"JR\"\"\",\"Anne-Marie, \"\"Mimi\"\"\",\"\",\"15/10/2013\""),
            std::string::npos);
  EXPECT_NE(csv.find("\r\n\"\",\"sans nom\",\"\",\"15/10/2013\",\"\"\r\n"), std::string::npos);
  EXPECT_EQ(csv.find("EFFACÉ"), std::string::npos);
}

// The body of a long Word or RTF document waits in a spool file, not in memory, until the font
// and colour tables that head it are known: the document still holds every exam once, in
// order, and is well formed.
TEST_F(ExportStreamTest, ALongRtfDocumentHoldsEveryExamOnceInOrder) {
  fill(2600);  // a body of some 1.4 MB
  const std::vector<std::uint8_t> bytes = [&] {
    ExportReport(report, out.file("liste.rtf"), 5);
    return ReadAll(out.file("liste.rtf"));
  }();
  const std::string rtf(bytes.begin(), bytes.end());
  ASSERT_GT(rtf.size(), std::size_t{1} << 20);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_EQ(rtf.substr(rtf.size() - 2), "}\n");
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}') {
      ASSERT_GT(depth, 0) << i;
      --depth;
    }
  }
  EXPECT_EQ(depth, 0);
  // DUPR\'c9 is "DUPRÉ" in the document's code page.
  std::size_t at = 0;
  for (int i = 0; i < 2600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "DUPR\\'c9%04d", i);
    const std::size_t found = rtf.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  EXPECT_EQ(rtf.find("DUPR\\'c90000", rtf.find("DUPR\\'c90000") + 1), std::string::npos);
}

// Whether another process could take, without waiting, the lock that writers of the index take.
bool WritersLockFree(const std::string& index) {
  pid_t probe = Spawn([&]() -> int {
    const int fd = open(index.c_str(), O_RDWR);
    if (fd < 0) return 3;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1024;
    const int result = fcntl(fd, F_OFD_SETLK, &lock);
    close(fd);
    return result == 0 ? 0 : 1;
  });
  return Wait(probe) == 0;
}

// Another workstation appends one row to the exam table of `folder`.
int AppendElsewhere(const std::string& folder, const std::string& name) {
  IndexedDbfFile table;
  table.assignFileName(folder + "/brelvane.DBF");
  table.setMode(pmSharedOpen);
  table.openTable();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  std::copy(name.begin(), name.end(), row.begin() + 1);
  table.appendRecord(row);
  table.closeTable();
  return 0;
}

TEST_F(ExportStreamTest, TheWalkGoesUnderReadBatchesAndAnotherWriterGetsInBetween) {
  fill(400);
  const std::string index = dir.file("brelvane.mdx");
  // Row by row as the walk fetches them: early on, the writers are held off and another
  // workstation starts its append; it must get in between two batches, long before the end.
  int rows = 0;
  int writerInAt = 0;
  bool heldEarly = false;
  pid_t writer = -1;
  const DataSet::Notify calc = dbf1.onCalcFields;
  dbf1.onCalcFields = [&](DataSet& ds) {
    ++rows;
    if (rows == 40) {
      heldEarly = !WritersLockFree(index);
      writer = Spawn([folder = dir.path()] { return AppendElsewhere(folder, "ZZAUTRE"); });
    } else if (writer > 0 && writerInAt == 0 && WritersLockFree(index)) {
      EXPECT_EQ(Wait(writer), 0);
      writerInAt = rows;
    }
    if (calc) calc(ds);
  };
  ExportReport(report, out.file("liste.csv"), 1);
  dbf1.onCalcFields = calc;
  EXPECT_TRUE(heldEarly);
  ASSERT_GT(writerInAt, 40);
  EXPECT_LT(writerInAt, 40 + 2 * IndexCursor::kReadBatchSteps);
  // Its row, ahead of the walk, is listed.
  const std::vector<std::uint8_t> bytes = ReadAll(out.file("liste.csv"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\"ZZAUTRE"), std::string::npos);
  // Nothing stays held once the export is over.
  EXPECT_TRUE(WritersLockFree(index));
}

// The preview lays its pages out a slice at a time between the user's events: the batches of
// a slice end with it, so nothing is held while the preview waits for the user.
TEST_F(ExportStreamTest, ThePreviewHoldsNothingBetweenItsSlices) {
  fill(300);
  const std::string index = dir.file("brelvane.mdx");
  bool heldInSlice = false;
  int rows = 0;
  const DataSet::Notify calc = dbf1.onCalcFields;
  dbf1.onCalcFields = [&](DataSet& ds) {
    if (++rows == 20) heldInSlice = !WritersLockFree(index);
    if (calc) calc(ds);
  };
  report.startPreparing();
  EXPECT_FALSE(report.prepareSome(0));
  dbf1.onCalcFields = calc;
  EXPECT_TRUE(heldInSlice);
  EXPECT_TRUE(WritersLockFree(index));
  report.finishPreparing();
  EXPECT_EQ(report.pages().size(), 9u);
  EXPECT_TRUE(WritersLockFree(index));
}

TEST_F(ExportStreamTest, ACancelledExportLeavesNoFileAndKeepsTheOldOne) {
  fill(1300);
  int rows = 0;
  const DataSet::Notify calc = dbf1.onCalcFields;
  dbf1.onCalcFields = [&](DataSet& ds) {
    // Past the first pieces, which are written by then.
    if (++rows == 1200) throw ReportCancelled();
    if (calc) calc(ds);
  };
  for (int kind : {1, 4, 6, 7}) {
    SCOPED_TRACE(kind);
    rows = 0;
    const std::string fresh = out.file("nouvelle." + std::to_string(kind));
    EXPECT_THROW(ExportReport(report, fresh, kind), ReportCancelled);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    rows = 0;
    const std::string old = out.file("ancienne." + std::to_string(kind));
    testing::WriteAll(old, {'v', 'i', 'e', 'u', 'x'});
    EXPECT_THROW(ExportReport(report, old, kind), ReportCancelled);
    EXPECT_EQ(ReadAll(old), (std::vector<std::uint8_t>{'v', 'i', 'e', 'u', 'x'}));
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace brelvane
