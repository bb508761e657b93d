// A run of appends into a table held alone, whose rows go in without their keys and whose tags
// are built once at the end: a writer killed at any write of the table or of its index leaves a
// table whose next open shows every row it had counted once in each tag, none twice; a full
// disk keeps the rows written before the refused write and none of it.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/failing_file.h"
#include "support/error_of.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;
using testing::ErrorOf;

constexpr int kRowsBefore = 30;
constexpr int kRowsAdded = 40;
// Rows of one write of rows: several writes in a run of kRowsAdded.
constexpr int kRowsPerWrite = 6;

// Names that spread over the whole tree, none twice.
std::string NameAt(int i) {
  return "N" + std::to_string((i * 7919) % 1000 + 1000) + "-" + std::to_string(i);
}

// The writes of a process's table and index files, counted together; the `killAt`th kills the
// process before it stores anything (0: none does).
struct Writes {
  int count = 0;
  int killAt = 0;
};

class KillingFile : public ForwardingFile {
 public:
  KillingFile(std::unique_ptr<File> inner, Writes& writes)
      : ForwardingFile(std::move(inner)), writes_(writes) {}
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override {
    if (++writes_.count == writes_.killAt) ::raise(SIGKILL);
    return inner_->writeAt(buffer, size, offset);
  }
  bool resize(std::int64_t size) override {
    if (++writes_.count == writes_.killAt) ::raise(SIGKILL);
    return inner_->resize(size);
  }

 private:
  Writes& writes_;
};

std::uint32_t HeaderCount(const std::string& path) {
  const Bytes bytes = ReadAll(path);
  return bytes.size() < 8 ? 0 : GetLe32(bytes.data() + 4);
}

class DeferredAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    AttachExamTags(table);
    for (int i = 0; i < kRowsBefore; ++i) Append(table, NameAt(i));
    table.closeTable();
    table_ = ReadAll(path_);
    index_ = ReadAll(dir_.file("brelvane.mdx"));
  }

  // The run in a child process whose `killAt`th write kills it; the writes the run made (when
  // it was not killed). True when the child was killed.
  bool RunChild(int killAt, int& writes) {
    WriteAll(path_, table_);
    WriteAll(dir_.file("brelvane.mdx"), index_);
    const std::string path = path_;
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
    const pid_t child = Spawn([&] {
      ::close(pipefd[0]);
      Writes counted;
      FileOpener killable = [&counted](const std::string& name, FileOpenMode mode, bool create) {
        return std::unique_ptr<File>(
            std::make_unique<KillingFile>(Env::System()->openFile(name, mode, create), counted));
      };
      IndexedDbfFile table;
      OpenIndexFilesThrough(table, killable);
      table.setEnv(EnvWithOpener(killable));
      Open(table, path, pmExclusiveOpen);
      table.setDeferredWriteBytes(static_cast<std::size_t>(table.recordSize()) * kRowsPerWrite);
      const int before = counted.count;
      counted.killAt = killAt > 0 ? before + killAt : 0;
      table.beginDeferredAppend();
      for (int i = kRowsBefore; i < kRowsBefore + kRowsAdded; ++i) Append(table, NameAt(i));
      table.endDeferredAppend();
      table.closeTable();
      const int made = counted.count - before;
      if (::write(pipefd[1], &made, sizeof made) != sizeof made) return 3;
      return 0;
    });
    ::close(pipefd[1]);
    int made = 0;
    const bool reported = ::read(pipefd[0], &made, sizeof made) == sizeof made;
    ::close(pipefd[0]);
    const int status = Wait(child);
    if (reported) writes = made;
    return status != 0;
  }

  TempDir dir_;
  std::string path_;
  Bytes table_;
  Bytes index_;
};

// Every live row once in each tag, in name order; the names of the live rows, each once.
std::map<std::string, int> ExpectEveryRowOnceInNameOrder(DbfFile& table) {
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  std::map<std::string, int> names;
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  std::vector<std::string> byRecord(1);
  for (std::int32_t r = 1; r <= table.countRecords(); ++r) {
    table.readPage(r, row.data());
    byRecord.push_back(NameOf(row));
    if (row[0] != '*') ++names[NameOf(row)];
  }
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  for (const char* tag : {"NOM_IND", "NOMINDEX"}) {
    const std::vector<std::int32_t> order = Walk(table, tag);
    EXPECT_EQ(std::set<std::int32_t>(order.begin(), order.end()).size(), order.size()) << tag;
    EXPECT_EQ(order.size(), static_cast<std::size_t>(table.countRecords())) << tag;
    for (std::size_t i = 1; i < order.size(); ++i) {
      EXPECT_LE(byRecord[static_cast<std::size_t>(order[i - 1])],
                byRecord[static_cast<std::size_t>(order[i])])
          << tag;
    }
  }
  return names;
}

TEST_F(DeferredAppend, AKillAtAnyWriteHealsToEveryCountedRowOnce) {
  int writes = 0;
  ASSERT_FALSE(RunChild(0, writes));
  {
    IndexedDbfFile whole;
    Open(whole, path_, pmSharedOpen);
    EXPECT_EQ(whole.countRecords(), kRowsBefore + kRowsAdded);
    EXPECT_EQ(ProductionFile(whole).changesInFlight(), 0u);
    EXPECT_EQ(ExpectEveryRowOnceInNameOrder(whole).size(),
              static_cast<std::size_t>(kRowsBefore + kRowsAdded));
  }
  // The mark, several writes of rows with their counts, the trees of both tags, their headers.
  ASSERT_GT(writes, kRowsAdded / kRowsPerWrite + 4);
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
    int made = 0;
    ASSERT_TRUE(RunChild(k, made));
    const std::uint32_t counted = HeaderCount(path_);
    IndexedDbfFile next;
    Open(next, path_, pmSharedOpen);
    const std::map<std::string, int> names = ExpectEveryRowOnceInNameOrder(next);
    EXPECT_EQ(ProductionFile(next).changesInFlight(), 0u);
    // Every row the dead writer had counted is there, and the rows before the run.
    for (std::uint32_t i = 0; i < counted && i < kRowsBefore + kRowsAdded; ++i)
      EXPECT_EQ(names.count(NameAt(static_cast<int>(i))), 1u) << NameAt(static_cast<int>(i));
    for (const auto& [name, count] : names) EXPECT_EQ(name.rfind("N", 0), 0u) << name;
  }
}

// A disk that fills in the middle of the run: every row that still fits is kept, in the table
// and in both tags, and the rows after it are not.
TEST_F(DeferredAppend, AFullDiskKeepsEveryRowThatFits) {
  const std::int64_t header = GetLe16(table_.data() + 8);
  const std::int64_t size = GetLe16(table_.data() + 10);
  // Room for the rows before the run, two writes of it, two rows of a third and part of one.
  const int fitting = kRowsBefore + 2 * kRowsPerWrite + 2;
  const std::int64_t capacity = header + size * fitting + size / 2;
  IndexedDbfFile table;
  // The table's file fills up; its index has room.
  table.setEnv(EnvWithOpener([&](const std::string& name, FileOpenMode mode, bool create) {
    std::unique_ptr<File> file = Env::System()->openFile(name, mode, create);
    if (name != path_) return file;
    return std::unique_ptr<File>(std::make_unique<FullDiskFile>(std::move(file), capacity));
  }));
  Open(table, path_, pmExclusiveOpen);
  table.setDeferredWriteBytes(static_cast<std::size_t>(table.recordSize()) * kRowsPerWrite);
  table.beginDeferredAppend();
  int appended = 0;
  const std::string error = ErrorOf([&] {
    for (int i = kRowsBefore; i < kRowsBefore + kRowsAdded; ++i, ++appended)
      Append(table, NameAt(i));
  });
  EXPECT_EQ(error, std::string(kWriteErrorDiskFull));
  // The append that made the third write is the write's last row.
  EXPECT_EQ(appended, 3 * kRowsPerWrite - 1);
  EXPECT_EQ(table.deferredRowsLost(), kRowsPerWrite - 2);
  table.endDeferredAppend();
  EXPECT_EQ(table.countRecords(), fitting);
  const std::map<std::string, int> names = ExpectEveryRowOnceInNameOrder(table);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(fitting));
  EXPECT_EQ(names.count(NameAt(fitting - 1)), 1u);
  EXPECT_EQ(names.count(NameAt(fitting)), 0u);
  table.closeTable();
  EXPECT_EQ(HeaderCount(path_), static_cast<std::uint32_t>(fitting));
  EXPECT_EQ(static_cast<std::int64_t>(ReadAll(path_).size()), header + size * fitting + 1);
}

// A table that other processes may hold is refused the run: its rows would go in without keys
// under their eyes.
TEST_F(DeferredAppend, ASharedTableIsRefused) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  EXPECT_EQ(ErrorOf([&] { table.beginDeferredAppend(); }),
            "Exclusive access is required for this operation.");
  EXPECT_FALSE(table.inDeferredAppend());
  Append(table, NameAt(kRowsBefore));
  EXPECT_EQ(ExpectEveryRowOnceInNameOrder(table).size(),
            static_cast<std::size_t>(kRowsBefore + 1));
}

// Building the tags of a table bigger than the keys sorted in memory at once goes through sorted
// runs merged from a file beside the index: the index is byte for byte the one built in memory,
// for tags of every kind (equal keys in record order, unique, descending), and the runs' file
// goes when the build ends.
TEST_F(DeferredAppend, ATagBuiltFromRunsIsTheOneBuiltInMemory) {
  {
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    // Each name three times, so that equal keys fall in different runs.
    for (int i = 0; i < 3 * kRowsBefore; ++i) Append(table, NameAt(i % kRowsBefore));
    TagOptions unique = ExpressionOption();
    unique.uniqueness = Uniqueness::umUnique;
    table.attachIndex("UNIQUE", "NOM", false, unique);
    TagOptions down = ExpressionOption();
    down.descending = true;
    table.attachIndex("DOWN", "SUBSTR(NOM,1,3)", false, down);
    table.closeTable();
  }
  const Bytes rows = ReadAll(path_);
  auto rebuilt = [&](std::size_t runKeys) {
    WriteAll(path_, rows);
    const std::size_t before = TagTree::buildRunKeys();
    TagTree::setBuildRunKeys(runKeys);
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    ReindexTable(table);
    EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
    EXPECT_EQ(Walk(table, "UNIQUE").size(), static_cast<std::size_t>(kRowsBefore));
    table.closeTable();
    TagTree::setBuildRunKeys(before);
    EXPECT_FALSE(fs::exists(dir_.file("brelvane.mdx.runs")));
    return ReadAll(dir_.file("brelvane.mdx"));
  };
  const Bytes inMemory = rebuilt(1000000);
  for (std::size_t runKeys : {2, 7, 64}) {
    SCOPED_TRACE("runs of " + std::to_string(runKeys) + " keys");
    EXPECT_EQ(rebuilt(runKeys), inMemory);
  }
}

}  // namespace
}  // namespace brelvane
