// The index check and the reindex: a sound table passes (deleted rows and duplicate names
// included, in tags of every uniqueness mode), each kind of damage is reported in its own
// words without anything being changed, and the reindex mends all of them; the reindex needs
// the table to itself.
#include <gtest/gtest.h>

#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

// The exam tags' blocks: NOMINDEX's root at page 6, NOM_IND's at page 10; entries of 104
// bytes after the 8-byte block header, the record number first.
constexpr std::size_t kNomIndRoot = 10 * 512;
constexpr std::size_t kEntry = 104;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class IndexCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    AttachExamTags(table);
    for (const char* name : {"A", "B", "C", "D", "E"}) Append(table, name);
  }
  std::string mdx() const { return dir_.file("brelvane.mdx"); }

  // What the check finds on a read-only open, which must leave both files as they were.
  std::vector<std::string> Check() {
    const Bytes tableBefore = ReadAll(path_);
    const Bytes indexBefore = ReadAll(mdx());
    std::vector<std::string> problems;
    {
      IndexedDbfFile table;
      Open(table, path_, pmReadOnly);
      problems = CheckTableIndexes(table);
    }
    EXPECT_EQ(ReadAll(path_), tableBefore);
    EXPECT_EQ(ReadAll(mdx()), indexBefore);
    return problems;
  }

  TempDir dir_;
  std::string path_;
};

// Changes one tag only, through the tree operations, leaving the rows alone.
void OnOneTag(DbfFile& table, const std::string& tag,
              const std::function<void(IndexFile&, DbfFile&)>& change) {
  IndexFile& file = ProductionFile(table);
  file.selectTag(tag);
  file.setMaintainCurrentTagOnly(true);
  change(file, table);
  file.setMaintainCurrentTagOnly(false);
}

Bytes RowOf(DbfFile& table, std::int32_t recNo) {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.readPage(recNo, row.data());
  return row;
}

TEST_F(IndexCheckTest, ASoundTablePasses) {
  EXPECT_EQ(Check(), std::vector<std::string>{});
  {
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    TagOptions primary, unique;
    primary.uniqueness = Uniqueness::umDistinct;
    unique.uniqueness = Uniqueness::umUnique;
    table.attachIndex("DISTINCT", "NOM", false, primary);
    table.attachIndex("UNIQUE", "SEXE", false, unique);  // every row's SEXE is blank
    Delete(table, 2);  // leaves the distinct tag, stays in the others
    Append(table, "B");
    Append(table, "F", "twin");
    Rename(table, 6, "AA");
  }
  EXPECT_EQ(Check(), std::vector<std::string>{});
}

TEST_F(IndexCheckTest, EachDamageIsReportedAndTheReindexMendsIt) {
  struct Case {
    const char* what;
    std::function<void(DbfFile&)> damage;  // on an exclusive open of the table
    std::function<void()> damageFiles;     // or on the files themselves
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"missing key",
       [](DbfFile& table) {
         OnOneTag(table, "NOM_IND",
                  [](IndexFile& f, DbfFile& t) { f.deleteKey(3, RowOf(t, 3).data()); });
       },
       nullptr,
       {"Tag NOM_IND: record 3 is missing."}},
      {"wrong key",
       [](DbfFile& table) {
         OnOneTag(table, "NOMINDEX", [](IndexFile& f, DbfFile& t) {
           f.updateKey(2, RowOf(t, 2).data(), Row(t, "ZZ").data());
         });
       },
       nullptr,
       {"Tag NOMINDEX: the key of record 2 differs from its row."}},
      {"two entries",
       [](DbfFile& table) {
         OnOneTag(table, "NOMINDEX",
                  [](IndexFile& f, DbfFile& t) { f.insertKey(4, RowOf(t, 4).data()); });
       },
       nullptr,
       {"Tag NOMINDEX: record 4 has 2 entries."}},
      // Told in the order of the entries, not of the records.
      {"wrong keys, first and last in the order",
       [](DbfFile& table) {
         OnOneTag(table, "NOM_IND", [](IndexFile& f, DbfFile& t) {
           f.updateKey(2, RowOf(t, 2).data(), Row(t, "ZZ").data());
           f.updateKey(5, RowOf(t, 5).data(), Row(t, "0A").data());
         });
       },
       nullptr,
       {"Tag NOM_IND: the key of record 5 differs from its row.",
        "Tag NOM_IND: the key of record 2 differs from its row."}},
      {"a second entry with another key",
       [](DbfFile& table) {
         OnOneTag(table, "NOMINDEX",
                  [](IndexFile& f, DbfFile& t) { f.insertKey(4, Row(t, "ZZ").data()); });
       },
       nullptr,
       {"Tag NOMINDEX: the key of record 4 differs from its row.",
        "Tag NOMINDEX: record 4 has 2 entries."}},
      {"wrong order",
       nullptr,
       [this] {
         Bytes index = ReadAll(mdx());
         std::swap_ranges(index.begin() + kNomIndRoot + 8, index.begin() + kNomIndRoot + 8 + kEntry,
                          index.begin() + kNomIndRoot + 8 + kEntry);
         WriteAll(mdx(), index);
       },
       {"Tag NOM_IND: entry 2 (record 1) is out of order."}},
      {"record beyond the table",
       nullptr,
       [this] {
         Bytes index = ReadAll(mdx());
         index[kNomIndRoot + 8 + 4 * kEntry] = 77;  // E's entry, record 5
         WriteAll(mdx(), index);
       },
       {"Tag NOM_IND: entry 5 names record 77, which the table does not hold.",
        "Tag NOM_IND: record 5 is missing."}},
      {"two tags on one tree",
       nullptr,
       [this] {
         Bytes index = ReadAll(mdx());
         const std::uint32_t nomIndHeader = GetLe32(index.data() + 544 + 32);
         PutLe32(index.data() + nomIndHeader * 512, 6);  // NOMINDEX's root
         WriteAll(mdx(), index);
       },
       {"Tag NOM_IND: the tag header names block 6, which another tag's tree holds."}},
      {"header count",
       nullptr,
       [this] {
         Bytes table = ReadAll(path_);
         table[4] = 9;
         WriteAll(path_, table);
       },
       {"The header counts 9 records; the file holds 5."}},
  };
  const Bytes soundTable = ReadAll(path_);
  const Bytes soundIndex = ReadAll(mdx());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, soundTable);
    WriteAll(mdx(), soundIndex);
    if (c.damage) {
      IndexedDbfFile table;
      Open(table, path_, pmExclusiveOpen);
      c.damage(table);
    }
    if (c.damageFiles) c.damageFiles();
    EXPECT_EQ(Check(), c.problems);

    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);  // a writable open puts the header count right
    ReindexTable(table);
    EXPECT_TRUE(table.needsLocks());
    EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
    EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  }
}

// A table held open while another process adds rows is checked as the files are now: the
// trees have grown new roots since the open, and the check must not walk the old ones.
TEST_F(IndexCheckTest, AnOpenTableIsCheckedAsAnotherProcessLeftIt) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  const pid_t other = Spawn([&] {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    for (int i = 0; i < 40; ++i) Append(mine, "N" + std::to_string(100 + i));
    return 0;
  });
  ASSERT_EQ(Wait(other), 0);
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

// Within an append batch the blocks it changed are still in memory only: the check sees the
// trees as the batch holds them, new roots and split leaves included.
TEST_F(IndexCheckTest, ATableIsCheckedAsAnAppendBatchHoldsIt) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  const Bytes before = ReadAll(mdx());
  table.beginAppendBatch();
  for (int i = 0; i < 40; ++i) Append(table, "N" + std::to_string(100 + i));
  EXPECT_EQ(ReadAll(mdx()), before);
  // The count is the batch's end's to write.
  EXPECT_EQ(CheckTableIndexes(table),
            std::vector<std::string>{"The header counts 5 records; the file holds 45."});
  EXPECT_EQ(Walk(table, "NOM_IND").size(), 45u);
  table.endAppendBatch();
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

TEST_F(IndexCheckTest, TheReindexNeedsTheTableToItself) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  IndexedDbfFile other;
  Open(other, path_, pmSharedOpen);
  const Bytes before = ReadAll(mdx());
  EXPECT_EQ(ErrorOf([&] { ReindexTable(table); }),
            "Exclusive access is required for this operation.");
  EXPECT_EQ(ReadAll(mdx()), before);
  EXPECT_TRUE(table.needsLocks());

  fs::remove(mdx());
  IndexedDbfFile bare;
  Open(bare, path_, pmReadOnly);
  EXPECT_EQ(ErrorOf([&] { ReindexTable(bare); }), "The table has no production index.");
}

}  // namespace
}  // namespace brelvane
