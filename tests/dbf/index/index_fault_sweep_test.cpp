// Each write that a change of the exam tags makes is made to fail in turn: the append that
// splits a leaf, the one that grows a new root, each inside and outside an append batch, a
// rename whose new key splits a leaf, and the build of a tag from the rows, alone or with all
// the others. Whatever write fails, the rows the
// table held are all there afterwards, whole; a batch's failure leaves tags that agree with the
// rows once the next writer has repaired them; a failure outside a batch is reported and the
// reindex mends what it left.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/failing_file.h"
#include "platform/os/file.h"
#include "support/error_of.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

enum class Change {
  cgSplit,    // an append into a full leaf below the root
  cgRename,   // a row renamed to sort last: its key leaves one leaf for a full one
  cgNewRoot,  // an append into a full root leaf
  cgBuild,    // a new tag built from the rows
  cgReindex,  // every tag built again from the rows
};

struct SweepCase {
  const char* name;
  Change change;
  PagedFileMode mode;
  bool batch;  // the append goes in an append batch, whose blocks are written at its end
  WriteFault fault;
};

// Names in ascending order: the tenth splits the root leaf five and five, the next four fill
// the right leaf, and a fifteenth sorting last splits it below the root.
std::string NameAt(int i) {
  return std::string("NOM") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10);
}

// The writes of every file an index opens, counted together (an exclusive period opens its
// file again): the `failAt`th fails as `fault` says.
struct WriteCount {
  int writes = 0;
  int failAt = 0;
  WriteFault fault = WriteFault::wfNothingStored;
  bool failedMark = false;  // the failing write was one of the count of changes in flight
};

class CountedFile : public ForwardingFile {
 public:
  CountedFile(std::unique_ptr<File> inner, WriteCount& count)
      : ForwardingFile(std::move(inner)), count_(count) {}
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override {
    if (++count_.writes != count_.failAt) return inner_->writeAt(buffer, size, offset);
    count_.failedMark = offset == MdxHeaderLayout::kChangesInFlight && size == 4;
    if (count_.fault == WriteFault::wfNothingStored) return 0;
    return inner_->writeAt(buffer, size / 2, offset);
  }

 private:
  WriteCount& count_;
};

class IndexFaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    const Change change = GetParam().change;
    rows_ = change == Change::cgSplit || change == Change::cgRename ? 14
            : change == Change::cgNewRoot                           ? 9
                                                                    : 30;
    {
      IndexedDbfFile table;
      Open(table, path_, pmExclusiveOpen);
      AttachExamTags(table);
      for (int i = 0; i < rows_; ++i) Append(table, NameAt(i));
    }
    table_ = ReadAll(path_);
    index_ = ReadAll(dir_.file("brelvane.mdx"));
  }

  // Opens the table as the files were after SetUp, its index failing its `failAt`th write
  // (counted from the open on), and makes the change. The error it raised, if any; the
  // index writes the change made land in `writes`.
  std::optional<std::string> Run(int failAt, int& writes, bool* failedMark = nullptr) {
    const SweepCase& c = GetParam();
    WriteAll(path_, table_);
    WriteAll(dir_.file("brelvane.mdx"), index_);
    WriteCount count{0, failAt, c.fault};
    IndexedDbfFile table;
    OpenCounted(table, count);
    const int before = count.writes;
    std::optional<std::string> error;
    try {
      if (c.change == Change::cgBuild) {
        table.attachIndex("NOMTROIS", "NOM", false, ExpressionOption());
      } else if (c.change == Change::cgReindex) {
        ReindexTable(table);
      } else if (c.change == Change::cgRename) {
        Rename(table, 1, NameAt(rows_));
      } else {
        if (c.batch) table.beginAppendBatch();
        Append(table, NameAt(rows_));
        if (c.batch) table.endAppendBatch();
      }
      // An exclusive table writes what it holds at close.
      table.closeTable();
    } catch (const DbfError& e) {
      error = e.what();
    }
    writes = count.writes - before;
    if (failedMark != nullptr) *failedMark = count.failedMark;
    return error;
  }

  // Opens the table as the case says, its index files writing through `count`.
  void OpenCounted(IndexedDbfFile& table, WriteCount& count) {
    OpenIndexFilesThrough(table, [&](const std::string& name, FileOpenMode mode, bool create) {
      return std::unique_ptr<File>(
          std::make_unique<CountedFile>(Env::System()->openFile(name, mode, create), count));
    });
    Open(table, path_, GetParam().mode);
  }

  // NOM_IND's root as the files hold it: inner or not, and its entry count.
  std::pair<bool, int> RootOfNomInd() {
    IndexedDbfFile table;
    Open(table, path_, pmReadOnly);
    IndexFile& file = ProductionFile(table);
    file.selectTag("NOM_IND");
    TagTree& tree = *file.selected();
    tree.refresh();
    return {tree.root()->inner(), tree.root()->entryCount()};
  }

  TempDir dir_;
  std::string path_;
  int rows_ = 0;
  Bytes table_;
  Bytes index_;
};

// The rows the table holds, whole and in order, with the appended one when it went in (and
// the first one under its new name when a rename went in).
void ExpectRows(DbfFile& table, int rows) {
  ASSERT_TRUE(table.countRecords() == rows || table.countRecords() == rows + 1)
      << table.countRecords();
  for (int i = 0; i < table.countRecords(); ++i) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    ASSERT_EQ(table.readPage(i + 1, row.data()), table.recordSize());
    if (i == 0 && NameOf(row) == NameAt(rows)) continue;
    EXPECT_EQ(NameOf(row), NameAt(i)) << "record " << i + 1;
    EXPECT_EQ(row[0], ' ') << "record " << i + 1;
  }
  EXPECT_EQ(CheckTableRows(table), std::vector<std::string>{});
}

void ExpectSoundTags(DbfFile& table) {
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  EXPECT_EQ(Walk(table, "NOM_IND").size(), static_cast<std::size_t>(table.countRecords()));
}

TEST_P(IndexFaultSweep, EveryFailedWriteLeavesTheRowsAndTagsThatCanBeMended) {
  const SweepCase& c = GetParam();
  const std::pair<bool, int> root = RootOfNomInd();
  int writes = 0;
  ASSERT_EQ(Run(1 << 30, writes), std::nullopt);
  ASSERT_GT(writes, 0);
  // The change is the one the case names.
  if (c.change == Change::cgNewRoot) {
    EXPECT_EQ(root, std::make_pair(false, 9));
    EXPECT_EQ(RootOfNomInd(), std::make_pair(true, 1));
  } else if (c.change == Change::cgSplit || c.change == Change::cgRename) {
    EXPECT_EQ(root, std::make_pair(true, 1));
    EXPECT_EQ(RootOfNomInd(), std::make_pair(true, 2));
  }
  int refused = 0;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n) + " of " + std::to_string(writes));
    int made = 0;
    bool failedMark = false;
    const std::optional<std::string> error = Run(n, made, &failedMark);
    if (error) ++refused;
    if (failedMark && n == writes && c.mode == pmSharedOpen) {
      // The change's last write takes it off the count of changes in flight: the row and its
      // keys are in already, so the change stands, and the count left behind makes the next
      // open build the tags again.
      EXPECT_EQ(error, std::nullopt);
      IndexedDbfFile next;
      Open(next, path_, pmSharedOpen);
      // (Half of the count that a short write stored may read as 0 already.)
      if (c.fault == WriteFault::wfNothingStored) {
        EXPECT_EQ(next.healedIndexes(), std::vector<std::string>{dir_.file("brelvane.mdx")});
      }
      EXPECT_EQ(ProductionFile(next).changesInFlight(), 0u);
      ExpectSoundTags(next);
      continue;
    }
    // A shared table writes each change as it is made, an exclusive one what it held at
    // close: either way the failure is reported.
    EXPECT_TRUE(error.has_value());
    // A write that stored nothing is reported as the failed write it is, not as damage the
    // rest of the change met.
    if (error && (c.batch || c.fault == WriteFault::wfNothingStored)) {
      EXPECT_EQ(*error, kWriteErrorIndexes);
    }
    // What the next user of the table finds, on a disk that takes every write again.
    if (c.batch) {
      // The rows the batch left uncounted are counted again, the tags built from the rows.
      IndexedDbfFile table;
      Open(table, path_, pmSharedOpen);
      EXPECT_EQ(table.countRecords(), rows_ + 1);
      ASSERT_NO_FATAL_FAILURE(ExpectRows(table, rows_));
      ExpectSoundTags(table);
    }
    // A shared change that stored nothing of a write: the rows it refused leave no key, and
    // no row loses its entry. (A failure of the change's last write, in place in the block
    // that gave up its entries, may leave entries twice, which a walk reports as damage.)
    if (!c.batch && c.mode == pmSharedOpen && c.fault == WriteFault::wfNothingStored) {
      IndexedDbfFile next;
      Open(next, path_, pmReadOnly);
      for (const std::string& problem : CheckTableIndexes(next)) {
        EXPECT_EQ(problem.find("which the table does not hold"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("is missing"), std::string::npos) << problem;
      }
    }
    // What reindex does, whatever the index file holds: the table opened alone, every row
    // kept, the index made anew.
    IndexedDbfFile table;
    table.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
    Open(table, path_, pmExclusiveOpen);
    table.setIndexFileOpener(OpenIndexFile);
    ASSERT_NO_FATAL_FAILURE(ExpectRows(table, rows_));
    fs::remove(dir_.file("brelvane.mdx"));
    AttachExamTags(table);
    ExpectSoundTags(table);
  }
  EXPECT_GT(refused, 0);
}

// An index file that cannot grow: a write that would extend it stores nothing, though the
// room for it was promised (as a drive whose quota runs out after it said yes). Writes in
// place pass.
class UngrowableFile : public ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override {
    if (offset + size > inner_->size()) return 0;
    return inner_->writeAt(buffer, size, offset);
  }
  bool reserve(std::int64_t, std::int64_t) override { return true; }
};

// The same table, one append after the other, each needing a new block that cannot be
// written: the second failure stops the rest of its change as the first did, although the
// index's write error is still set from the first, and the file keeps its sound trees.
using RepeatedFaultSweep = IndexFaultSweep;

TEST_P(RepeatedFaultSweep, ASecondFailedAppendLeavesTheTreesAsTheyWere) {
  WriteAll(path_, table_);
  WriteAll(dir_.file("brelvane.mdx"), index_);
  {
    IndexedDbfFile table;
    OpenIndexFilesThrough(table, [](const std::string& name, FileOpenMode mode, bool create) {
      return std::unique_ptr<File>(
          std::make_unique<UngrowableFile>(Env::System()->openFile(name, mode, create)));
    });
    Open(table, path_, pmSharedOpen);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(testing::ErrorOf([&] { Append(table, NameAt(rows_)); }), kWriteErrorIndexes)
          << "attempt " << attempt;
    }
  }
  IndexedDbfFile next;
  Open(next, path_, pmReadOnly);
  EXPECT_EQ(next.countRecords(), rows_);
  EXPECT_EQ(CheckTableIndexes(next), std::vector<std::string>{});
  EXPECT_EQ(Walk(next, "NOM_IND").size(), static_cast<std::size_t>(rows_));
}

INSTANTIATE_TEST_SUITE_P(Writes, RepeatedFaultSweep,
                         ::testing::Values(SweepCase{"SplitShared", Change::cgSplit, pmSharedOpen,
                                                     false, WriteFault::wfNothingStored},
                                           SweepCase{"NewRootShared", Change::cgNewRoot,
                                                     pmSharedOpen, false,
                                                     WriteFault::wfNothingStored}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Writes, IndexFaultSweep,
    ::testing::Values(
        SweepCase{"SplitShared", Change::cgSplit, pmSharedOpen, false, WriteFault::wfNothingStored},
        SweepCase{"SplitSharedShort", Change::cgSplit, pmSharedOpen, false,
                  WriteFault::wfShortWrite},
        SweepCase{"SplitExclusive", Change::cgSplit, pmExclusiveOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"SplitBatch", Change::cgSplit, pmSharedOpen, true, WriteFault::wfNothingStored},
        SweepCase{"RenameShared", Change::cgRename, pmSharedOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"RenameExclusive", Change::cgRename, pmExclusiveOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"NewRootShared", Change::cgNewRoot, pmSharedOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"NewRootExclusive", Change::cgNewRoot, pmExclusiveOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"NewRootBatch", Change::cgNewRoot, pmSharedOpen, true,
                  WriteFault::wfNothingStored},
        SweepCase{"BuildShared", Change::cgBuild, pmSharedOpen, false, WriteFault::wfNothingStored},
        SweepCase{"BuildExclusive", Change::cgBuild, pmExclusiveOpen, false,
                  WriteFault::wfNothingStored},
        SweepCase{"Reindex", Change::cgReindex, pmExclusiveOpen, false,
                  WriteFault::wfNothingStored}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelvane
