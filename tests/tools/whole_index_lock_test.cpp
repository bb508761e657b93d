// Other dBase programs lock the whole index file at 0xEFFFFFFE while they change it, and lock
// none of its pages; our writers lock the pages they change. A shared change of ours holds that
// lock too, so that either program waits for the other; and a block counter that another
// program wrote back from what it read at its open never makes ours hand out a block again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/exam_table.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/child_process.h"
#include "platform/os/env.h"
#include "platform/os/lock_wait.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "tool_run.h"

#ifndef BRELVANE_PEER_DBASE_PATH
#define BRELVANE_PEER_DBASE_PATH ""
#endif

namespace {

using namespace brelvane;
using namespace brelvane::testing;

constexpr off_t kWholeIndexLock = 0xEFFFFFFE;

int RunCommandStatus(const std::string& command) {
  const int st = std::system(command.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string RunCommandOutput(const std::string& command) {
  return Capture(command + " 2>/dev/null");
}

std::string Csv(const std::string& prefix, int rows) {
  std::string text = "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE\n";
  for (int i = 0; i < rows; ++i) {
    text += prefix + std::to_string(100000 + (i * 7919) % 90000) +
            ";Paul;01/02/1960;03/04/2020;70;400;;Masculin\n";
  }
  return text;
}

void AppendRow(const std::string& folder, const std::string& name) {
  IndexedDbfFile table;
  table.assignFileName(folder + "brelvane.DBF");
  table.setMode(pmSharedOpen);
  table.openTable();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  std::copy(name.begin(), name.end(), row.begin() + 1);
  table.appendRecord(row);
  table.closeTable();
}

// Records the waits it hears of and lets the holder go once one has lasted a little.
class ReleasingObserver : public LockWaitObserver {
 public:
  explicit ReleasingObserver(ChildProcess& holder) : holder_(holder) {}
  bool stillWaiting(const LockWait& wait) override {
    ++calls;
    if (!released && wait.waitedMilliseconds() >= 200) {
      holder = wait.holder();
      file = wait.fileName();
      released = true;
      holder_.send('r');
    }
    return true;
  }
  int calls = 0;
  bool released = false;
  LockWaitHolder holder;
  std::string file;

 private:
  ChildProcess& holder_;
};

TEST(WholeIndexLock, OurWriterWaitsForAProgramThatHoldsItAndNamesIt) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  CreateExamTableFile(dir.path());
  // Locked as the other library locks it: a classic record lock of the process.
  ChildProcess other([&](ChildChannel& channel) {
    const int fd = ::open((folder + "brelvane.mdx").c_str(), O_RDWR);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kWholeIndexLock;
    fl.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(4);
    channel.send('h');
    channel.receive();
    ::_exit(0);
  });
  ASSERT_EQ(other.receive(), 'h');
  ReleasingObserver observer(other);
  {
    ScopedLockWaitObserver observing(&observer);
    AppendRow(folder, "MARTIN");
  }
  // An append that did not wait lets the holder go now.
  if (!observer.released) other.send('r');
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(observer.released);
  EXPECT_EQ(std::filesystem::path(observer.file).filename(), "brelvane.mdx");
  EXPECT_GT(observer.holder.processId, 0);
  EXPECT_EQ(observer.holder.host, Env::System()->hostName());
  const ToolRun dump = RunTool(dir, "dump .");
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("MARTIN;"), std::string::npos);
  EXPECT_EQ(RunTool(dir, "check .").status, 0);
}

TEST(WholeIndexLock, ACounterWrittenBackFromAnOpenEarlierNeverHandsOutABlockAgain) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  ASSERT_EQ(RunTool(dir, "create .").status, 0);
  WriteFile(dir.file("a.csv"), Csv("A", 300));
  WriteFile(dir.file("b.csv"), Csv("B", 300));
  ASSERT_EQ(RunTool(dir, "import a.csv .").status, 0);
  // What the other library writes at every change: the next free page it read at its open
  // (12 in the new file), kept in memory since.
  {
    std::fstream mdx(folder + "brelvane.mdx", std::ios::in | std::ios::out | std::ios::binary);
    const char stale[4] = {12, 0, 0, 0};
    mdx.seekp(32);
    mdx.write(stale, 4);
  }
  ASSERT_EQ(RunTool(dir, "import b.csv .").status, 0);
  const ToolRun check = RunTool(dir, "check .");
  EXPECT_EQ(check.status, 0) << check.out;
  const ToolRun dump = RunTool(dir, "dump .");
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 1 + 600) << dump.err;
}

TEST(WholeIndexLock, ThePeerLibraryWaitsForOurChangeAndWritesNothingMeanwhile) {
  const std::string peer = BRELVANE_PEER_DBASE_PATH;
  if (peer.empty() || !std::filesystem::exists(peer))
    GTEST_SKIP() << "the other dBase library (peer-dbase) is not here: " << peer;
  TempDir dir;
  const std::string folder = dir.path() + "/";
  ASSERT_EQ(RunCommandStatus("\"" + peer + "\" create \"" + folder + "\" >/dev/null 2>&1"), 0);
  WriteFile(dir.file("peer.csv"), Csv("P", 1));
  // One of our writers in the middle of a change of the index (the table's own locks free, as
  // during an edit's post): the index's locks are held.
  ChildProcess ours([&](ChildChannel& channel) {
    IndexedDbfFile table;
    table.assignFileName(folder + "brelvane.DBF");
    table.setMode(pmSharedOpen);
    table.openTable();
    TableIndex* index = table.productionIndex();
    if (index == nullptr) ::_exit(4);
    index->beginAppendBatch();
    channel.send('h');
    channel.receive();
    index->endAppendBatch();
    table.closeTable();
  });
  ASSERT_EQ(ours.receive(), 'h');
  const std::string mdx = folder + "brelvane.MDX";
  const std::string before = ReadFile(mdx);
  const std::string tableBefore = ReadFile(folder + "brelvane.DBF");
  const int status = RunCommandStatus("\"" + peer + "\" import \"" + folder + "\" \"" +
                                      dir.file("peer.csv") + "\" >/dev/null 2>&1");
  EXPECT_NE(status, 0);
  EXPECT_EQ(ReadFile(mdx), before) << "the other library changed the index under our change";
  EXPECT_EQ(ReadFile(folder + "brelvane.DBF"), tableBefore);
  ours.send('g');
  EXPECT_EQ(ours.wait(), 0);
  // Now alone, it goes in; both readers see the row.
  ASSERT_EQ(RunCommandStatus("\"" + peer + "\" import \"" + folder + "\" \"" +
                             dir.file("peer.csv") + "\" >/dev/null 2>&1"),
            0);
  const std::string order = RunCommandOutput("\"" + peer + "\" order \"" + folder + "\" NOM_IND");
  EXPECT_NE(order.find("P1"), std::string::npos) << order;
  EXPECT_EQ(std::count(order.begin(), order.end(), '\n'), 1) << order;
  const ToolRun check = RunTool(dir, "check .");
  EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
