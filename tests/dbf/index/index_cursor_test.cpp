// The index cursor over the exam tags: walking both ways across leaves, sequential numbers,
// going to a row, key ranges (empty ones, bounds between keys, kept across row changes and
// tag switches), the three search modes, tag information, and another process's changes
// seen at the next step, and walks in batches that hold the writers off for their steps only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>

#include "dbf/index/table_index_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

constexpr std::int32_t kAfterLast = 2147483647;

class IndexCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    Open(table_, path_, pmSharedOpen);
    AttachExamTags(table_);
  }

  // Rows N00 .. N(n-1), appended in a scrambled order; record r holds Name(Order(r)).
  void AppendScrambled(int n) {
    for (int i = 0; i < n; ++i) Append(table_, Name(i * 7 % n));
  }
  static std::string Name(int i) { return (i < 10 ? "N0" : "N") + std::to_string(i); }

  std::unique_ptr<IndexCursor> Cursor(const std::string& tag = "NOM_IND") {
    auto cursor = std::make_unique<IndexCursor>(ProductionFile(table_));
    cursor->selectTag(tag);
    return cursor;
  }

  std::string NameAt(IndexCursor& cursor) {
    Bytes row(static_cast<std::size_t>(table_.recordSize()));
    table_.readPage(cursor.recordNumber(), row.data());
    return NameOf(row);
  }

  std::vector<std::string> Visible(IndexCursor& cursor) {
    std::vector<std::string> names;
    cursor.moveBeforeFirst();
    while (cursor.moveNext()) names.push_back(NameAt(cursor));
    return names;
  }

  static std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(Name(i));
    return names;
  }

  TempDir dir_;
  std::string path_;
  IndexedDbfFile table_;
};

TEST_F(IndexCursorTest, AnEmptyTableHasNoRowsEitherWay) {
  auto cursor = Cursor();
  EXPECT_EQ(cursor->orderCount(), 0);
  cursor->moveBeforeFirst();
  EXPECT_EQ(cursor->orderNumber(), 0);
  EXPECT_EQ(cursor->recordNumber(), -1);
  EXPECT_FALSE(cursor->moveNext());
  EXPECT_EQ(cursor->orderNumber(), kAfterLast);
  EXPECT_FALSE(cursor->movePrior());
  cursor->moveAfterLast();
  EXPECT_FALSE(cursor->movePrior());
  EXPECT_EQ(cursor->recordNumber(), -1);
}

TEST_F(IndexCursorTest, WalksForwardAndBackAcrossLeavesWithIncreasingNumbers) {
  AppendScrambled(40);  // nine keys a block: several leaves under one root
  auto cursor = Cursor();
  EXPECT_EQ(Visible(*cursor), Names(0, 39));
  EXPECT_GE(cursor->orderCount(), 40);

  std::vector<std::string> backwards;
  cursor->moveAfterLast();
  while (cursor->movePrior()) backwards.push_back(NameAt(*cursor));
  const std::vector<std::string> all = Names(0, 39);
  EXPECT_EQ(backwards, std::vector<std::string>(all.rbegin(), all.rend()));
  EXPECT_EQ(cursor->orderNumber(), 0);

  // Each entry has its own sequential number, and going to it comes back to the entry.
  std::vector<std::pair<std::int32_t, std::int32_t>> numbered;
  cursor->moveBeforeFirst();
  while (cursor->moveNext()) numbered.emplace_back(cursor->orderNumber(), cursor->recordNumber());
  for (std::size_t i = 1; i < numbered.size(); ++i) {
    EXPECT_LT(numbered[i - 1].first, numbered[i].first);
  }
  for (const auto& [order, recNo] : numbered) {
    cursor->setOrderNumber(order);
    EXPECT_EQ(cursor->recordNumber(), recNo) << order;
  }
  cursor->setOrderNumber(0);
  EXPECT_EQ(cursor->recordNumber(), -1);
  EXPECT_TRUE(cursor->moveNext());
  EXPECT_EQ(NameAt(*cursor), "N00");
}

TEST_F(IndexCursorTest, GoingToARowFollowsItsKey) {
  AppendScrambled(20);
  auto cursor = Cursor();
  cursor->setRecordNumber(4);  // N01
  EXPECT_EQ(cursor->recordNumber(), 4);
  EXPECT_EQ(NameAt(*cursor), "N01");
  Rename(table_, 4, "A");
  cursor->setRecordNumber(1);
  cursor->setRecordNumber(4);
  EXPECT_EQ(cursor->recordNumber(), 4);
  EXPECT_FALSE(cursor->movePrior());  // "A" comes first now
  // A row the table does not hold leaves the position as it is.
  cursor->setRecordNumber(7);
  cursor->setRecordNumber(99);
  EXPECT_EQ(cursor->recordNumber(), 7);
}

TEST_F(IndexCursorTest, KeyRangesShowOnlyTheKeysBetweenTheirBounds) {
  AppendScrambled(40);
  struct Case {
    const char* low;
    const char* high;
    std::vector<std::string> visible;
  };
  const Case cases[] = {
      {"N05", "N12", Names(5, 12)},
      {"N00", "N39", Names(0, 39)},
      {"N055", "N105", Names(6, 10)},  // bounds between keys
      {"N31", "N31", Names(31, 31)},
      {"Z", "ZZ", {}},  // above every key
      {"A", "B", {}},   // below every key
      {"N20", "N10", {}},
      {"A", "N02", Names(0, 2)},
      {"N37", "Z", Names(37, 39)},
  };
  auto cursor = Cursor();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.low) + ".." + c.high);
    cursor->setKeyRange(Key(c.low).data(), Key(c.high).data());
    EXPECT_EQ(Visible(*cursor), c.visible);
    std::vector<std::string> backwards;
    cursor->moveAfterLast();
    while (cursor->movePrior()) backwards.push_back(NameAt(*cursor));
    EXPECT_EQ(backwards, std::vector<std::string>(c.visible.rbegin(), c.visible.rend()));
  }
  cursor->clearKeyRange();
  EXPECT_EQ(Visible(*cursor).size(), 40u);
}

TEST_F(IndexCursorTest, ARangeStaysAcrossRowChangesAndTagSwitches) {
  AppendScrambled(30);
  auto cursor = Cursor();
  cursor->setKeyRange(Key("N10").data(), Key("N14").data());
  EXPECT_EQ(Visible(*cursor), Names(10, 14));

  // Rows added inside and outside the range, and one renamed out of it.
  Append(table_, "N125");
  Append(table_, "N99");
  Append(table_, "A");
  Rename(table_, table_.countRecords() - 1, "N11");  // N99 -> N11, a second N11
  const std::int32_t n13 = 20;                       // 19 * 7 % 30 == 13
  Rename(table_, n13, "B");
  EXPECT_EQ(Visible(*cursor),
            (std::vector<std::string>{"N10", "N11", "N11", "N12", "N125", "N14"}));

  // Another tag has no range; coming back restores it.
  cursor->selectTag("NOMINDEX");
  EXPECT_EQ(Visible(*cursor).size(), 33u);
  cursor->selectTag("NOM_IND");
  EXPECT_EQ(Visible(*cursor),
            (std::vector<std::string>{"N10", "N11", "N11", "N12", "N125", "N14"}));
}

TEST_F(IndexCursorTest, SearchesInTheirThreeModes) {
  for (const char* name : {"B", "D", "D", "F"}) Append(table_, name);
  struct Case {
    const char* key;
    SearchMode mode;
    bool found;
    std::int32_t recNo;  // where the cursor is afterwards
  };
  // Before each search the cursor is on F (record 4); a failed search leaves it there.
  const Case cases[] = {
      {"D", SearchMode::smExact, true, 2},      {"C", SearchMode::smExact, false, 4},
      {"C", SearchMode::smAtOrAfter, true, 2},  {"D", SearchMode::smAtOrAfter, true, 2},
      {"G", SearchMode::smAtOrAfter, false, 4}, {"D", SearchMode::smAfter, true, 4},
      {"A", SearchMode::smAfter, true, 1},      {"F", SearchMode::smAfter, false, 4},
      {"B", SearchMode::smAfter, true, 2},
  };
  auto cursor = Cursor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    cursor->setRecordNumber(4);
    ASSERT_EQ(cursor->recordNumber(), 4);
    EXPECT_EQ(cursor->searchKey(Key(c.key).data(), c.mode), c.found);
    EXPECT_EQ(cursor->recordNumber(), c.recNo);
  }
  cursor->setRecordNumber(2);
  EXPECT_EQ(cursor->compareAtPosition(Key("D").data()), 0);
  EXPECT_LT(cursor->compareAtPosition(Key("C").data()), 0);
  EXPECT_GT(cursor->compareAtPosition(Key("E").data()), 0);
  cursor->moveBeforeFirst();
  EXPECT_EQ(cursor->compareAtPosition(Key("D").data()), 1);
  cursor->moveAfterLast();
  EXPECT_EQ(cursor->compareAtPosition(Key("D").data()), -1);
}

TEST_F(IndexCursorTest, TagInformationGivesTheDefinitionOfEachTag) {
  table_.closeTable();
  Open(table_, path_, pmExclusiveOpen);
  TagOptions primary, unique, descending;
  primary.uniqueness = Uniqueness::umDistinct;
  unique.uniqueness = Uniqueness::umUnique;
  descending.descending = true;
  table_.attachIndex("P", "NOM", false, primary);
  table_.attachIndex("U", "sexe", false, unique);
  table_.attachIndex("D", "FREQUENCE", false, descending);
  struct Case {
    const char* tag;
    const char* expression;
    Uniqueness uniqueness;
    bool descending;
  };
  const Case cases[] = {{"NOM_IND", "NOM", Uniqueness::umNone, false},
                        {"P", "NOM", Uniqueness::umDistinct, false},
                        {"U", "SEXE", Uniqueness::umUnique, false},
                        {"D", "FREQUENCE", Uniqueness::umNone, true}};
  auto cursor = Cursor("NOMINDEX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    TagInfo info;
    ASSERT_TRUE(cursor->getTagInfo(c.tag, info));
    EXPECT_EQ(info.name, c.tag);
    EXPECT_EQ(info.expression, c.expression);
    EXPECT_TRUE(info.options.expression);
    EXPECT_EQ(info.options.uniqueness, c.uniqueness);
    EXPECT_EQ(info.options.descending, c.descending);
  }
  TagInfo none;
  EXPECT_FALSE(cursor->getTagInfo("ABSENT", none));
  EXPECT_EQ(cursor->indexFile().currentTagName(), "NOMINDEX");

  // The descending numeric tag walks the heart rates from the highest.
  for (int rate : {60, 90, 75}) {
    Bytes row = Row(table_, "X" + std::to_string(rate));  // the distinct tag wants new names
    table_.setFieldValue(*table_.findFieldDef("FREQUENCE"), DbfFieldType::ftInteger, false, row,
                         std::int64_t{rate});
    table_.appendRecord(row);
  }
  EXPECT_EQ(Walk(table_, "D"), (std::vector<std::int32_t>{2, 3, 1}));
}

TEST_F(IndexCursorTest, ASharedCursorSeesAnotherProcessesRowsAtItsNextStep) {
  for (const char* name : {"K", "M", "P"}) Append(table_, name);
  auto cursor = Cursor();
  cursor->setRecordNumber(2);  // M
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t other = Spawn([&]() -> int {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    for (int i = 0; i < 12; ++i) Append(mine, "L" + std::to_string(10 + i));  // a split
    Append(mine, "N");
    Rename(mine, 3, "A");  // P moves to the front
    char byte = 1;
    return write(done[1], &byte, 1) == 1 ? 0 : 3;
  });
  EXPECT_EQ(Wait(other), 0);
  close(done[0]);
  close(done[1]);
  EXPECT_EQ(cursor->recordNumber(), 2);
  ASSERT_TRUE(cursor->moveNext());
  EXPECT_EQ(NameAt(*cursor), "N");
  EXPECT_FALSE(cursor->moveNext());
  ASSERT_TRUE(cursor->movePrior());
  ASSERT_TRUE(cursor->movePrior());
  EXPECT_EQ(NameAt(*cursor), "M");
  ASSERT_TRUE(cursor->movePrior());
  EXPECT_EQ(NameAt(*cursor), "L21");
  cursor->moveBeforeFirst();
  ASSERT_TRUE(cursor->moveNext());
  EXPECT_EQ(NameAt(*cursor), "A");
}

// A walk through a long run of equal names in a shared table goes on from its entry, whether
// the blocks under it stayed as they were or another process shifted and split them.
TEST_F(IndexCursorTest, ASharedWalkThroughEqualNamesNeitherSkipsNorRepeatsRows) {
  for (int i = 0; i < 40; ++i) Append(table_, "DUPONT");
  auto cursor = Cursor();
  cursor->moveBeforeFirst();
  std::vector<std::int32_t> seen;
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(cursor->moveNext());
    seen.push_back(cursor->recordNumber());
  }
  pid_t other = Spawn([&]() -> int {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    // Names before the run shift every entry of the run; another equal name joins its end.
    for (int i = 0; i < 12; ++i) Append(mine, "BERNARD");
    Append(mine, "DUPONT");
    return 0;
  });
  ASSERT_EQ(Wait(other), 0);
  while (cursor->moveNext()) seen.push_back(cursor->recordNumber());
  std::vector<std::int32_t> expected;
  for (std::int32_t r = 1; r <= 40; ++r) expected.push_back(r);
  expected.push_back(53);
  EXPECT_EQ(seen, expected);
  // And back again over the same run, untouched since.
  std::vector<std::int32_t> back;
  while (cursor->movePrior() && NameAt(*cursor) == "DUPONT") back.push_back(cursor->recordNumber());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);
}

// Whether another process could take the lock that writers take on page 0 of the index file
// right now, without waiting.
bool WritersLockFree(const std::string& index) {
  pid_t probe = Spawn([&]() -> int {
    const int fd = open(index.c_str(), O_RDWR);
    if (fd < 0) return 3;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1024;
    const int result = fcntl(fd, F_OFD_SETLK, &lock);
    close(fd);
    return result == 0 ? 0 : 1;
  });
  return Wait(probe) == 0;
}

// A walk in batches holds the writers off for a bounded run of steps only: another process's
// change waits for the batch, gets in once the batch has served its steps, and the walk shows
// it, each row once. A change of this process's own ends the batch at once, and a walk that
// no longer asks for batches, or never did, holds nothing between its steps.
TEST_F(IndexCursorTest, ABatchedSharedWalkHoldsWritersOffOnlyForItsSteps) {
  const auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "R%03d", i);
    return std::string(text);
  };
  const int n = IndexCursor::kReadBatchSteps + 60;
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) {
    Append(table_, name(i * 7 % n));
    expected.push_back(name(i));
  }
  const std::string index = ProductionFile(table_).fileName();

  auto plain = Cursor();
  plain->moveBeforeFirst();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(plain->moveNext());
  EXPECT_TRUE(WritersLockFree(index));
  plain.reset();

  auto cursor = Cursor();
  cursor->setReadBatch(true);
  cursor->moveBeforeFirst();
  std::vector<std::string> seen;
  const auto step = [&] {
    if (!cursor->moveNext()) return false;
    seen.push_back(NameAt(*cursor));
    return true;
  };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(step());
  EXPECT_FALSE(WritersLockFree(index));

  pid_t writer = Spawn([&]() -> int {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    Append(mine, "R150B");  // ahead of the walk; waits for the batch to end
    return 0;
  });
  while (static_cast<int>(seen.size()) <= IndexCursor::kReadBatchSteps) ASSERT_TRUE(step());
  ASSERT_EQ(Wait(writer), 0);
  expected.insert(expected.begin() + 151, "R150B");

  while (seen.size() < 160) ASSERT_TRUE(step());
  const std::int32_t here = cursor->recordNumber();
  Append(table_, "R170B");
  expected.insert(expected.begin() + 172, "R170B");
  cursor->setRecordNumber(here);
  while (step()) {
  }
  EXPECT_EQ(seen, expected);

  cursor->setRecordNumber(here);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cursor->moveNext());
  cursor->setReadBatch(false);
  EXPECT_TRUE(WritersLockFree(index));
}

// A row that another writer moves from ahead of a walk to behind it is not met by the walk;
// that is no damage, and the end of the walk must not say so (the tag, counted again with the
// writers held off, holds every row).
TEST_F(IndexCursorTest, ARowMovedBehindAWalkByAnotherWriterIsNoDamage) {
  AppendScrambled(60);  // record 4 holds N21
  auto cursor = Cursor();
  cursor->moveBeforeFirst();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(cursor->moveNext());
  ASSERT_EQ(NameAt(*cursor), "N19");
  {
    IndexedDbfFile other;
    Open(other, path_, pmSharedOpen);
    Rename(other, 4, "A21");
  }
  int more = 0;
  EXPECT_NO_THROW({
    while (cursor->moveNext()) ++more;
  });
  EXPECT_EQ(more, 39);
}

// A block torn by a crash (zeroed whole or in part, or cut off with the end of the file) loses
// entries without breaking the order of those left: each walk of the tag, whole or in part,
// and a search for a row the block held, raise the damaged-index error instead of ending early
// as if the rows it held did not exist.
TEST_F(IndexCursorTest, ATornBlockIsRefusedByEveryWalkNeverPassedOver) {
  AppendScrambled(120);
  std::vector<std::string> all = Names(0, 119);
  std::sort(all.begin(), all.end());
  std::int32_t root = 0;
  std::int32_t leaf = 0;
  int blockSize = 0;
  std::vector<std::uint8_t> wanted(TagHeader::kMaxKeyLength + 1, ' ');
  const std::string name = Name(60);
  std::copy(name.begin(), name.end(), wanted.begin());
  {
    auto cursor = Cursor();
    ASSERT_TRUE(cursor->searchKey(wanted.data(), SearchMode::smExact));
    TagTree& tree = *cursor->indexFile().selected();
    root = tree.root()->page();
    leaf = tree.leaf()->page();
    blockSize = cursor->indexFile().blockSize();
    ASSERT_NE(root, leaf);
  }
  table_.closeTable();
  const std::string mdx = dir_.file("brelvane.mdx");
  const Bytes sound = ReadAll(mdx);
  struct Tear {
    const char* name;
    std::function<void(Bytes&)> make;
    bool searchRefused;  // the search for the name lands in the torn block
  };
  auto zero = [&](Bytes& b, std::int32_t page, int from, int to) {
    std::fill(b.begin() + page * 512 + from, b.begin() + page * 512 + to, 0);
  };
  const std::vector<Tear> tears = {
      {"root_zeroed", [&](Bytes& b) { zero(b, root, 0, blockSize); }, false},
      {"root_first_half_zeroed", [&](Bytes& b) { zero(b, root, 0, blockSize / 2); }, false},
      {"leaf_zeroed", [&](Bytes& b) { zero(b, leaf, 0, blockSize); }, true},
      {"leaf_first_half_zeroed", [&](Bytes& b) { zero(b, leaf, 0, blockSize / 2); }, true},
      {"leaf_second_half_zeroed", [&](Bytes& b) { zero(b, leaf, blockSize / 2, blockSize); },
       false},
      {"cut_at_leaf", [&](Bytes& b) { b.resize(static_cast<std::size_t>(leaf) * 512); }, true},
  };
  for (const Tear& tear : tears) {
    SCOPED_TRACE(tear.name);
    Bytes torn = sound;
    tear.make(torn);
    WriteAll(mdx, torn);
    for (PagedFileMode mode : {pmSharedOpen, pmExclusiveOpen, pmReadOnly}) {
      IndexedDbfFile table;
      try {
        Open(table, path_, mode);
      } catch (const DbfError& e) {
        // A torn block the open reads itself is refused there already.
        EXPECT_NE(std::string(e.what()).find("is damaged."), std::string::npos) << e.what();
        continue;
      }
      auto damagedBy = [](const std::function<void()>& walk) {
        try {
          walk();
        } catch (const DbfError& e) {
          return std::string(e.what()).find("is damaged.") != std::string::npos;
        }
        return false;
      };
      IndexCursor cursor(ProductionFile(table));
      cursor.selectTag("NOM_IND");
      EXPECT_TRUE(damagedBy([&] {
        cursor.moveBeforeFirst();
        while (cursor.moveNext()) {
        }
      }));
      EXPECT_TRUE(damagedBy([&] {
        cursor.moveAfterLast();
        while (cursor.movePrior()) {
        }
      }));
      if (tear.searchRefused) {
        EXPECT_TRUE(damagedBy([&] { cursor.searchKey(wanted.data(), SearchMode::smExact); }));
      }
    }
  }
  // The same walks over the sound file meet every row.
  WriteAll(mdx, sound);
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  IndexCursor cursor(ProductionFile(table));
  cursor.selectTag("NOM_IND");
  std::vector<std::string> names;
  cursor.moveBeforeFirst();
  while (cursor.moveNext()) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.readPage(cursor.recordNumber(), row.data());
    names.push_back(NameOf(row));
  }
  EXPECT_EQ(names, all);
}

}  // namespace
}  // namespace brelvane
