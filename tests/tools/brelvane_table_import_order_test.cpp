// Imports of the same exams in name order, in reverse and in random order give the same table in
// name order and the same two tags, whether the import has the table alone (its tags built once
// at the end) or another process holds the table open meanwhile (the keys go in batch by batch,
// and a reader meanwhile lists a sound table).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf/index/index_cursor.h"
#include "dbf/index/table_index_file.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane;
using namespace brelvane::testing;

const std::string kTool = std::string(BRELVANE_BINARY_DIR) + "/tools/brelvane-table";
// What a lock wait given up says.
const std::string kRecordLockedText = "Record locked.";
// Enough text for an import alone to build its tags at the end.
constexpr int kExams = 800;

std::string NameAt(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "P%05d", (i * 7919) % 100000);
  return name;
}

enum class Order { orName, orReverse, orRandom };

std::string Input(Order order) {
  std::vector<int> exams(kExams);
  for (int i = 0; i < kExams; ++i) exams[static_cast<std::size_t>(i)] = i;
  std::sort(exams.begin(), exams.end(), [](int a, int b) { return NameAt(a) < NameAt(b); });
  if (order == Order::orReverse) std::reverse(exams.begin(), exams.end());
  if (order == Order::orRandom) std::shuffle(exams.begin(), exams.end(), std::mt19937(28));
  std::string text = "NOM;PRENOM;FREQUENCE;MAXIMAL;REMARQUE\n";
  for (int i : exams) {
    text += NameAt(i) + ";p" + std::to_string(i) + ";" + std::to_string(50 + i % 90) + ";" +
            std::to_string(350 + i % 100) + ";Contrôle annuel, sous traitement\n";
  }
  // Enough text for the import of a new table to take it alone.
  EXPECT_GE(text.size(), std::size_t{256 * 64});
  return text;
}

std::string Trimmed(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "NOM PRENOM" of every row of `tag`, in the tag's order.
std::vector<std::string> TagWalk(const std::string& path, const std::string& tag) {
  IndexedDbfFile table;
  table.assignFileName(path);
  table.setMode(pmReadOnly);
  table.openTable();
  IndexCursor cursor(TableIndexFile::from(table.productionIndex())->file());
  cursor.selectTag(tag);
  cursor.moveBeforeFirst();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  std::vector<std::string> walk;
  while (cursor.moveNext()) {
    table.readPage(cursor.recordNumber(), row.data());
    walk.push_back(Trimmed(row.data() + 1, 100) + " " + Trimmed(row.data() + 101, 150));
  }
  table.closeTable();
  return walk;
}

pid_t Start(const std::vector<std::string>& args, const std::string& errPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    argv.push_back(const_cast<char*>(kTool.c_str()));
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether process `pid` has the file `path` open (asked of the system, so that asking takes no
// share of the table away from anybody).
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::string canonical = std::filesystem::weakly_canonical(path, error).string();
  for (const auto& fd : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error).string() == canonical) return true;
  }
  return false;
}

struct OrderCase {
  const char* name;
  Order order;
  bool held;  // another process holds the table open through the import
};

class BrelvaneTableImportOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BrelvaneTableImportOrder, GivesTheTableAndTagsOfAnImportInNameOrder) {
  TempDir dir;
  const std::string data = dir.path();
  const std::string table = dir.file("brelvane.DBF");
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), Input(GetParam().order));
  std::vector<std::string> expected;
  for (int i = 0; i < kExams; ++i) expected.push_back(NameAt(i) + " p" + std::to_string(i));
  std::sort(expected.begin(), expected.end());

  if (!GetParam().held) {
    const ToolRun imported = RunTool(dir, "import " + dir.file("in.csv") + " " + data);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "brelvane-table: " + std::to_string(kExams) + " rows imported, 0 refused\n");
  } else {
    // The other process: an import whose input has named its columns and says nothing more.
    const std::string fifo = dir.file("holder.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t holder = Start({"import", fifo, data}, dir.file("holder.err"));
    const int feed = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const std::string head = "NOM;PRENOM\n";
    ASSERT_EQ(::write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!HasOpen(holder, table) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(HasOpen(holder, table));

    const pid_t importer = Start({"import", dir.file("in.csv"), data}, dir.file("import.err"));
    // A reader meanwhile lists a sound table in name order, whatever part of the import it sees.
    int listings = 0;
    int status = -1;
    for (;;) {
      const bool running = ::waitpid(importer, &status, WNOHANG) == 0;
      const ToolRun dumped = RunTool(dir, "dump " + data);
      EXPECT_EQ(dumped.status, 0) << dumped.err;
      std::vector<std::string> names;
      std::istringstream lines(dumped.out);
      std::string line;
      std::getline(lines, line);
      while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(';')));
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
      ++listings;
      if (!running) break;
    }
    EXPECT_GE(listings, 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.file("import.err"));
    EXPECT_EQ(ReadFile(dir.file("import.err")),
              "brelvane-table: " + std::to_string(kExams) + " rows imported, 0 refused\n");
    // The other process goes on: its row goes in among the others.
    const std::string row = "P99999;h\n";
    ASSERT_EQ(::write(feed, row.data(), row.size()), static_cast<ssize_t>(row.size()));
    ::close(feed);
    EXPECT_EQ(Wait(holder), 0) << ReadFile(dir.file("holder.err"));
    expected.push_back("P99999 h");
  }
  EXPECT_EQ(RunTool(dir, "check " + data).out, table + ": no problem found\n");
  for (const char* tag : {"NOM_IND", "NOMINDEX"}) EXPECT_EQ(TagWalk(table, tag), expected) << tag;
}

// A disk that fills up in the middle of an import alone: every line before the one the disk
// refused is in the table and in its tags, the import says where it stopped, and check finds the
// table sound. (A limit on the size of the files stands in for the full disk.)
TEST(BrelvaneTableImportAlone, AFullDiskStopsAtTheFirstLineNotStored) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), Input(Order::orRandom));
  // Room for some of the 800 exams (570 bytes each): 300 blocks of 512 or 1024 bytes, as the
  // shell counts them.
  const std::string status = Capture("cd " + data + " && (trap '' XFSZ; ulimit -f 300; " + kTool +
                                     " import " + dir.file("in.csv") + " " + data + ") 2>" +
                                     dir.file("err.txt") + "; echo $?");
  EXPECT_EQ(status, "1\n");
  const std::string err = ReadFile(dir.file("err.txt"));
  const ToolRun dumped = RunTool(dir, "dump " + data);
  const long rows = std::count(dumped.out.begin(), dumped.out.end(), '\n') - 1;
  ASSERT_GT(rows, 100) << err << dumped.err;
  // Nothing was left half done for the next open to mend.
  EXPECT_EQ(dumped.err, "");
  ASSERT_LT(rows, kExams);
  const std::string who = "brelvane-table: " + dir.file("in.csv") + ": ";
  const std::string stop = std::to_string(rows + 2);
  EXPECT_EQ(err, who + "line " + stop + ": Dbf1: Error while writing occurred. (Disk full?)\n" +
                     "brelvane-table: " + std::to_string(rows) + " rows imported, 1 refused\n" +
                     who + "the import stopped at line " + stop +
                     ": free some disk space, then import the lines from there on again\n");
  EXPECT_EQ(RunTool(dir, "check " + data).out, data + "/brelvane.DBF: no problem found\n");
  EXPECT_EQ(TagWalk(dir.file("brelvane.DBF"), "NOM_IND").size(), static_cast<std::size_t>(rows));
  EXPECT_EQ(TagWalk(dir.file("brelvane.DBF"), "NOMINDEX").size(), static_cast<std::size_t>(rows));
}

// A reader that comes while an import alone is half way (its rows partly written, its tags not
// built yet) waits for it rather than meeting a count its tags do not cover: given up, the wait
// fails as on a locked record, never as a damaged index; once the import ends, every row is
// listed.
TEST(BrelvaneTableImportAlone, AReaderWaitsForItAndThenListsEveryRow) {
  TempDir dir;
  const std::string data = dir.path();
  const std::string path = dir.file("brelvane.DBF");
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  const pid_t importer = ::fork();
  if (importer == 0) {
    int status = 0;
    try {
      IndexedDbfFile table;
      table.assignFileName(path);
      table.setMode(pmExclusiveOpen);
      table.openTable();
      table.setDeferredWriteBytes(static_cast<std::size_t>(table.recordSize()) * 8);
      table.beginDeferredAppend();
      std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
      for (int i = 0; i < 50; ++i) {
        table.blankRecord(row);
        const std::string name = NameAt(i);
        std::copy(name.begin(), name.end(), row.begin() + 1);
        table.appendRecord(row);
      }
      ::raise(SIGSTOP);
      table.endDeferredAppend();
      table.closeTable();
    } catch (...) {
      status = 3;
    }
    ::_exit(status);
  }
  int stopped = 0;
  ASSERT_EQ(::waitpid(importer, &stopped, WUNTRACED), importer);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  const ToolRun meanwhile = RunTool(dir, "--wait 1 dump " + data);
  EXPECT_EQ(meanwhile.status, 1);
  EXPECT_NE(meanwhile.err.find(kRecordLockedText), std::string::npos) << meanwhile.err;
  EXPECT_EQ(meanwhile.err.find("damaged"), std::string::npos) << meanwhile.err;
  ::kill(importer, SIGCONT);
  EXPECT_EQ(Wait(importer), 0);
  const ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.err, "");
  EXPECT_EQ(std::count(dumped.out.begin(), dumped.out.end(), '\n'), 51);
  EXPECT_EQ(RunTool(dir, "check " + data).out, path + ": no problem found\n");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BrelvaneTableImportOrder,
    ::testing::Values(OrderCase{"NameOrderAlone", Order::orName, false},
                      OrderCase{"ReverseAlone", Order::orReverse, false},
                      OrderCase{"RandomAlone", Order::orRandom, false},
                      OrderCase{"ReverseHeld", Order::orReverse, true},
                      OrderCase{"RandomHeld", Order::orRandom, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
