// The table dataset with indexes: tables created with their index definitions, the active
// index chosen by name, missing tags and production indexes built at open, the definitions
// added for the production index's other tags, key ranges, searches through an index, the
// position kept after a post, and two processes sharing an indexed table.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/index_cursor.h"
#include "platform/os/child_process.h"
#include "platform/os/failing_file.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TempDir;

// The dataset over t.dbf (NOM C20, N N4, code page 850 with the French weights) with the
// index definitions NOM_IND on NOM and BYNUM on N.
void Configure(DbfDataset& dbf, const TempDir& dir) {
  dbf.setName("Dbf1");
  dbf.setFilePath(dir.path());
  dbf.setTableName("t.dbf");
  dbf.indexDefs().clear();
  dbf.indexDefs().add("NOM_IND", "NOM", ixExpression);
  dbf.indexDefs().add("bynum", " n ", 0);
}

// Creates the table with its indexes through the dataset and appends the names in order,
// numbered from 1.
void MakeTable(const TempDir& dir, const std::vector<std::string>& names) {
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.fieldDefs().add("NOM", ftString, 20);
  dbf.fieldDefs().add("N", ftSmallint);
  dbf.setLanguageId(0x0E);
  dbf.createTableFile();
  dbf.fieldDefs().clear();
  dbf.open();
  int n = 0;
  for (const std::string& name : names) {
    dbf.append();
    dbf.fieldByName("NOM").setAsString(name);
    dbf.fieldByName("N").setAsInteger(++n);
    dbf.post();
  }
  dbf.close();
}

std::vector<int> Numbers(DbfDataset& dbf) {
  std::vector<int> n;
  for (dbf.first(); !dbf.eof(); dbf.next()) n.push_back(dbf.fieldByName("N").asInteger());
  return n;
}

std::vector<int> NumbersBackwards(DbfDataset& dbf) {
  std::vector<int> n;
  for (dbf.last(); !dbf.bof(); dbf.prior()) n.insert(n.begin(), dbf.fieldByName("N").asInteger());
  return n;
}

// Names chosen so that the French order differs from the order of the bytes: an accented
// capital sorts with its base letter.
const std::vector<std::string> kNames = {"MARTIN", "ÉMILE",  "DUPONT", "DURAND",
                                         "ANDRÉ",  "DUPONT", "ZOLA",   "BERNARD"};
// NOM order: ANDRÉ(5) BERNARD(8) DUPONT(3) DUPONT(6) DURAND(4) ÉMILE(2) MARTIN(1) ZOLA(7).
const std::vector<int> kNameOrder = {5, 8, 3, 6, 4, 2, 1, 7};

TEST(DbfDatasetIndex, ANewTableGetsItsProductionIndexWithEveryTag) {
  TempDir dir;
  MakeTable(dir, {});
  const std::string table = ReadFile(dir.file("t.dbf"));
  ASSERT_GE(table.size(), 32u);
  EXPECT_EQ(table[28], 1);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  ASSERT_NE(dbf.dbfFile()->productionIndex(), nullptr);
  EXPECT_EQ(dbf.dbfFile()->indexNames(), (std::vector<std::string>{"NOM_IND", "BYNUM"}));
  EXPECT_TRUE(dbf.isEmpty());
  // An empty tag: nothing before or after.
  IndexCursor* cursor = dbf.indexCursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->orderCount(), 0);
  cursor->moveBeforeFirst();
  EXPECT_FALSE(cursor->moveNext());
}

struct NameCase {
  std::string indexName;
  std::string readBack;
  std::vector<int> order;
};

class DbfDatasetIndexName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DbfDatasetIndexName, OrdersTheRowsOrFallsBackToPhysicalOrder) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName(GetParam().indexName);
  dbf.open();
  EXPECT_EQ(dbf.indexName(), GetParam().readBack);
  EXPECT_EQ(Numbers(dbf), GetParam().order);
  EXPECT_EQ(NumbersBackwards(dbf), GetParam().order);
  EXPECT_EQ(dbf.indexCursor() != nullptr, !GetParam().readBack.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, DbfDatasetIndexName,
                         ::testing::Values(NameCase{"NOM_IND", "NOM_IND", kNameOrder},
                                           NameCase{" nom_ind ", "nom_ind", kNameOrder},
                                           NameCase{"BYNUM", "BYNUM", {1, 2, 3, 4, 5, 6, 7, 8}},
                                           NameCase{"", "", {1, 2, 3, 4, 5, 6, 7, 8}},
                                           NameCase{"NOPE", "", {1, 2, 3, 4, 5, 6, 7, 8}}));

