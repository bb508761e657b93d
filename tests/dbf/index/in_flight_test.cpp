// Writers stopped in the middle of a row change, on a real file: the mark of changes in flight
// that they leave makes the next open build the tags again from the rows, unless another
// writer still has a change in flight. A rename of a row whose key is stale leaves the row
// once in each tag. While the production index is kept closed (another program rewrote its
// language driver), no row goes in or changes without its keys.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>
#include <string>

#include "dbf/codec/messages.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/failing_file.h"
#include "support/error_of.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

std::string NameAt(int i) {
  return std::string("NOM") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10);
}

// The writes of a process's index files, counted together; the `killAt`th kills the process
// before it stores anything (0: none does).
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

 private:
  Writes& writes_;
};

void OpenKillable(IndexedDbfFile& table, const std::string& path, Writes& writes) {
  OpenIndexFilesThrough(table, [&writes](const std::string& name, FileOpenMode mode, bool create) {
    return std::unique_ptr<File>(
        std::make_unique<KillingFile>(Env::System()->openFile(name, mode, create), writes));
  });
  Open(table, path, pmSharedOpen);
}

enum class Edit { edRename, edDelete };

struct KillCase {
  const char* name;
  Edit edit;
};

// A shared exam table of 30 rows, and one edit of row 3 made by a child process.
class EditorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    AttachExamTags(table);
    // Enough rows for a rename to row 3 of a name sorting last to leave one leaf for another.
    for (int i = 0; i < 30; ++i) Append(table, NameAt(i));
    table.closeTable();
    table_ = ReadAll(path_);
    index_ = ReadAll(dir_.file("brelvane.mdx"));
  }

  // The edit in a child process whose `killAt`th index write kills it; the index writes the
  // edit made (when it was not killed). True when the child was killed.
  bool RunChild(int killAt, int& writes) {
    WriteAll(path_, table_);
    WriteAll(dir_.file("brelvane.mdx"), index_);
    const std::string path = path_;
    const Edit edit = edit_;
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
    const pid_t child = Spawn([&] {
      ::close(pipefd[0]);
      Writes counted;
      IndexedDbfFile table;
      OpenKillable(table, path, counted);
      const int before = counted.count;
      counted.killAt = killAt > 0 ? before + killAt : 0;
      if (edit == Edit::edRename) {
        Rename(table, 3, "ZNOUVEAU");
      } else {
        Delete(table, 3);
      }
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
  Edit edit_ = Edit::edRename;
};

class KilledEditor : public EditorTable, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    EditorTable::SetUp();
    edit_ = GetParam().edit;
  }
};

// Every row once in each tag, in name order, and the tags' keys those of the rows.
void ExpectEveryExamOnce(DbfFile& table) {
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  for (const char* tag : {"NOM_IND", "NOMINDEX"}) {
    const std::vector<std::int32_t> order = Walk(table, tag);
    EXPECT_EQ(std::set<std::int32_t>(order.begin(), order.end()).size(), order.size()) << tag;
    EXPECT_EQ(order.size(), static_cast<std::size_t>(table.countRecords())) << tag;
  }
}

TEST_P(KilledEditor, TheNextOpenFindsEveryExamOnceInNameOrder) {
  int writes = 0;
  ASSERT_FALSE(RunChild(0, writes));
  if (edit_ == Edit::edDelete) {
    // The exam tags keep a deleted row's key: a deletion writes nothing to the index (not even
    // the mark), so a kill cannot leave it out of step.
    EXPECT_EQ(writes, 0);
    IndexedDbfFile next;
    Open(next, path_, pmSharedOpen);
    ExpectEveryExamOnce(next);
    return;
  }
  // The mark going in and going again, and the key moves between them.
  ASSERT_GT(writes, 2);
  int healed = 0;
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed at index write " + std::to_string(k) + " of " + std::to_string(writes));
    int made = 0;
    ASSERT_TRUE(RunChild(k, made));
    IndexedDbfFile next;
    Open(next, path_, pmSharedOpen);
    healed += !next.healedIndexes().empty();
    ExpectEveryExamOnce(next);
    EXPECT_EQ(ProductionFile(next).changesInFlight(), 0u);
  }
  // Killed before its mark reached the file the change left nothing to heal; every later kill
  // left the mark, down to the one that stopped the write that takes it off.
  EXPECT_EQ(healed, writes - 1);
}

INSTANTIATE_TEST_SUITE_P(Edits, KilledEditor,
                         ::testing::Values(KillCase{"Rename", Edit::edRename},
                                           KillCase{"Delete", Edit::edDelete}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change still in flight in another open is not a dead writer's: the open leaves the tags
// alone while it lasts, and the count the dead writer left is healed once it has ended.
TEST_F(EditorTable, NoHealWhileAnotherWriterIsInFlight) {
  WriteAll(path_, table_);
  WriteAll(dir_.file("brelvane.mdx"), index_);
  IndexedDbfFile live;
  Open(live, path_, pmSharedOpen);
  ProductionFile(live).beginChange();
  {
    // Killed just after its mark went in, as its first key moves.
    const std::string path = path_;
    const pid_t child = Spawn([&] {
      Writes counted;
      IndexedDbfFile table;
      OpenKillable(table, path, counted);
      counted.killAt = counted.count + 2;
      Rename(table, 3, "ZNOUVEAU");
      return 0;
    });
    ASSERT_NE(Wait(child), 0);
  }
  EXPECT_EQ(ProductionFile(live).changesInFlight(), 2u);
  {
    IndexedDbfFile other;
    Open(other, path_, pmSharedOpen);
    EXPECT_EQ(other.healedIndexes(), std::vector<std::string>{});
    EXPECT_EQ(ProductionFile(other).changesInFlight(), 2u);
  }
  ProductionFile(live).endChange(true);
  EXPECT_EQ(ProductionFile(live).changesInFlight(), 1u);
  live.closeTable();
  IndexedDbfFile next;
  Open(next, path_, pmSharedOpen);
  EXPECT_EQ(next.healedIndexes(), std::vector<std::string>{dir_.file("brelvane.mdx")});
  ExpectEveryExamOnce(next);
}

// Several writers at once count and uncount their changes without losing any: once they are
// done the count is 0, nothing was healed (no change was taken for a dead writer's) and the
// tags are sound.
TEST_F(EditorTable, EditorsAtOnceLeaveNoCountBehind) {
  WriteAll(path_, table_);
  WriteAll(dir_.file("brelvane.mdx"), index_);
  const std::string path = path_;
  std::vector<pid_t> children;
  for (int editor = 0; editor < 3; ++editor) {
    children.push_back(Spawn([&path, editor] {
      IndexedDbfFile table;
      Open(table, path, pmSharedOpen);
      for (int i = 0; i < 60; ++i) {
        const std::int32_t recNo = 1 + (i * 7 + editor * 11) % 30;
        try {
          Rename(table, recNo, "E" + std::to_string(editor) + "-" + std::to_string(i));
        } catch (const DbfError&) {
          table.unlockRecord(recNo);  // another editor holds the row
        }
      }
      return table.healedIndexes().empty() ? 0 : 4;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  IndexedDbfFile next;
  Open(next, path_, pmSharedOpen);
  EXPECT_EQ(ProductionFile(next).changesInFlight(), 0u);
  EXPECT_EQ(next.healedIndexes(), std::vector<std::string>{});
  ExpectEveryExamOnce(next);
}

// The next writer heals what a dead one left before it moves a key of its own.
TEST_F(EditorTable, TheNextEditorHealsBeforeItsOwnChange) {
  int writes = 0;
  ASSERT_FALSE(RunChild(0, writes));
  IndexedDbfFile editor;
  Open(editor, path_, pmSharedOpen);
  int made = 0;
  ASSERT_TRUE(RunChild(writes / 2 + 1, made));
  // The editor opened before the kill: only its own next change can heal.
  EXPECT_EQ(editor.healedIndexes(), std::vector<std::string>{});
  Rename(editor, 7, "AAPREMIER");
  EXPECT_EQ(editor.healedIndexes(), std::vector<std::string>{dir_.file("brelvane.mdx")});
  EXPECT_EQ(ProductionFile(editor).changesInFlight(), 0u);
  ExpectEveryExamOnce(editor);
}

// A row whose entry in the tags is under another key than its name (as a writer killed before
// the mark of changes in flight existed left it): renamed, it is listed once, under its new
// name, in each tag.
TEST_F(EditorTable, RenamingARowWithAStaleKeyLeavesOneEntry) {
  WriteAll(path_, table_);
  WriteAll(dir_.file("brelvane.mdx"), index_);
  {
    // The row's name changes behind the index's back.
    IndexedDbfFile table;
    table.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
    Open(table, path_, pmExclusiveOpen);
    Bytes row = Row(table, "NOMSTALE");
    table.writePage(4, row.data());
  }
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_NE(CheckTableIndexes(table), std::vector<std::string>{});
  Rename(table, 4, "ZRENOMME");
  ExpectEveryExamOnce(table);
  const std::vector<std::int32_t> order = Walk(table, "NOM_IND");
  EXPECT_EQ(order.back(), 4);
}

// The dataset (what the desktop opens) tells, once, that its open rebuilt the index; the
// probe lets a program know beforehand that the open will.
TEST_F(EditorTable, TheDatasetTellsThatItsOpenRebuiltTheIndex) {
  int writes = 0;
  ASSERT_FALSE(RunChild(0, writes));
  int made = 0;
  ASSERT_TRUE(RunChild(2, made));
  const std::string mdx = dir_.file("brelvane.mdx");
  EXPECT_TRUE(IndexCountsChangesInFlight(*Env::System(), mdx));
  DbfDataset dbf;
  dbf.setFilePath(dir_.path());
  dbf.setTableName("brelvane.DBF");
  dbf.indexDefs().add("NOMINDEX", "NOM", ixExpression);
  dbf.indexDefs().add("NOM_IND", "NOM", ixExpression);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  EXPECT_EQ(dbf.openWarnings(), std::vector<std::string>{IndexHealedNotice(mdx)});
  EXPECT_NE(IndexHealedNotice(mdx).find("reconstruit à partir de la table"), std::string::npos);
  EXPECT_FALSE(IndexCountsChangesInFlight(*Env::System(), mdx));
  ExpectEveryExamOnce(*dbf.dbfFile());
  dbf.close();
}

// --- the production index kept closed ---

class ClosedIndex : public EditorTable {
 protected:
  void SetUp() override {
    EditorTable::SetUp();
    // Another program's driver in the index header: our open keeps the index closed.
    index_[31] = 0x57;
    WriteAll(path_, table_);
    WriteAll(dir_.file("brelvane.mdx"), index_);
  }
};

TEST_F(ClosedIndex, AWriterAloneRebuildsTheIndexFirst) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_TRUE(table.productionIndexKeptClosed());
  Append(table, "AANOUVEAU");
  EXPECT_FALSE(table.productionIndexKeptClosed());
  EXPECT_EQ(table.healedIndexes(), std::vector<std::string>{dir_.file("brelvane.mdx")});
  Rename(table, 5, "ZZRENOMME");
  ExpectEveryExamOnce(table);
  const std::vector<std::int32_t> order = Walk(table, "NOM_IND");
  EXPECT_EQ(order.front(), 31);
  EXPECT_EQ(order.back(), 5);
  EXPECT_EQ(ReadAll(dir_.file("brelvane.mdx"))[31], 0x0E);
}

TEST_F(ClosedIndex, AWriterBesideAnotherIsRefusedAndWritesNothing) {
  IndexedDbfFile other;
  Open(other, path_, pmSharedOpen);
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  const Bytes opened = ReadAll(path_);
  const std::string expected = IndexKeptClosedMessage(dir_.file("brelvane.mdx"), 0x57, 0x0E);
  EXPECT_EQ(testing::ErrorOf([&] { Append(table, "AANOUVEAU"); }), expected);
  EXPECT_EQ(testing::ErrorOf([&] { Rename(table, 5, "ZZRENOMME"); }), expected);
  EXPECT_EQ(testing::ErrorOf([&] {
              table.beginAppendBatch();
              table.endAppendBatch();
            }),
            expected);
  EXPECT_EQ(table.countRecords(), 30);
  EXPECT_EQ(ReadAll(path_), opened);
  // Nothing was written: the row renamed is still as it was, and the next writer alone
  // rebuilds the index.
  other.closeTable();
  Rename(table, 5, "ZZRENOMME");
  ExpectEveryExamOnce(table);
}

}  // namespace
}  // namespace brelvane
