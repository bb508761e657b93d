// Searches of a shared index one after the other under one kept hold of the whole-index lock:
// the blocks read under it are taken up again without system calls, and nothing any writer
// changes is ever missed: other processes' writers get the lock once the searches stop or the
// hold reaches its bound, and this process's own writes let it go first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 2000;

std::string NameAt(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "N%04d", i);
  return name;
}

class KeptReads : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile maker;
    Open(maker, path_, pmExclusiveOpen);
    AttachExamTags(maker);
    // Entered in random order, as a practice enters them: half-full leaves, a tree of depth 4.
    std::vector<int> order(kRows);
    for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    recNo_.assign(kRows, 0);
    for (int k = 0; k < kRows; ++k) {
      Append(maker, NameAt(order[static_cast<std::size_t>(k)]));
      recNo_[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k + 1;
    }
  }

  // Record number of the entry found for `name` in NOM_IND, 0 when none.
  static std::int32_t Search(DbfFile& table, const std::string& name) {
    IndexFile& file = ProductionFile(table);
    TagTree& tree = file.tree(file.findTag("NOM_IND"));
    const Bytes key = Key(name);
    return tree.searchKey(key.data(), SearchMode::smExact) ? tree.currentRecord() : 0;
  }

  // Waits, with a generous margin, for the kept hold to go by itself.
  static bool LetGo(DbfFile& table) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (ProductionFile(table).keptReadsHeld()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Searches the names of every `step`th row under a hold of their own: any hold goes first,
  // and the pause after it, so that the first search takes a new one (a slow build may need
  // more than one hold for many searches).
  void SearchFresh(DbfFile& table, int step) {
    ASSERT_TRUE(LetGo(table));
    std::this_thread::sleep_for(std::chrono::milliseconds(IndexFile::kKeptPauseMs + 5));
    for (int i = 0; i < kRows; i += step)
      ASSERT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]) << NameAt(i);
  }

  TempDir dir_;
  std::string path_;
  std::vector<std::int32_t> recNo_;
};

TEST_F(KeptReads, ConsecutiveSearchesTakeUpTheBlocksReadBefore) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  const std::vector<int> names = {17,  1999, 0,  512, 1024, 733,  1500, 250,  42, 1777,
                                  901, 1313, 88, 640, 1200, 1650, 300,  1900, 5,  1111};
  // A round's searches come well inside one hold (a loaded machine may end one in between:
  // a few tries).
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(LetGo(table));
    std::this_thread::sleep_for(std::chrono::milliseconds(IndexFile::kKeptPauseMs + 5));
    std::uint64_t before = DiskFileSystemCalls();
    for (int i : names)
      ASSERT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]) << NameAt(i);
    first = DiskFileSystemCalls() - before;
    before = DiskFileSystemCalls();
    for (int i : names)
      ASSERT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]) << NameAt(i);
    second = DiskFileSystemCalls() - before;
    if (second * 10 <= first) break;
  }
  // The first round reads each block of each path once (and takes the hold once), the second
  // reads nothing: every block it meets was read under the hold.
  EXPECT_GE(first, names.size());
  EXPECT_LE(second * 10, first) << "first round " << first << ", second " << second;
  EXPECT_EQ(Search(table, "N5000"), 0);
}

TEST_F(KeptReads, AWriterOfAnotherProcessIsSeenByTheNextSearch) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  SearchFresh(table, 50);
  EXPECT_EQ(Search(table, "N0100X"), 0);
  ASSERT_TRUE(ProductionFile(table).keptReadsHeld());
  // The other workstation renames a row and appends one, changing the blocks just read; it
  // waits for the hold of this process, which goes once the searches stop.
  const std::int32_t renamed = recNo_[100];
  const pid_t child = Spawn([&] {
    IndexedDbfFile other;
    Open(other, path_, pmSharedOpen);
    Rename(other, renamed, "N0100X");
    Append(other, "N0101X");
    return 0;
  });
  ASSERT_EQ(Wait(child), 0);
  EXPECT_EQ(Search(table, "N0100"), 0);
  EXPECT_EQ(Search(table, "N0100X"), renamed);
  EXPECT_EQ(Search(table, "N0101X"), kRows + 1);
  for (int i = 1; i < kRows; i += 7)
    EXPECT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]);
}

TEST_F(KeptReads, AnIdleProcessLetsTheLockGo) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_EQ(Search(table, NameAt(3)), recNo_[3]);
  ASSERT_TRUE(ProductionFile(table).keptReadsHeld());
  // Another process takes the lock every writer takes exclusively, without help from this
  // one, which does nothing meanwhile.
  const std::string mdx = dir_.file("brelvane.mdx");
  const pid_t child = Spawn([&] {
    DiskFile index(mdx, FileOpenMode::fmReadWriteShared, false);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (index.lock(kHeaderLockOffset, 1) != LockResult::lrGranted) {
      if (Clock::now() > until) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  });
  EXPECT_EQ(Wait(child), 0);
  EXPECT_FALSE(ProductionFile(table).keptReadsHeld());
  EXPECT_EQ(Search(table, NameAt(4)), recNo_[4]);
}

TEST_F(KeptReads, AWriterBesideASearchLoopGetsIn) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_EQ(Search(table, NameAt(0)), recNo_[0]);
  // The writer polls for the lock as every writer does; the searches never stop meanwhile.
  // Each of its appends waits for one hold at most (20 ms and the pause after it): 5 s is a
  // generous margin, where a writer left to find the lock free between two holds by chance
  // takes many seconds.
  const pid_t child = Spawn([&] {
    IndexedDbfFile other;
    Open(other, path_, pmSharedOpen);
    for (int i = 0; i < 5; ++i) Append(other, "W" + std::to_string(i));
    return 0;
  });
  std::mt19937 rng(3);
  int status = 0;
  pid_t ended = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until) {
    const int i = static_cast<int>(rng() % kRows);
    ASSERT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]);
  }
  if (ended == 0) kill(child, SIGKILL);
  ASSERT_EQ(ended, child) << "the writer never got the lock beside the searches";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Search(table, "W" + std::to_string(i)), kRows + 1 + i);
}

TEST_F(KeptReads, ThisProcesssOwnWritesNeverMeetAStaleBlock) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  IndexedDbfFile second;
  Open(second, path_, pmSharedOpen);
  SearchFresh(table, 100);
  ASSERT_TRUE(ProductionFile(table).keptReadsHeld());
  // This open's own change lets its hold go first; the blocks it then meets are the new ones.
  Rename(table, recNo_[11], "N0011X");
  EXPECT_EQ(Search(table, "N0011"), 0);
  EXPECT_EQ(Search(table, "N0011X"), recNo_[11]);
  // Another open of this process writes beside the hold of the first, which it waits for.
  ASSERT_TRUE(ProductionFile(table).keptReadsHeld());
  Rename(second, recNo_[22], "N0022X");
  Append(second, "N0023X");
  EXPECT_EQ(Search(table, "N0022"), 0);
  EXPECT_EQ(Search(table, "N0022X"), recNo_[22]);
  EXPECT_EQ(Search(table, "N0023X"), kRows + 1);
  for (int i = 0; i < kRows; i += 11) {
    if (i == 11 || i == 22) continue;
    EXPECT_EQ(Search(table, NameAt(i)), recNo_[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace brelvane
