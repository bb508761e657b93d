// A disk that fills up while rows are appended to an indexed table: the first append that
// finds no room fails with the disk-full error, nothing of it stays, and the table and its tags
// agree with each other before and after reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/failing_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

// Opens every file of the table on a disk with `room` bytes left beyond what each holds now.
struct FullDisk {
  std::int64_t room;
  FileOpener opener() const {
    const std::int64_t left = room;
    return [left](const std::string& path, FileOpenMode mode, bool create) {
      std::unique_ptr<File> inner = Env::System()->openFile(path, mode, create);
      const std::int64_t size = inner->size();
      return std::unique_ptr<File>(std::make_unique<FullDiskFile>(std::move(inner), size + left));
    };
  }
};

struct DiskCase {
  const char* name;
  bool tableFull;  // the table's disk fills (else the index's)
  std::int64_t room;
  PagedFileMode mode;
};

class DiskFullAppend : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFullAppend, TheFirstFailureStopsCleanlyAndTableAndTagsAgree) {
  const DiskCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("brelvane.DBF");
  CreateExamTable(path);
  {
    IndexedDbfFile table;
    Open(table, path, pmExclusiveOpen);
    AttachExamTags(table);
    for (int i = 0; i < 30; ++i) Append(table, "PREMIER" + std::to_string(i));
  }

