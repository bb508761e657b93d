// One append to the exam table with both tags while another open holds the table too, as a
// second workstation does, counted in the system calls the disk files make: every lock is
// taken once, the table's header and size are read once, and each tag reads each block of its
// path once. The rows and keys it leaves are those the other open then sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbf/index/index_check.h"
#include "platform/os/file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

// Table, index and tag table of one append, and the system calls the whole of it made.
std::uint64_t CountedAppend(DbfFile& table, const std::string& name) {
  const std::uint64_t before = DiskFileSystemCalls();
  Append(table, name);
  return DiskFileSystemCalls() - before;
}

class SharedAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile maker;
    Open(maker, path_, pmExclusiveOpen);
    AttachExamTags(maker);
  }
  // The path of `name`'s entry in the tag: its leaf, where an insertion goes.
  static const IndexBlock& LeafOf(DbfFile& table, const std::string& tag, const std::string& name) {
    IndexFile& file = ProductionFile(table);
    TagTree& tree = file.tree(file.findTag(tag));
    Bytes key = Key(name);
    tree.find(EntrySearch::afterEqual(), key.data());
    return *tree.leaf();
  }

  TempDir dir_;
  std::string path_;
};

// The one-block trees of a new table: the other workstation's open beside, the append takes
// page 0 of the table, its row's lock, the index's two locks, reads the count of changes in
// flight, writes the row (its flag last), asks the index's size, reads each tag's header and
// root, locks and writes each root, lets the index's locks go in one call, writes the count
// and lets the table's locks go in one call: 20.
TEST_F(SharedAppend, TakesAtMostTwentySystemCallsOnOneBlockTrees) {
  IndexedDbfFile workstation;
  Open(workstation, path_, pmSharedOpen);
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  // The first append after the open also sets room aside for the keys of the next ones.
  Append(table, "DUPONT");
  EXPECT_LE(CountedAppend(table, "MARTIN"), 20u);
  EXPECT_LE(CountedAppend(table, "BLANC"), 20u);

  // What the other workstation sees: the three rows, counted, in both tags in name order.
  EXPECT_EQ(workstation.countRecords(), 3);
  for (const char* tag : {"NOMINDEX", "NOM_IND"})
    EXPECT_EQ(Walk(workstation, tag), (std::vector<std::int32_t>{3, 1, 2})) << tag;
  EXPECT_EQ(CheckTableIndexes(workstation), std::vector<std::string>{});
  // And what it does next is counted and found by this open.
  Append(workstation, "ARNAUD");
  EXPECT_LE(CountedAppend(table, "CARON"), 21u);  // the header is read again: it moved
  EXPECT_EQ(table.countRecords(), 5);
  EXPECT_EQ(Walk(table, "NOM_IND"), (std::vector<std::int32_t>{4, 3, 5, 1, 2}));
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

// Deeper trees cost one read more per level and tag, no more: an append into the middle of a
// leaf with room reads each block of its path once.
TEST_F(SharedAppend, ReadsEachBlockOfItsPathOnce) {
  IndexedDbfFile workstation;
  Open(workstation, path_, pmSharedOpen);
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  std::vector<int> numbers;
  for (int i = 0; i < 400; i += 2) numbers.push_back(i);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(28));
  auto name = [](int n) {
    return "NOM" + std::string(1, static_cast<char>('0' + n / 100)) +
           static_cast<char>('0' + n / 10 % 10) + static_cast<char>('0' + n % 10);
  };
  for (int n : numbers) Append(table, name(n));

  // A name between two entries of a leaf that has room, in both tags.
  std::string inside;
  int depth = 0;
  for (int n = 1; n < 400 && inside.empty(); n += 2) {
    bool fits = true;
    for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
      const IndexBlock& leaf = LeafOf(table, tag, name(n));
      fits = fits && leaf.entryNo() >= 1 && leaf.entryNo() <= leaf.entryCount() - 1 &&
             leaf.entryCount() < 9;
      depth = leaf.depth();
    }
    if (fits) inside = name(n);
  }
  ASSERT_FALSE(inside.empty());
  ASSERT_GE(depth, 2);  // root, at least one inner level, leaves
  // The last append was this open's own, as in the first test.
  EXPECT_LE(CountedAppend(table, inside), 20u + 2u * static_cast<std::uint64_t>(depth));
  EXPECT_EQ(workstation.countRecords(), 201);
  EXPECT_EQ(Walk(workstation, "NOMINDEX").size(), 201u);
  EXPECT_EQ(CheckTableIndexes(workstation), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvane
