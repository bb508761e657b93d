// Tag trees: equal keys across leaves, the split of a full leaf, emptied trees, the three
// uniqueness modes with the key violation message, row edits, numeric keys, and several
// processes inserting into one shared index.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tree_rules.h"
#include "support/index_keys.h"
#include "support/le_bytes.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;

using testing::Le32;
using testing::ReadAll;
using testing::TempDir;
using testing::TestOwner;

std::vector<std::uint8_t> Row(const std::string& name, int length = 100) {
  std::vector<std::uint8_t> row(1 + length, ' ');
  std::memcpy(row.data() + 1, name.data(), name.size());
  return row;
}

// The 12-byte decimal key of digits 0.d1d2... x 10^e, written out by hand.
std::vector<std::uint8_t> Decimal(bool negative, int exponent, const std::string& digits) {
  std::vector<std::uint8_t> row(13, 0);
  row[0] = ' ';
  std::uint8_t* k = row.data() + 1;
  k[0] = static_cast<std::uint8_t>(exponent + 0x34);
  k[1] = static_cast<std::uint8_t>((digits.size() + 1) / 2 * 8 + 1 + (negative ? 0x80 : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[i] - '0';
    k[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 ? d : d << 4);
  }
  return row;
}

class IndexTreeTest : public ::testing::Test {
 protected:
  std::unique_ptr<IndexFile> Open(PagedFileMode mode = pmExclusiveOpen,
                                  const std::string& name = "t.mdx") {
    auto f = std::make_unique<IndexFile>(owner_);
    f->assignFileName((dir_ / name).string());
    f->setMode(mode);
    f->setAutoCreate(true);
    f->open();
    return f;
  }

  std::vector<std::uint8_t> Bytes(const std::string& name = "t.mdx") {
    return ReadAll(dir_ / name);
  }

  static std::vector<int> Forward(IndexFile& f) {
    std::vector<int> out;
    TagTree& tree = *f.selected();
    tree.goFirst();
    while (tree.stepForward()) out.push_back(tree.currentRecord());
    return out;
  }
  static std::vector<int> Backward(IndexFile& f) {
    TagTree& tree = *f.selected();
    std::vector<int> out;
    tree.goLast();
    while (tree.stepBack()) out.push_back(tree.currentRecord());
    return out;
  }

  TempDir tmp_;
  fs::path dir_ = tmp_.path();
  TestOwner owner_;
};

// Child pages and entry counts of the root's children, read from the file.
struct Children {
  std::vector<std::uint32_t> pages;
  std::vector<int> counts;
};
Children RootChildren(const std::vector<std::uint8_t>& b, std::uint32_t tagPage, int r) {
  Children c;
  std::size_t root = Le32(b, tagPage * 512) * 512;
  int n = b[root] | b[root + 1] << 8;
  for (int i = 0; i <= n; ++i) {
    std::uint32_t page = Le32(b, root + 8 + i * r);
    c.pages.push_back(page);
    c.counts.push_back(b[page * 512] | b[page * 512 + 1] << 8);
  }
  return c;
}

TEST_F(IndexTreeTest, TenEqualNamesKeepInsertionOrderOverTwoLeaves) {
  auto f = Open();
  TagOptions expr;
  expr.expression = true;
  f->addTag("NOM", "NOMINDEX", expr);
  f->addTag("NOM", "NOM_IND", expr);
  auto row = Row("MARTIN");
  for (int r = 1; r <= 10; ++r) ASSERT_TRUE(f->insertKey(r, row.data()));
  f->flush();
  auto b = Bytes();
  for (std::uint32_t tagPage : {4u, 8u}) {
    Children c = RootChildren(b, tagPage, 104);
    EXPECT_EQ(c.counts, (std::vector<int>{5, 5})) << tagPage;
  }
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
    ASSERT_TRUE(f->selectTag(tag));
    TagTree& tree = *f->selected();
    EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Backward(*f), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // An exact search finds a record in the second leaf behind equal keys in the first.
    EXPECT_EQ(tree.find(EntrySearch::ofRecord(8), row.data() + 1), 0);
    EXPECT_EQ(tree.currentRecord(), 8);
  }
}

TEST_F(IndexTreeTest, TenthKeySortingLastSplitsFiveAndFive) {
  auto f = Open();
  f->addTag("NOM", "NOM_IND", {});
  const char* names[] = {"ALPHA",   "BRAVO", "CHARLIE", "DELTA", "ECHO",
                         "FOXTROT", "GOLF",  "HOTEL",   "INDIA", "JULIET"};
  for (int r = 0; r < 10; ++r) {
    auto row = Row(names[r]);
    ASSERT_TRUE(f->insertKey(r + 1, row.data()));
  }
  f->close();
  auto b = Bytes();
  std::size_t root = Le32(b, 2048) * 512;
  EXPECT_EQ(Le32(b, root), 1u);  // one keyed entry
  Children c = RootChildren(b, 4, 104);
  EXPECT_EQ(c.counts, (std::vector<int>{5, 5}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[root + 8 + 4]), 4), "ECHO");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[root + 8 + 104 + 4]), 6), "JULIET");
  // The left leaf's pointer after its last entry is zero, so it reads as a leaf.
  EXPECT_EQ(Le32(b, c.pages[0] * 512 + 8 + 5 * 104), 0u);
  auto g = Open();
  g->selectTag("NOM_IND");
  EXPECT_EQ(Forward(*g), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(IndexTreeTest, ALeafFilledToTheLastKeyReadsAsALeafWhateverLayPastItsEntries) {
  // 40-byte keys: 44-byte entries, 23 to a block, and the pointer after the 23rd entry is the
  // block's last four bytes, which tell a leaf from an inner block.
  auto f = Open();
  f->addTag("K40", "T", {});
  auto row = [](int i) { return Row(std::string("KEY") + static_cast<char>('A' + i), 40); };
  for (int r = 0; r < 22; ++r) ASSERT_TRUE(f->insertKey(r + 1, row(r).data()));
  f->close();
  // Another program left bytes there that are not zero.
  auto b = Bytes();
  const std::size_t root = Le32(b, 2048) * 512;
  ASSERT_EQ(Le32(b, root), 22u);
  for (std::size_t i = root + 1020; i < root + 1024; ++i) b[i] = 0x41;
  testing::WriteAll((dir_ / "t.mdx").string(), b);

  auto g = Open();
  ASSERT_TRUE(g->insertKey(23, row(22).data()));
  g->close();
  EXPECT_EQ(Le32(Bytes(), root + 1020), 0u);
  auto h = Open(pmReadOnly);
  ASSERT_TRUE(h->selectTag("T"));
  std::vector<int> all(23);
  for (int r = 0; r < 23; ++r) all[r] = r + 1;
  EXPECT_EQ(Forward(*h), all);
  std::set<std::int32_t> held;
  EXPECT_EQ(CheckTagTree(*h->selected(), held), std::vector<std::string>{});
}

TEST_F(IndexTreeTest, DeletingEveryRowLeavesOneEmptyLeafLinked) {
  auto f = Open();
  f->addTag("NOM", "NOM_IND", {});
  f->selectTag("NOM_IND");
  std::vector<std::vector<std::uint8_t>> rows;
  for (int r = 0; r < 12; ++r) rows.push_back(Row("NAME" + std::to_string(100 + r)));
  for (int r = 0; r < 12; ++r) ASSERT_TRUE(f->insertKey(r + 1, rows[r].data()));
  for (int r = 0; r < 12; ++r) f->deleteKey(r + 1, rows[r].data());
  EXPECT_TRUE(Forward(*f).empty());
  f->flush();
  auto b = Bytes();
  std::size_t root = Le32(b, 2048) * 512;
  EXPECT_EQ(Le32(b, root), 0u);
  std::uint32_t leaf = Le32(b, root + 8);
  EXPECT_NE(leaf, 0u);
  EXPECT_EQ(Le32(b, leaf * 512), 0u);
  // Still usable.
  for (int r : {3, 1, 2}) ASSERT_TRUE(f->insertKey(r, rows[r].data()));
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2, 3}));
}

TEST_F(IndexTreeTest, UniqueKeepsOneEntryAndDistinctRefusesTheRow) {
  auto f = Open();
  TagOptions unique;
  unique.uniqueness = Uniqueness::umUnique;
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  f->addTag("NOM", "PLAIN", {});
  f->addTag("NOM", "UNIQ", unique);
  f->addTag("NOM", "DIST", primary);
  auto dupont = Row("DUPONT");
  auto durand = Row("DURAND");
  ASSERT_TRUE(f->insertKey(1, dupont.data()));
  ASSERT_TRUE(f->insertKey(2, durand.data()));
  EXPECT_FALSE(f->insertKey(3, dupont.data()));
  // The refused row left no entry in any tag.
  for (const char* tag : {"PLAIN", "UNIQ", "DIST"}) {
    f->selectTag(tag);
    EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2})) << tag;
  }
  try {
    f->raiseKeyViolation();
    FAIL();
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: DIST\r\n"
                 "Record=1 Key='DUPONT'.");
  }
  // Without the distinct tag a unique tag keeps the first row only.
  f->removeTag("DIST");
  ASSERT_TRUE(f->insertKey(3, dupont.data()));
  f->selectTag("UNIQ");
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2}));
  f->selectTag("PLAIN");
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 3, 2}));
  // Deleting row 3 must not take row 1's entry out of the unique tag.
  f->deleteKey(3, dupont.data());
  f->selectTag("UNIQ");
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2}));
}

TEST_F(IndexTreeTest, DeletedRowFreesItsKeyInDistinctTags) {
  auto f = Open();
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  f->addTag("NOM", "DIST", primary);
  f->addTag("NOM", "PLAIN", {});
  auto row = Row("DUPONT");
  ASSERT_TRUE(f->insertKey(1, row.data()));
  row[0] = '*';
  f->recordDeleted(1, row.data());
  row[0] = ' ';
  ASSERT_TRUE(f->insertKey(2, row.data()));
  f->selectTag("DIST");
  EXPECT_EQ(Forward(*f), (std::vector<int>{2}));
  f->selectTag("PLAIN");
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 2}));
}

TEST_F(IndexTreeTest, EditsMoveKeysAndUndoOnViolation) {
  auto f = Open();
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  f->addTag("K8", "PLAIN", {});
  f->addTag("K8", "DIST", primary);
  auto a = Row("AAAA", 8);
  auto b = Row("BBBB", 8);
  auto c = Row("CCCC", 8);
  ASSERT_TRUE(f->insertKey(1, a.data()));
  ASSERT_TRUE(f->insertKey(2, b.data()));
  f->flush();
  auto before = Bytes();
  // Only non-key bytes change: nothing is written.
  auto aOther = a;
  aOther.push_back('x');  // a byte beyond the key
  ASSERT_TRUE(f->updateKey(1, a.data(), aOther.data()));
  f->flush();
  EXPECT_EQ(Bytes(), before);
  // A to C moves row 1 after row 2 in both tags.
  ASSERT_TRUE(f->updateKey(1, a.data(), c.data()));
  for (const char* tag : {"PLAIN", "DIST"}) {
    f->selectTag(tag);
    EXPECT_EQ(Forward(*f), (std::vector<int>{2, 1})) << tag;
  }
  // C to B collides in the distinct tag: both tags keep C for row 1.
  EXPECT_FALSE(f->updateKey(1, c.data(), b.data()));
  for (const char* tag : {"PLAIN", "DIST"}) {
    f->selectTag(tag);
    TagTree& tree = *f->selected();
    EXPECT_EQ(Forward(*f), (std::vector<int>{2, 1})) << tag;
    EXPECT_EQ(tree.find(EntrySearch::ofRecord(1), c.data() + 1), 0) << tag;
  }
  // A key the tag does not hold for that row is left alone.
  f->deleteKey(2, a.data());
  f->selectTag("PLAIN");
  EXPECT_EQ(Forward(*f), (std::vector<int>{2, 1}));
}

TEST_F(IndexTreeTest, NumericKeysOrderZeroBetweenSmallValues) {
  auto f = Open();
  f->addTag("N", "NUM", {});
  struct Value {
    int rec;
    std::vector<std::uint8_t> row;
  };
  const Value values[] = {
      {1, Decimal(false, 4, "12")},  // 1200
      {2, Decimal(false, -1, "5")},  // 0.05
      {3, Decimal(false, 0, "")},    // 0
      {4, Decimal(true, -1, "5")},   // -0.05
      {5, Decimal(true, 1, "5")},    // -5
      {6, Decimal(false, 1, "5")},   // 5
      {7, Decimal(true, 4, "12")},   // -1200
  };
  std::vector<std::uint8_t> zero = Decimal(false, 0, "");
  zero[2] = 0x01;  // zero's second byte is 1 with no digits
  for (const Value& v : values) {
    auto row = v.rec == 3 ? zero : v.row;
    ASSERT_TRUE(f->insertKey(v.rec, row.data()));
  }
  f->selectTag("NUM");
  EXPECT_EQ(Forward(*f), (std::vector<int>{7, 5, 4, 3, 2, 6, 1}));
}

class Rows : public IndexRowSource {
 public:
  explicit Rows(std::vector<std::vector<std::uint8_t>> rows) : rows_(std::move(rows)) {}
  std::int32_t recordCount() override { return static_cast<std::int32_t>(rows_.size()); }
  std::vector<std::uint8_t> readRow(std::int32_t recNo) override { return rows_[recNo - 1]; }

 private:
  std::vector<std::vector<std::uint8_t>> rows_;
};

TEST_F(IndexTreeTest, BuildingTagsFromTheRows) {
  auto f = Open();
  TagOptions descending;
  descending.descending = true;
  f->addTag("K4", "UP", {});
  f->addTag("K4", "DOWN", descending);
  Rows rows({Row("CCCC", 4), Row("AAAA", 4), Row("BBBB", 4), Row("AAAA", 4)});
  f->buildTag("DOWN", rows);
  f->selectTag("DOWN");
  EXPECT_EQ(Forward(*f), (std::vector<int>{1, 3, 2, 4}));
  f->selectTag("UP");
  EXPECT_TRUE(Forward(*f).empty());
  f->buildTag("", rows);
  f->selectTag("UP");
  EXPECT_EQ(Forward(*f), (std::vector<int>{2, 4, 3, 1}));
  // A distinct tag over duplicate rows cannot be built: it is removed and the error passes.
  TagOptions primary;
  primary.uniqueness = Uniqueness::umDistinct;
  f->addTag("K4", "DIST", primary);
  try {
    f->buildTag("DIST", rows);
    FAIL();
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: DIST\r\n"
                 "Record=2 Key='AAAA'.");
  }
  EXPECT_EQ(f->findTag("DIST"), -1);
  EXPECT_EQ(f->tagCount(), 2);
}

// A tag built from the rows at once holds what inserting the rows one by one gives, in full
// blocks, and takes later changes like any other tree: in every mode of uniqueness and
// order, over several levels.
TEST_F(IndexTreeTest, ABuiltTagHoldsWhatInsertingEveryRowGives) {
  TagOptions unique;
  unique.uniqueness = Uniqueness::umUnique;
  TagOptions descending;
  descending.descending = true;
  const std::vector<std::pair<const char*, TagOptions>> tags = {
      {"PLAIN", {}}, {"UNIQUE", unique}, {"DOWN", descending}};
  std::vector<std::vector<std::uint8_t>> rows;
  for (int r = 0; r < 700; ++r) {
    rows.push_back(Row("NAME" + std::to_string((r * 7919) % 230)));
    if (r % 11 == 0) rows.back()[0] = '*';  // deleted rows keep their keys
  }
  Rows source(rows);
  auto built = Open(pmExclusiveOpen, "built.mdx");
  auto inserted = Open(pmExclusiveOpen, "inserted.mdx");
  for (const auto& [name, options] : tags) {
    built->addTag("NOM", name, options);
    inserted->addTag("NOM", name, options);
  }
  built->buildTag("", source);
  for (std::int32_t r = 1; r <= 700; ++r) ASSERT_TRUE(inserted->insertKey(r, rows[r - 1].data()));
  // Full blocks: the built file is the smaller.
  built->flush();
  EXPECT_LT(Bytes("built.mdx").size(), Bytes("inserted.mdx").size());
  auto same = [&](const char* when) {
    for (const auto& tag : tags) {
      SCOPED_TRACE(std::string(tag.first) + " " + when);
      ASSERT_TRUE(built->selectTag(tag.first));
      ASSERT_TRUE(inserted->selectTag(tag.first));
      TagTree& builtTree = *built->selected();
      EXPECT_EQ(Forward(*built), Forward(*inserted));
      EXPECT_EQ(Backward(*built), Backward(*inserted));
      for (std::int32_t r : Forward(*built)) {
        ASSERT_EQ(builtTree.find(EntrySearch::ofRecord(r), rows[r - 1].data() + 1), 0) << r;
      }
    }
  };
  same("after the build");
  for (std::int32_t r = 1; r <= 700; r += 3) {
    built->deleteKey(r, rows[r - 1].data());
    inserted->deleteKey(r, rows[r - 1].data());
  }
  for (std::int32_t r = 701; r <= 760; ++r) {
    rows.push_back(Row("NAME" + std::to_string(r % 50)));
    ASSERT_TRUE(built->insertKey(r, rows.back().data()));
    ASSERT_TRUE(inserted->insertKey(r, rows.back().data()));
  }
  same("after changes");
}

// Several processes insert distinct keys into one shared index at the same time.
TEST_F(IndexTreeTest, SharedInsertsFromSeveralProcesses) {
  {
    auto f = Open();
    f->addTag("K10", "FIRST", {});
    f->addTag("K10", "SECOND", {});
    f->close();
  }
  constexpr int kProcesses = 4;
  constexpr int kEach = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        auto f = Open(pmSharedOpen);
        for (int i = 0; i < kEach; ++i) {
          int n = i * kProcesses + p;
          char name[16];
          std::snprintf(name, sizeof name, "K%07d", (n * 7919) % (kProcesses * kEach));
          auto row = Row(name, 10);
          if (!f->insertKey(n + 1, row.data())) code = 2;
        }
        f->close();
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto f = Open(pmSharedOpen);
  for (const char* tag : {"FIRST", "SECOND"}) {
    ASSERT_TRUE(f->selectTag(tag));
    TagTree& tree = *f->selected();
    tree.refresh();
    std::vector<int> got = Forward(*f);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kProcesses * kEach)) << tag;
    // Key k belongs to the record n with (n * 7919) mod total = k; walking gives k = 0, 1, ...
    for (int k = 0; k < kProcesses * kEach; ++k) {
      int n = got[k] - 1;
      EXPECT_EQ((n * 7919) % (kProcesses * kEach), k) << tag;
    }
  }
}

}  // namespace
}  // namespace brelvane