TEST(DbfDatasetIndex, SwitchingTheIndexKeepsTheCurrentRow) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.open();
  EXPECT_EQ(dbf.indexFieldNames(), "");
  ASSERT_TRUE(dbf.locate("N", {std::int64_t{4}}));
  dbf.setIndexName("NOM_IND");
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 4);
  EXPECT_EQ(dbf.indexFieldNames(), "NOM");
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  // By key expression: the definition whose key it is.
  dbf.setIndexFieldNames(" n");
  EXPECT_EQ(dbf.indexName(), "BYNUM");
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 3);
  dbf.setIndexFieldNames("PRENOM");
  EXPECT_EQ(dbf.indexName(), "");
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 3);
}

TEST(DbfDatasetIndex, ADeletedProductionIndexIsBuiltAgainFromTheRows) {
  TempDir dir;
  MakeTable(dir, kNames);
  ASSERT_TRUE(std::filesystem::remove(dir.file("t.mdx")));
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  EXPECT_EQ(dbf.dbfFile()->indexNames(), (std::vector<std::string>{"NOM_IND", "BYNUM"}));
  EXPECT_EQ(Numbers(dbf), kNameOrder);
  dbf.close();
  EXPECT_TRUE(std::filesystem::exists(dir.file("t.mdx")));
  EXPECT_EQ(ReadFile(dir.file("t.dbf"))[28], 1);
  // Built for good: the next open finds both tags.
  dbf.open();
  dbf.setIndexName("BYNUM");
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DbfDatasetIndex, AMissingTagIsAddedAndBuilt) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.indexDefs().add("DESCNOM", "NOM", ixExpression | ixDescending);
  dbf.setIndexName("DESCNOM");
  dbf.open();
  EXPECT_EQ(dbf.dbfFile()->indexNames(), (std::vector<std::string>{"NOM_IND", "BYNUM", "DESCNOM"}));
  const std::vector<int> reversed(kNameOrder.rbegin(), kNameOrder.rend());
  // Equal names keep the order of their record numbers, also in a descending tag.
  std::vector<int> expected = reversed;
  std::swap(expected[4], expected[5]);
  EXPECT_EQ(Numbers(dbf), expected);
}

TEST(DbfDatasetIndex, ATagNoDefinitionNamesIsADefinitionWhileOpen) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  // Only NOM_IND is named now; BYNUM is in the file.
  dbf.indexDefs().clear();
  dbf.indexDefs().add("NOM_IND", "NOM", ixExpression);
  dbf.open();
  ASSERT_EQ(dbf.indexDefs().size(), 2u);
  const DbfIndexDef* added = dbf.indexDefs().findIndexFile("BYNUM");
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->addedAtOpen());
  EXPECT_EQ(added->sortField(), "N");
  EXPECT_EQ(added->options(), ixExpression);
  EXPECT_FALSE(dbf.indexDefs().findIndexFile("NOM_IND")->addedAtOpen());
  dbf.setIndexFieldNames("N");
  EXPECT_EQ(dbf.indexName(), "BYNUM");
  dbf.close();
  ASSERT_EQ(dbf.indexDefs().size(), 1u);
  EXPECT_EQ(dbf.indexDefs()[0].indexFile(), "NOM_IND");
}

TEST(DbfDatasetIndex, RangesShowTheKeysBetweenTheirBoundsAndSurviveATagSwitch) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  dbf.setKeyRange(std::string("DUPONT"), std::string("MARTIN"));
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{3, 6, 4, 2, 1}));
  EXPECT_EQ(NumbersBackwards(dbf), (std::vector<int>{3, 6, 4, 2, 1}));
  dbf.setIndexName("BYNUM");
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  dbf.setIndexName("NOM_IND");
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{3, 6, 4, 2, 1}));
  // Above every key: nothing to show.
  dbf.setKeyRange(std::string("ZZZ"), std::string("ZZZZ"));
  EXPECT_TRUE(dbf.isEmpty());
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{}));
  dbf.clearKeyRange();
  EXPECT_EQ(Numbers(dbf), kNameOrder);
}

TEST(DbfDatasetIndex, APostedRowIsCurrentAtItsPlaceInTheOrder) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  ASSERT_TRUE(dbf.locate("NOM", {std::string("BERNARD")}));
  dbf.edit();
  dbf.fieldByName("NOM").setAsString("NAVARRE");
  dbf.post();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 8);
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 7);
  dbf.prior();
  dbf.prior();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 1);
  // A new row too.
  dbf.append();
  dbf.fieldByName("NOM").setAsString("CLÉMENT");
  dbf.fieldByName("N").setAsInteger(9);
  dbf.post();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 9);
  dbf.prior();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 5);
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{5, 9, 3, 6, 4, 2, 1, 8, 7}));
  // Deleted: gone from the order, its neighbours current.
  ASSERT_TRUE(dbf.locate("NOM", {std::string("DURAND")}));
  dbf.deleteRecord();
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), 2);
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{5, 9, 3, 6, 2, 1, 8, 7}));
  dbf.setIndexName("BYNUM");
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9}));
}

struct IndexLocateCase {
  std::string activeIndex;
  std::string value;
  LocateOptions options;
  int found;  // 0: none
};

class DbfDatasetIndexLocate : public ::testing::TestWithParam<IndexLocateCase> {};

TEST_P(DbfDatasetIndexLocate, FindsTheSameRowsWithAndWithoutTheActiveIndex) {
  TempDir dir;
  MakeTable(dir, kNames);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName(GetParam().activeIndex);
  dbf.open();
  // The first DUPONT is deleted: the search passes over it.
  ASSERT_TRUE(dbf.locate("N", {std::int64_t{3}}));
  dbf.deleteRecord();
  dbf.first();
  const int before = dbf.fieldByName("N").asInteger();
  EXPECT_EQ(dbf.locate("NOM", {GetParam().value}, GetParam().options), GetParam().found != 0);
  EXPECT_EQ(dbf.fieldByName("N").asInteger(), GetParam().found ? GetParam().found : before);
  EXPECT_EQ(dbf.indexName(), GetParam().activeIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DbfDatasetIndexLocate,
    ::testing::Values(
        // Through the active index, through the definition on NOM, by scan with case ignored.
        IndexLocateCase{"NOM_IND", "DUPONT", 0, 6}, IndexLocateCase{"BYNUM", "DUPONT", 0, 6},
        IndexLocateCase{"NOM_IND", "ÉMILE", 0, 2}, IndexLocateCase{"BYNUM", "ÉMILE", 0, 2},
        IndexLocateCase{"NOM_IND", "Émile", 0, 0}, IndexLocateCase{"NOM_IND", "DUP", 0, 0},
        IndexLocateCase{"NOM_IND", "DUP", loPartialKey, 6},
        IndexLocateCase{"BYNUM", "DUR", loPartialKey, 4},
        IndexLocateCase{"NOM_IND", "dur", loPartialKey, 0},
        IndexLocateCase{"NOM_IND", "dur", loPartialKey | loCaseInsensitive, 4},
        // A partial key that no name begins with finds nothing, even though names follow it.
        IndexLocateCase{"NOM_IND", "DUQ", loPartialKey, 0},
        IndexLocateCase{"NOM_IND", "ZZ", loPartialKey, 0},
        IndexLocateCase{"NOM_IND", "émile", loCaseInsensitive, 2},
        IndexLocateCase{"BYNUM", "dupont", loCaseInsensitive | loPartialKey, 6},
        IndexLocateCase{"NOM_IND", "NOBODY", 0, 0}));

TEST(DbfDatasetIndex, TwoProcessesSeeEachOthersNewRowsInOrderAtTheNextStep) {
  TempDir dir;
  MakeTable(dir, {"BRUN", "MOREAU"});
  ChildProcess other([&](ChildChannel& channel) {
    DbfDataset dbf;
    Configure(dbf, dir);
    dbf.setIndexName("NOM_IND");
    dbf.open();
    dbf.first();  // on BRUN
    channel.send('r');
    channel.receive();  // the test has appended DUVAL and LEROY
    dbf.next();
    std::string seen = dbf.fieldByName("NOM").asString();
    dbf.next();
    seen += "," + dbf.fieldByName("NOM").asString();
    dbf.append();
    dbf.fieldByName("NOM").setAsString("CARON");
    dbf.fieldByName("N").setAsInteger(5);
    dbf.post();
    dbf.next();
    seen += "," + dbf.fieldByName("NOM").asString();
    channel.send(seen == "DUVAL,LEROY,DUVAL" ? 'y' : 'n');
    channel.receive();
  });
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  ASSERT_EQ(other.receive(), 'r');
  dbf.last();  // on MOREAU
  for (const auto& [name, n] : {std::pair<const char*, int>{"LEROY", 3}, {"DUVAL", 4}}) {
    dbf.append();
    dbf.fieldByName("NOM").setAsString(name);
    dbf.fieldByName("N").setAsInteger(n);
    dbf.post();
  }
  other.send('g');
  EXPECT_EQ(other.receive(), 'y');
  // The child's CARON, between BRUN and DUVAL, at this process's next step.
  ASSERT_TRUE(dbf.locate("NOM", {std::string("BRUN")}));
  dbf.next();
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "CARON");
  other.send('q');
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(Numbers(dbf), (std::vector<int>{1, 5, 4, 3, 2}));
}

// A file that counts the reads made of it.
class CountedReads : public ForwardingFile {
 public:
  CountedReads(std::unique_ptr<File> inner, std::shared_ptr<std::atomic<int>> reads)
      : ForwardingFile(std::move(inner)), reads_(std::move(reads)) {}
  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override {
    ++*reads_;
    return ForwardingFile::readAt(buffer, size, offset);
  }
  std::int64_t readAtShared(void* buffer, std::int64_t size, std::int64_t offset) override {
    ++*reads_;
    return ForwardingFile::readAtShared(buffer, size, offset);
  }

 private:
  std::shared_ptr<std::atomic<int>> reads_;
};

// A read-only walk in name order under a read batch reads the rows, scattered over the file, a
// run of many at a time and keeps them for the walk. Another process changes rows meanwhile:
// a row given another key ahead of the walk is shown as it is now at its new entry (never the
// row kept from before, whose key is no longer that entry's), and rows appended after the runs
// were read, past them, are read and shown in their places.
TEST(DbfDatasetIndex, AWalkInNameOrderReadsItsRowsInRunsAndShowsEachAsItsEntryHasIt) {
  TempDir dir;
  constexpr int kRows = 400;
  const auto name = [](int i) {
    std::string n = std::to_string(1000 + i);
    n[0] = 'N';
    return n;
  };
  std::vector<std::string> names;
  for (int i = 0; i < kRows; ++i) names.push_back(name(i * 7 % kRows));  // scattered
  MakeTable(dir, names);
  const auto reads = std::make_shared<std::atomic<int>>(0);
  DbfDataset dbf;
  Configure(dbf, dir);
  dbf.setEnv(EnvWithOpener([&](const std::string& path, FileOpenMode mode, bool create) {
    std::unique_ptr<File> file = Env::System()->openFile(path, mode, create);
    if (file && path.ends_with("t.dbf"))
      file = std::make_unique<CountedReads>(std::move(file), reads);
    return file;
  }));
  dbf.setReadOnly(true);
  dbf.setIndexName("NOM_IND");
  dbf.open();
  std::vector<std::string> seen;
  {
    const DbfDataset::ReadBatch batch(dbf);
    *reads = 0;
    dbf.first();
    seen.push_back(dbf.fieldByName("NOM").asString());
    // The rows are held from here on. The batch lets the other process in.
    ASSERT_NE(dbf.indexCursor(), nullptr);
    dbf.indexCursor()->setReadBatch(false);
    ChildProcess other([&](ChildChannel& channel) {
      DbfDataset mine;
      Configure(mine, dir);
      mine.open();
      const auto change = [&](const std::string& from, const std::string& to) {
        if (!mine.locate("NOM", {from})) throw std::runtime_error(from);
        mine.edit();
        mine.fieldByName("NOM").setAsString(to);
        mine.post();
      };
      change(name(300), name(300) + "A");  // another key, ahead of the walk
      for (const std::string& added : {name(250) + "B", name(399) + "Z"}) {
        mine.append();
        mine.fieldByName("NOM").setAsString(added);
        mine.post();
      }
      channel.send('d');
    });
    ASSERT_EQ(other.receive(), 'd');
    ASSERT_EQ(other.wait(), 0);
    dbf.indexCursor()->setReadBatch(true);
    for (dbf.next(); !dbf.eof(); dbf.next()) seen.push_back(dbf.fieldByName("NOM").asString());
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kRows; ++i) expected.push_back(name(i));
  expected[300] += "A";
  expected.push_back(name(250) + "B");
  expected.push_back(name(399) + "Z");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  // A run for the rows of the table, and one read for each row changed or added meanwhile.
  EXPECT_LE(*reads, 12);
}

}  // namespace
}  // namespace brelvane