  const FullDisk disk{c.room};
  int stored = 0;
  std::string error;
  {
    IndexedDbfFile table;
    if (c.tableFull) table.setEnv(EnvWithOpener(disk.opener()));
    if (!c.tableFull) OpenIndexFilesThrough(table, disk.opener());
    Open(table, path, c.mode);
    ASSERT_NE(table.productionIndex(), nullptr);
    // Names in an order that splits blocks all over both trees.
    for (int i = 0; i < 5000 && error.empty(); ++i) {
      Bytes row = Row(table, "NOM" + std::to_string((i * 7919) % 5000));
      try {
        table.appendRecord(row);
        ++stored;
      } catch (const DbfWriteError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error, kWriteErrorDiskFull);
    EXPECT_FALSE(table.writeError());
    EXPECT_EQ(table.countRecords(), 30 + stored);
    // An exclusive table writes its header at close.
    if (c.mode == pmSharedOpen) {
      EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
    }
  }
  ASSERT_GT(stored, 0);
  // Not a byte of the refused row is left for a reader to take for one.
  EXPECT_EQ(fs::file_size(path), 289u + 570u * static_cast<std::uintmax_t>(30 + stored));
  // What another program finds on a disk with room again.
  IndexedDbfFile reopened;
  Open(reopened, path, pmReadOnly);
  EXPECT_EQ(reopened.countRecords(), 30 + stored);
  EXPECT_EQ(CheckTableIndexes(reopened), std::vector<std::string>{});
  EXPECT_EQ(Walk(reopened, "NOM_IND").size(), static_cast<std::size_t>(30 + stored));
}

// A shared exam table of 30 rows whose index file fails its `failingWrite`th write (0: none);
// one batch of 60 appends. The number of index writes when the batch ended, and the error
// the end raised.
struct BatchRun {
  int writesBefore = 0;  // when the batch's end began
  int writesAfter = 0;
  std::string error;
};

BatchRun RunBatch(const std::string& path, int failingWrite, WriteFault fault) {
  CreateExamTable(path);
  {
    IndexedDbfFile table;
    Open(table, path, pmSharedOpen);
    AttachExamTags(table);
    for (int i = 0; i < 30; ++i) Append(table, "PREMIER" + std::to_string(i));
  }
  BatchRun run;
  FailingWriteFile* failing = nullptr;
  IndexedDbfFile table;
  OpenIndexFilesThrough(table, [&](const std::string& name, FileOpenMode mode, bool create) {
    auto wrapped =
        std::make_unique<FailingWriteFile>(Env::System()->openFile(name, mode, create),
                                           failingWrite > 0 ? failingWrite : 1 << 30, fault);
    failing = wrapped.get();
    return std::unique_ptr<File>(std::move(wrapped));
  });
  Open(table, path, pmSharedOpen);
  if (failing == nullptr) return run;
  table.beginAppendBatch();
  // Names in an order that splits blocks all over both trees.
  for (int i = 0; i < 60; ++i) Append(table, "NOM" + std::to_string((i * 7919) % 60));
  run.writesBefore = failing->writes();
  try {
    table.endAppendBatch();
  } catch (const DbfWriteError& e) {
    run.error = e.what();
  }
  run.writesAfter = failing->writes();
  EXPECT_FALSE(table.writeError());
  return run;
}

// A batch writes its keys only at its end. A write that fails there is reported by the end of
// the batch, the rows stay out of the count, and the next writable open builds the tags again
// from the rows: nothing is lost and the table and its tags agree.
TEST(DeferredIndexWrite, AFailureAtTheBatchsEndIsReportedAndTheNextOpenRepairs) {
  TempDir dry;
  const BatchRun whole = RunBatch(dry.file("brelvane.DBF"), 0, WriteFault::wfNothingStored);
  ASSERT_EQ(whole.error, "");
  // The keys went in a few writes, all at the end.
  ASSERT_GE(whole.writesAfter - whole.writesBefore, 3);
  struct Case {
    int nth;  // of the end's writes
    WriteFault fault;
  };
  const int count = whole.writesAfter - whole.writesBefore;
  // The first write is the count of changes in flight, which goes before any block; the
  // second holds the new blocks only; a block rewritten in place and cut short is damage of
  // another kind, which a short write of any single change can leave as well. The last write
  // takes the batch off the count once its rows are counted (below).
  for (const Case c :
       {Case{1, WriteFault::wfShortWrite}, Case{2, WriteFault::wfShortWrite},
        Case{3, WriteFault::wfNothingStored}, Case{count - 1, WriteFault::wfNothingStored}}) {
    SCOPED_TRACE(c.nth);
    TempDir dir;
    const std::string path = dir.file("brelvane.DBF");
    const BatchRun run = RunBatch(path, whole.writesBefore + c.nth, c.fault);
    EXPECT_EQ(run.writesBefore, whole.writesBefore);
    EXPECT_EQ(run.error, kWriteErrorIndexes);
    // The header still counts the rows before the batch; the rows are in the file.
    const Bytes head = ReadAll(path);
    EXPECT_EQ(head[4] | head[5] << 8, 30);
    IndexedDbfFile reopened;
    Open(reopened, path, pmSharedOpen);
    EXPECT_EQ(reopened.countRecords(), 90);
    EXPECT_EQ(CheckTableIndexes(reopened), std::vector<std::string>{});
    EXPECT_EQ(Walk(reopened, "NOM_IND").size(), 90u);
    EXPECT_EQ(Walk(reopened, "NOMINDEX").size(), 90u);
  }
  // The batch went in whole when only its mark stays behind: nothing is reported, and the
  // next open builds the tags again all the same.
  TempDir dir;
  const std::string path = dir.file("brelvane.DBF");
  const BatchRun run = RunBatch(path, whole.writesBefore + count, WriteFault::wfNothingStored);
  EXPECT_EQ(run.error, "");
  const Bytes head = ReadAll(path);
  EXPECT_EQ(head[4] | head[5] << 8, 90);
  IndexedDbfFile reopened;
  Open(reopened, path, pmSharedOpen);
  EXPECT_EQ(reopened.healedIndexes(), std::vector<std::string>{dir.file("brelvane.mdx")});
  EXPECT_EQ(CheckTableIndexes(reopened), std::vector<std::string>{});
  EXPECT_EQ(Walk(reopened, "NOM_IND").size(), 90u);
}

// A disk whose room runs out while exams are renamed (names that move keys all over both
// trees, many splitting blocks), the user trying each refused rename once more as a second
// press of Valider would. A refused rename leaves nothing of itself: every exam stays listed
// once in each tag, under the name its row holds, before and after the table is opened again.
// `lying`: the disk promises room it does not have (as a drive whose quota runs out after it
// said yes), so that a rename fails half way and its undoing may fail too; what it leaves is
// then healed by the next open.
struct RenameCase {
  const char* name;
  std::int64_t room;
  bool lying;
};

class DiskFullRename : public ::testing::TestWithParam<RenameCase> {};

class LyingFullDiskFile : public FullDiskFile {
 public:
  using FullDiskFile::FullDiskFile;
  bool reserve(std::int64_t, std::int64_t) override { return true; }
};

void ExpectEveryRowOnceUnderItsName(DbfFile& table) {
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  for (const char* tag : {"NOM_IND", "NOMINDEX"}) {
    std::vector<std::int32_t> order = Walk(table, tag);
    std::sort(order.begin(), order.end());
    std::vector<std::int32_t> every(static_cast<std::size_t>(table.countRecords()));
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int32_t>(i + 1);
    EXPECT_EQ(order, every) << tag;
  }
}

TEST_P(DiskFullRename, ARefusedRenameLeavesEveryExamListedOnce) {
  const RenameCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("brelvane.DBF");
  CreateExamTable(path);
  {
    IndexedDbfFile table;
    Open(table, path, pmExclusiveOpen);
    AttachExamTags(table);
    for (int i = 0; i < 300; ++i) Append(table, "NOM" + std::to_string((i * 37) % 300));
  }
  const std::int64_t room = c.room;
  const bool lying = c.lying;
  FileOpener opener = [room, lying](const std::string& name, FileOpenMode mode, bool create) {
    std::unique_ptr<File> inner = Env::System()->openFile(name, mode, create);
    const std::int64_t size = inner->size();
    if (lying)
      return std::unique_ptr<File>(
          std::make_unique<LyingFullDiskFile>(std::move(inner), size + room));
    return std::unique_ptr<File>(std::make_unique<FullDiskFile>(std::move(inner), size + room));
  };
  int refused = 0;
  {
    IndexedDbfFile table;
    OpenIndexFilesThrough(table, opener);
    Open(table, path, pmSharedOpen);
    for (int i = 0; i < 400; ++i) {
      const std::int32_t recNo = 1 + (i * 7919) % 300;
      const std::string name = "RENOMME" + std::to_string((i * 104729) % 5000);
      for (int attempt = 0; attempt < 2; ++attempt) {
        Bytes row(static_cast<std::size_t>(table.recordSize()));
        try {
          table.lockRecordForEdit(recNo, row);
          std::fill(row.begin() + 1, row.begin() + 101, ' ');
          std::copy(name.begin(), name.end(), row.begin() + 1);
          table.writeEditedRecord(recNo, row);
          break;
        } catch (const DbfWriteError& e) {
          ++refused;
          table.unlockRecord(recNo);
          if (!lying) {
            EXPECT_EQ(std::string(e.what()), kWriteErrorDiskFull);
          }
        }
      }
    }
    EXPECT_FALSE(table.writeError());
    // An honest disk refuses a rename before any key moves: the tags are sound at once.
    if (!lying) ExpectEveryRowOnceUnderItsName(table);
  }
  EXPECT_GT(refused, 0);
  IndexedDbfFile next;
  Open(next, path, pmSharedOpen);
  EXPECT_EQ(next.countRecords(), 300);
  ExpectEveryRowOnceUnderItsName(next);
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFullRename,
                         ::testing::Values(RenameCase{"Honest", 60 * 1024, false},
                                           RenameCase{"Lying", 60 * 1024, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskFullAppend,
    ::testing::Values(DiskCase{"IndexSharedLittleRoom", false, 40 * 1024, pmSharedOpen},
                      DiskCase{"IndexSharedMoreRoom", false, 300 * 1024, pmSharedOpen},
                      DiskCase{"IndexExclusive", false, 100 * 1024, pmExclusiveOpen},
                      DiskCase{"TableShared", true, 50 * 570 + 300, pmSharedOpen},
                      DiskCase{"TableExclusive", true, 50 * 570 + 300, pmExclusiveOpen}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelvane
