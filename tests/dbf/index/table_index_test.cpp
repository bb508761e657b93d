// Index files plugged into their table: attaching tags (the production index made, a missing
// tag built from the rows, an error undone), the production index opened with the table, the
// tags kept in step by appends, edits and deletions, in the French order of driver 0x0E, and
// several processes appending to one shared table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dbf/codec/collation.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The rows' names as the tag orders them: T11 weights, equal names in record order.
std::vector<std::int32_t> ExpectedOrder(DbfFile& table) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  for (std::int32_t r = 1; r <= table.countRecords(); ++r) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.readPage(r, row.data());
    rows.emplace_back(std::string(row.begin() + 1, row.begin() + 101), r);
  }
  const Collation& t11 = CollationForIndex(0x0E);
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return CompareKeyText(t11, a.first.data(), 100, b.first.data(), 100) < 2;
  });
  std::vector<std::int32_t> order;
  for (const auto& entry : rows) order.push_back(entry.second);
  return order;
}

class TableIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
  }
  std::string mdx() const { return dir_.file("brelvane.mdx"); }

  TempDir dir_;
  std::string path_;
};

TEST_F(TableIndexTest, AttachingTheExamTagsMakesTheProductionIndexAndSetsTheFlag) {
  {
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    Append(table, "MARTIN");
    Append(table, "DUPONT");
    AttachExamTags(table);
    EXPECT_EQ(table.indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
    EXPECT_EQ(table.indexByName("nom_ind"), table.productionIndex());
    // The tags were built from the rows already there.
    EXPECT_EQ(Walk(table, "NOMINDEX"), (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{2, 1}));
  }
  EXPECT_EQ(ReadAll(path_)[28], 1);
  Bytes index = ReadAll(mdx());
  ASSERT_EQ(index.size(), 6144u);  // header, two tag headers, two roots
  EXPECT_EQ(index[28], 2);
  EXPECT_EQ(index[31], 0x0E);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&index[544 + 4])), "NOMINDEX");
  EXPECT_EQ(index[544 + 15], 0x00);  // key format of a tag defined by expression
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&index[576 + 4])), "NOM_IND");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&index[2048 + 24])), "NOM");

  // Opened again, the table opens its production index and attaching finds both tags.
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_NE(table.productionIndex(), nullptr);
  AttachExamTags(table);
  EXPECT_EQ(ReadAll(mdx()).size(), 6144u);
  EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{2, 1}));
}

TEST_F(TableIndexTest, RowChangesKeepBothTagsInFrenchOrder) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  AttachExamTags(table);
  const std::vector<std::string> names = {"martin",  "Émile",  "DUPONT", "dupont", "Zoé",
                                          "ANDRÉ",   "andre",  "Dupont", "MARTIN", "Ève",
                                          "Bernard", "Durand", "Émile",  "Dupond"};
  for (const std::string& name : names) {
    Bytes row = Row(table, "");
    table.setFieldText(*table.findFieldDef("NOM"), row, name);
    table.appendRecord(row);
  }
  // Twelve keys and more: the tags have split into several leaves.
  Rename(table, 5, "AARON");
  Rename(table, 1, "zz");
  Rename(table, 9, "DUPONT");  // among its equals now, after them
  Delete(table, 3);            // a deleted row keeps its key in these tags
  Delete(table, 14);
  const std::vector<std::int32_t> expected = ExpectedOrder(table);
  ASSERT_EQ(expected.size(), names.size());
  EXPECT_EQ(Walk(table, "NOMINDEX"), expected);
  EXPECT_EQ(Walk(table, "NOM_IND"), expected);
  table.closeTable();

  IndexedDbfFile again;
  Open(again, path_, pmReadOnly);
  EXPECT_EQ(Walk(again, "NOM_IND"), expected);
}

TEST_F(TableIndexTest, AMissingTagOrIndexIsBuiltFromTheRows) {
  {
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    for (const char* name : {"C", "A", "B"}) Append(table, name);
    table.attachIndex("NOMINDEX", "NOM", false, ExpressionOption());
  }
  {
    // One tag missing: it is added to the file and built.
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    EXPECT_EQ(table.indexNames(), std::vector<std::string>{"NOMINDEX"});
    AttachExamTags(table);
    EXPECT_EQ(table.indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
    EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{2, 3, 1}));
  }
  // The whole file missing: by default the table opens without it and the flag is cleared,
  // then attaching makes the file again and sets the flag.
  fs::remove(mdx());
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  EXPECT_EQ(table.productionIndex(), nullptr);
  EXPECT_EQ(ReadAll(path_)[28], 0);
  AttachExamTags(table);
  EXPECT_TRUE(fs::exists(mdx()));
  EXPECT_EQ(ReadAll(path_)[28], 1);
  EXPECT_EQ(Walk(table, "NOMINDEX"), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{2, 3, 1}));
}

TEST_F(TableIndexTest, CreateRebuildsAnExistingTag) {
  IndexedDbfFile table;
  Open(table, path_, pmExclusiveOpen);
  for (const char* name : {"B", "A"}) Append(table, name);
  AttachExamTags(table);
  table.attachIndex("NOM_IND", "SEXE", true, ExpressionOption());
  EXPECT_EQ(table.indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
  TagInfo info;
  ASSERT_TRUE(ProductionFile(table).getTagInfo("NOM_IND", info));
  EXPECT_EQ(info.expression, "SEXE");
  EXPECT_EQ(Walk(table, "NOM_IND").size(), 2u);
}

// A tag that cannot be made leaves nothing behind: the file this attachment created is
// deleted, and the table's flag stays as it was.
TEST_F(TableIndexTest, AFailedAttachmentRemovesTheFileItCreated) {
  struct Case {
    const char* expression;
    const char* message;
  };
  const Case cases[] = {
      {"NAISSANCE", "Invalid index type: can only be string or float."},
      {"NOM+PRENOM", "Index result for \"NOM+PRENOM\" too long, >100 characters (250)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    EXPECT_EQ(ErrorOf([&] { table.attachIndex("BAD", c.expression, false, {}); }), c.message);
    EXPECT_FALSE(fs::exists(mdx()));
    EXPECT_EQ(table.productionIndex(), nullptr);
    EXPECT_TRUE(table.indexNames().empty());
    table.closeTable();
    EXPECT_EQ(ReadAll(path_)[28], 0);
  }
  // An existing file keeps its good tags when a new one fails.
  IndexedDbfFile table;
  Open(table, path_, pmExclusiveOpen);
  table.attachIndex("NOMINDEX", "NOM", false, {});
  EXPECT_NE(ErrorOf([&] { table.attachIndex("BAD", "NAISSANCE", false, {}); }), "");
  EXPECT_TRUE(fs::exists(mdx()));
  EXPECT_EQ(table.indexNames(), std::vector<std::string>{"NOMINDEX"});
}

TEST_F(TableIndexTest, AddingATagWhileAnotherOpenHoldsTheTableIsRefused) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  IndexedDbfFile other;  // another handle conflicts as another program's would
  Open(other, path_, pmSharedOpen);
  EXPECT_EQ(ErrorOf([&] { table.attachIndex("NOMINDEX", "NOM", false, {}); }),
            "Exclusive access is required for this operation.");
  EXPECT_FALSE(fs::exists(mdx()));
  other.closeTable();
  table.attachIndex("NOMINDEX", "NOM", false, {});
  EXPECT_TRUE(table.needsLocks());  // back to shared after building
  EXPECT_EQ(table.indexNames(), std::vector<std::string>{"NOMINDEX"});
}

TEST_F(TableIndexTest, ADistinctTagRefusesADuplicateAndNothingIsAppended) {
  IndexedDbfFile table;
  Open(table, path_, pmExclusiveOpen);
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  table.attachIndex("NOMINDEX", "NOM", false, {});
  table.attachIndex("UNIQ", "NOM", false, primary);
  Append(table, "DUPONT");
  EXPECT_EQ(ErrorOf([&] { Append(table, "DUPONT", "second"); }),
            "Key violation. (Key already present in file).\r\nIndex: UNIQ\r\nRecord=1 "
            "Key='DUPONT'.");
  EXPECT_EQ(table.countRecords(), 1);
  EXPECT_EQ(Walk(table, "NOMINDEX"), std::vector<std::int32_t>{1});
  // A deleted row frees its key for another.
  Delete(table, 1);
  Append(table, "DUPONT", "second");
  EXPECT_EQ(Walk(table, "UNIQ"), std::vector<std::int32_t>{2});
  EXPECT_EQ(Walk(table, "NOMINDEX"), (std::vector<std::int32_t>{1, 2}));
}

// A deleted row holds no key in a distinct tag, whatever is done to it afterwards: a name
// given to it stays free for another row.
TEST_F(TableIndexTest, ADeletedRowEditedStaysOutOfADistinctTag) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  table.attachIndex("NOMINDEX", "NOM", false, {});
  table.attachIndex("UNIQ", "NOM", false, primary);
  Append(table, "DUPONT");
  Delete(table, 1);
  Rename(table, 1, "MARTIN");
  EXPECT_EQ(Walk(table, "UNIQ"), std::vector<std::int32_t>{});
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  Append(table, "MARTIN");
  EXPECT_EQ(Walk(table, "UNIQ"), std::vector<std::int32_t>{2});
  EXPECT_EQ(Walk(table, "NOMINDEX"), (std::vector<std::int32_t>{1, 2}));
}

// An index whose driver differs from the table's is left out by default (the table opens
// without it, in physical order); answered "no index updates", it opens and its tags stay
// as they were while the rows change.
TEST_F(TableIndexTest, AnIndexOfAnotherDriverFollowsTheLocaleAnswer) {
  {
    IndexedDbfFile table;
    Open(table, path_, pmExclusiveOpen);
    AttachExamTags(table);
    Append(table, "B");
  }
  Bytes index = ReadAll(mdx());
  index[31] = 0x57;
  WriteAll(mdx(), index);
  {
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    EXPECT_EQ(table.productionIndex(), nullptr);
    EXPECT_TRUE(table.indexNames().empty());
  }
  int asked = 0;
  IndexedDbfFile table;
  table.setOnLocaleError([&](LocaleError error, LocaleSolution& solution) {
    ++asked;
    EXPECT_EQ(error, LocaleError::LocaleErrorMismatch);
    solution = LocaleSolution::SolveNoIndexUpdates;
  });
  Open(table, path_, pmSharedOpen);
  EXPECT_EQ(asked, 1);
  ASSERT_NE(table.productionIndex(), nullptr);
  Append(table, "A");
  EXPECT_EQ(Walk(table, "NOM_IND"), std::vector<std::int32_t>{1});
}

// A name with an extension is an index file of its own: it is made and built beside the
// table and found under its path; the table's flag names only the production index.
TEST_F(TableIndexTest, ANameWithAnExtensionIsASeparateIndexFile) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  for (const char* name : {"C", "A", "B"}) Append(table, name);
  const std::string ndx = dir_.file("noms.ndx");
  table.attachIndex(ndx, "NOM", false, {});
  EXPECT_TRUE(fs::exists(ndx));
  EXPECT_FALSE(fs::exists(mdx()));
  EXPECT_EQ(table.indexNames(), std::vector<std::string>{ndx});
  Append(table, "AA");
  TableIndexFile* index = TableIndexFile::from(table.indexByName(ndx));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->file().kind(), IndexKind::ikNdx);
  IndexCursor cursor(*index);
  cursor.selectTag("");
  cursor.moveBeforeFirst();
  std::vector<std::int32_t> order;
  while (cursor.moveNext()) order.push_back(cursor.recordNumber());
  EXPECT_EQ(order, (std::vector<std::int32_t>{2, 4, 3, 1}));
  table.closeTable();
  EXPECT_EQ(ReadAll(path_)[28], 0);
}

TEST_F(TableIndexTest, ProcessesAppendingToOneSharedTableLeaveOneEntryPerRowInOrder) {
  {
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    AttachExamTags(table);
  }
  constexpr int kProcesses = 4;
  constexpr int kRows = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn([&, p]() -> int {
      IndexedDbfFile mine;
      Open(mine, path_, pmSharedOpen);
      if (mine.productionIndex() == nullptr) return 3;
      for (int i = 0; i < kRows; ++i) {
        // Names interleave between the processes, so their keys land in the same blocks.
        Append(mine, "N" + std::to_string(1000 + i * 7 % kRows) + "P" + std::to_string(p));
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  ASSERT_EQ(table.countRecords(), kProcesses * kRows);
  const std::vector<std::int32_t> expected = ExpectedOrder(table);
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
    SCOPED_TRACE(tag);
    const std::vector<std::int32_t> walked = Walk(table, tag);
    EXPECT_EQ(std::set<std::int32_t>(walked.begin(), walked.end()).size(), walked.size());
    EXPECT_EQ(walked.size(), expected.size());
    // Every name is distinct, so the order is the names' order exactly.
    EXPECT_EQ(walked, expected);
  }
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvane
