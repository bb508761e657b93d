// Index files as other dBase programs lay them out, and trees that no sound program writes:
// a table and MDX written by another library (inner blocks holding as many keyed entries as a
// leaf), and small trees laid out by hand whose blocks lead to one leaf twice, round in a
// circle or into a fan that would take millions of steps to walk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "dbf/index/tree_rules.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Names(DbfFile& table, const std::vector<std::int32_t>& order) {
  std::vector<std::string> names;
  for (std::int32_t r : order) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.readPage(r, row.data());
    names.push_back(NameOf(row));
  }
  return names;
}

std::vector<std::int32_t> WalkBack(DbfFile& table, const std::string& tag) {
  IndexCursor cursor(ProductionFile(table));
  cursor.selectTag(tag);
  cursor.moveAfterLast();
  std::vector<std::int32_t> order;
  while (cursor.movePrior()) order.push_back(cursor.recordNumber());
  return order;
}

class PeerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string from = std::string(BRELVANE_FIXTURES) + "/peer-bytewise/";
    for (const char* name : {"brelvane.DBF", "brelvane.MDX"}) {
      WriteAll(dir_.file(name), ReadAll(from + name));
    }
    expected_ = Lines(from + "order-as-written.txt");
  }
  TempDir dir_;
  std::vector<std::string> expected_;
};

TEST_F(PeerTableTest, BothTagsWalkEveryRowInTheLibrarysOrder) {
  ASSERT_EQ(expected_.size(), 160u);
  IndexedDbfFile table;
  Open(table, dir_.file("brelvane.DBF"), pmSharedOpen);
  ASSERT_NE(table.productionIndex(), nullptr);
  EXPECT_EQ(table.languageId(), 0x1B);
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
    const std::vector<std::int32_t> forward = Walk(table, tag);
    EXPECT_EQ(Names(table, forward), expected_) << tag;
    EXPECT_EQ(std::set<std::int32_t>(forward.begin(), forward.end()).size(), 160u) << tag;
    std::vector<std::int32_t> back = WalkBack(table, tag);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, forward) << tag;
  }
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  // Every row is found again by its key and record, behind the equal names before it.
  IndexFile& file = ProductionFile(table);
  ASSERT_TRUE(file.selectTag("NOM_IND"));
  TagTree& tree = *file.selected();
  for (std::int32_t r = 1; r <= 160; ++r) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.readPage(r, row.data());
    ASSERT_EQ(tree.find(EntrySearch::ofRecord(r), row.data() + 1), 0) << r;
    EXPECT_EQ(tree.currentRecord(), r);
  }
}

TEST_F(PeerTableTest, RowsAddedToTheLibrarysTreeKeepBothTagsSound) {
  // The inner blocks above SIMON and ZOLA hold nine keyed entries: the first insertion below
  // them splits such a block.
  const std::vector<std::string> added = {"SIMON", "ZOLA", "ZZ",   "AAA",  "MICHEL",
                                          "ZOLA",  "ZOLA", "ZOLA", "ZOLA", "ZOLA"};
  {
    IndexedDbfFile table;
    Open(table, dir_.file("brelvane.DBF"), pmSharedOpen);
    for (const std::string& name : added) Append(table, name);
  }
  IndexedDbfFile table;
  Open(table, dir_.file("brelvane.DBF"), pmSharedOpen);
  std::vector<std::string> all = expected_;
  all.insert(all.end(), added.begin(), added.end());
  std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return Key(a) < Key(b);  // byte order of the blank-padded keys
  });
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
    EXPECT_EQ(Names(table, Walk(table, tag)), all) << tag;
  }
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

// Another program rewrote the index header's driver byte: the table opens without its
// production index, and check and the dataset say why and what to do.
TEST(DriverMismatch, CheckAndTheDatasetNameBothDriverBytes) {
  TempDir dir;
  const std::string path = dir.file("brelvane.DBF");
  CreateExamTable(path);
  {
    IndexedDbfFile table;
    Open(table, path, pmExclusiveOpen);
    AttachExamTags(table);
    for (const char* name : {"MARTIN", "DUPONT"}) Append(table, name);
  }
  auto datasetWarnings = [&] {
    DbfDataset dbf;
    dbf.setFilePath(dir.path());
    dbf.setTableName("brelvane.DBF");
    dbf.indexDefs().add("NOMINDEX", "NOM", ixExpression);
    dbf.indexDefs().add("NOM_IND", "NOM", ixExpression);
    dbf.setIndexName("NOM_IND");
    dbf.open();
    std::vector<std::string> warnings = dbf.openWarnings();
    dbf.close();
    EXPECT_TRUE(dbf.openWarnings().empty());
    return warnings;
  };
  EXPECT_EQ(datasetWarnings(), std::vector<std::string>{});
  const std::string mdx = dir.file("brelvane.mdx");
  Bytes bytes = ReadAll(mdx);
  ASSERT_EQ(bytes[31], 0x0E);
  bytes[31] = 0x1B;
  WriteAll(mdx, bytes);

  {
    IndexedDbfFile table;
    Open(table, path, pmSharedOpen);
    EXPECT_EQ(table.productionIndex(), nullptr);
    EXPECT_EQ(CheckTableIndexes(table),
              std::vector<std::string>{"The production index \"" + mdx +
                                       "\" is not open: its language driver 0x1B differs from "
                                       "the table's 0x0E. Close the table everywhere and run "
                                       "reindex to rebuild it from the table."});
  }
  const std::vector<std::string> warnings = datasetWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "L'index \"" + mdx +
                             "\" n'a pas été ouvert : son pilote de langue (0x1B) n'est pas "
                             "celui de la table (0x0E). Les examens sont affichés dans l'ordre "
                             "du fichier et non par nom. Pour le réparer, fermez le programme "
                             "sur tous les postes puis reconstruisez l'index avec la commande : "
                             "brelvane-table reindex \"" +
                             dir.path() + "/\"");
  // Nothing of the index was changed by either.
  EXPECT_EQ(ReadAll(mdx), bytes);
}

// --- trees laid out by hand ---

// A table of `names` with the one tag NOM_IND, whose tree is then replaced by blocks written
// by hand: each block a list of (pointer, key) entries; an inner block's last pointer is
// given as an entry whose key is ignored.
class HandTreeTest : public ::testing::Test {
 protected:
  struct Block {
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    bool inner = false;  // the last entry is then the extra pointer
  };

  void Make(const std::vector<std::string>& names, const std::map<std::uint32_t, Block>& blocks,
            std::uint32_t root) {
    path_ = dir_.file("brelvane.DBF");
    fs::remove(path_);
    fs::remove(dir_.file("brelvane.mdx"));
    CreateExamTable(path_);
    {
      IndexedDbfFile table;
      Open(table, path_, pmExclusiveOpen);
      table.attachIndex("NOM_IND", "NOM", false, ExpressionOption());
      for (const std::string& name : names) Append(table, name);
    }
    Bytes mdx = ReadAll(dir_.file("brelvane.mdx"));
    const std::uint32_t tagPage = GetLe32(mdx.data() + 544);
    for (const auto& [page, block] : blocks) {
      if (mdx.size() < (page + 2) * 512) mdx.resize((page + 2) * 512, 0);
      std::uint8_t* b = mdx.data() + page * 512;
      std::memset(b, 0, 1024);
      const int keyed = static_cast<int>(block.entries.size()) - (block.inner ? 1 : 0);
      PutLe32(b, static_cast<std::uint32_t>(keyed));
      for (std::size_t k = 0; k < block.entries.size(); ++k) {
        std::uint8_t* e = b + 8 + k * 104;
        PutLe32(e, block.entries[k].first);
        if (e + 4 < b + 1024) {
          Bytes key = Key(block.entries[k].second);
          std::memcpy(e + 4, key.data(), std::min<std::size_t>(100, b + 1024 - (e + 4)));
        }
      }
    }
    PutLe32(mdx.data() + tagPage * 512, root);
    WriteAll(dir_.file("brelvane.mdx"), mdx);
  }

  // The walk through the dataset's cursor: what it showed, or the error that ended it.
  std::string WalkAll(bool forward, std::vector<std::int32_t>& shown) {
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    try {
      shown = forward ? Walk(table, "NOM_IND") : WalkBack(table, "NOM_IND");
    } catch (const DbfError& e) {
      return e.what();
    }
    return "";
  }

  std::string Search(const std::string& name, std::int32_t recNo) {
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    IndexFile& file = ProductionFile(table);
    try {
      file.selectTag("NOM_IND");
      TagTree& tree = *file.selected();
      tree.find(EntrySearch::ofRecord(recNo), Key(name).data());
    } catch (const DbfError& e) {
      return e.what();
    }
    return "";
  }

  std::string Damaged() const {
    return "Index file \"" + dir_.file("brelvane.mdx") + "\" is damaged.";
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(HandTreeTest, AFullInnerBlockWithItsPointerInTheBlockIsRead) {
  // Nine keyed entries and the extra pointer at byte 944: the layout other libraries write.
  std::vector<std::string> names;
  std::map<std::uint32_t, Block> blocks;
  Block root{{}, true};
  for (int leaf = 0; leaf < 10; ++leaf) {
    const std::string name(1, static_cast<char>('A' + leaf));
    names.push_back(name);
    const std::uint32_t page = 20 + 2 * leaf;
    blocks[page] = Block{{{static_cast<std::uint32_t>(leaf + 1), name}}, false};
    root.entries.emplace_back(page, name);
  }
  blocks[40] = root;
  Make(names, blocks, 40);
  std::vector<std::int32_t> shown;
  EXPECT_EQ(WalkAll(true, shown), "");
  EXPECT_EQ(shown, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(WalkAll(false, shown), "");
  EXPECT_EQ(shown, (std::vector<std::int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Search("J", 10), "");
}

TEST_F(HandTreeTest, DamagedTreesEndEveryWalkAndSearch) {
  const std::vector<std::string> same = {"X", "X", "X", "X"};
  const std::vector<std::string> distinct = {"A", "B", "C", "D"};
  const Block leaf1{{{1, "X"}, {2, "X"}}, false};
  const Block leaf2{{{3, "X"}, {4, "X"}}, false};
  // A chain of inner blocks, each of whose nine entries leads to the next: millions of paths
  // to one leaf.
  std::map<std::uint32_t, Block> fan;
  for (std::uint32_t level = 0; level < 7; ++level) {
    Block b{{}, true};
    for (int k = 0; k < 9; ++k) b.entries.emplace_back(30 + 2 * (level + 1), "X");
    fan[30 + 2 * level] = b;
  }
  fan[44] = leaf1;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::map<std::uint32_t, Block> blocks;
    std::uint32_t root;
    bool damaged;                       // the walks end with the damaged-index error
    std::vector<std::int32_t> forward;  // else what they show
  };
  const std::vector<Case> cases = {
      {"the same leaf twice among equal keys",
       same,
       {{20, leaf1}, {22, leaf2}, {24, Block{{{20, "X"}, {22, "X"}, {20, "X"}}, true}}},
       24,
       false,
       {1, 2, 3, 4}},
      {"the same leaf twice among growing keys",
       distinct,
       {{20, Block{{{1, "A"}, {2, "B"}}, false}},
        {22, Block{{{3, "C"}, {4, "D"}}, false}},
        {24, Block{{{20, "B"}, {22, "D"}, {20, "D"}}, true}}},
       24,
       true,
       {}},
      {"an inner block that leads back to itself",
       same,
       {{20, leaf1}, {24, Block{{{20, "X"}, {24, "X"}}, true}}},
       24,
       true,
       {}},
      {"a fan of paths to one leaf", same, fan, 30, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.names, c.blocks, c.root);
    std::vector<std::int32_t> shown;
    if (c.damaged) {
      EXPECT_EQ(WalkAll(true, shown), Damaged());
      EXPECT_EQ(WalkAll(false, shown), Damaged());
    } else {
      EXPECT_EQ(WalkAll(true, shown), "");
      EXPECT_EQ(shown, c.forward);
      EXPECT_EQ(WalkAll(false, shown), "");
      std::reverse(shown.begin(), shown.end());
      EXPECT_EQ(std::set<std::int32_t>(shown.begin(), shown.end()),
                std::set<std::int32_t>(c.forward.begin(), c.forward.end()));
      EXPECT_EQ(shown.size(), c.forward.size());
    }
    // A search for a record the tree does not hold ends.
    const std::string searched = Search(c.names[0], 99);
    EXPECT_TRUE(searched.empty() || searched == Damaged()) << searched;
  }
}

// Check walks the blocks themselves and names each rule of the tree that one breaks, whether
// or not a walk in order would stumble on it.
TEST_F(HandTreeTest, CheckNamesEachBrokenRuleOfTheTree) {
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  const Block ab{{{1, "A"}, {2, "B"}}, false};
  const Block cd{{{3, "C"}, {4, "D"}}, false};
  const Block empty{{}, false};
  struct Case {
    const char* what;
    std::map<std::uint32_t, Block> blocks;
    std::uint32_t root;
    std::vector<std::string> tree;  // what check says of the blocks
  };
  const std::vector<Case> cases = {
      {"a sound tree", {{20, ab}, {22, cd}, {24, Block{{{20, "B"}, {22, "D"}}, true}}}, 24, {}},
      {"an inner key that is not the largest below it",
       {{20, ab}, {22, cd}, {24, Block{{{20, "A"}, {22, "D"}}, true}}},
       24,
       {"the key of entry 1 of block 24 is not the largest key below it."}},
      {"leaves at two depths",
       {{20, ab},
        {22, cd},
        {26, Block{{{22, ""}}, true}},
        {24, Block{{{20, "B"}, {26, "D"}}, true}}},
       24,
       {"leaf block 22 lies at depth 2, leaf block 20 at depth 1."}},
      {"a keyed entry over an empty leaf",
       {{20, ab}, {22, empty}, {26, cd}, {24, Block{{{20, "B"}, {22, "B"}, {26, "D"}}, true}}},
       24,
       {"entry 2 of block 24 leads to no entry."}},
      {"one leaf reached twice",
       {{20, ab}, {22, cd}, {24, Block{{{20, "B"}, {22, "D"}, {20, "D"}}, true}}},
       24,
       {"entry 3 of block 24 names block 20, which the tree reaches before."}},
      {"a pointer to no block",
       {{20, ab}, {22, cd}, {24, Block{{{20, "B"}, {0, "C"}, {22, "D"}}, true}}},
       24,
       {"entry 2 of block 24 names no block."}},
      {"a block beyond the end of the file",
       {{20, ab}, {24, Block{{{20, "B"}, {90, "D"}}, true}}},
       24,
       {"block 90 lies beyond the end of the file."}},
      {"a block that counts more entries than it holds",
       {{20, ab}, {22, cd}, {24, Block{{{20, "B"}, {22, "D"}}, true}}},
       24,
       {"block 22 counts 60 entries; a block holds 9."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(names, c.blocks, c.root);
    if (std::string(c.what) == "a block that counts more entries than it holds") {
      Bytes mdx = ReadAll(dir_.file("brelvane.mdx"));
      mdx[22 * 512] = 60;
      WriteAll(dir_.file("brelvane.mdx"), mdx);
    }
    IndexedDbfFile table;
    Open(table, path_, pmReadOnly);
    std::vector<std::string> expected;
    for (const std::string& p : c.tree) expected.push_back("Tag NOM_IND: " + p);
    const std::vector<std::string> problems = CheckTableIndexes(table);
    // After what the walk in order finds of the same damage, if anything.
    ASSERT_GE(problems.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(problems.end() - static_cast<long>(expected.size()),
                                       problems.end()),
              expected);
  }
}

// The checks the tree edits make of the blocks they changed: a block that counts more entries
// than it can hold, and a leaf whose parent entry does not carry its largest key.
TEST_F(HandTreeTest, TheEditsChecksTellABrokenBlockFromASoundOne) {
  Make({"A", "B", "C", "D"},
       {{20, Block{{{1, "A"}, {2, "B"}}, false}},
        {22, Block{{{3, "C"}, {4, "D"}}, false}},
        {24, Block{{{20, "A"}, {22, "D"}}, true}}},
       24);
  IndexedDbfFile table;
  Open(table, path_, pmReadOnly);
  IndexFile& file = ProductionFile(table);
  ASSERT_TRUE(file.selectTag("NOM_IND"));
  TagTree& tree = *file.selected();
  tree.goFirst();
  ASSERT_TRUE(tree.stepForward());
  EXPECT_EQ(BrokenBlockRule(tree, *tree.leaf()), "");
  EXPECT_EQ(BrokenParentKey(tree, *tree.leaf()),
            "the key of entry 1 of block 24 is not the largest key of block 20.");
  ASSERT_TRUE(tree.stepForward() && tree.stepForward());
  EXPECT_EQ(tree.leaf()->page(), 22);
  EXPECT_EQ(BrokenParentKey(tree, *tree.leaf()), "");

  MdxBlock block(tree, nullptr);
  for (int count : {0, 1, 9, 10, 300}) {
    SCOPED_TRACE(count);
    PutLe32(block.buffer(), static_cast<std::uint32_t>(count));
    block.computeRange();
    EXPECT_EQ(BrokenBlockRule(tree, block).empty(), count <= 9) << BrokenBlockRule(tree, block);
  }
#ifndef NDEBUG
  EXPECT_DEATH(AssertBlockRules(tree, block), "broke a rule of the tree: block -1 counts 300");
  tree.goFirst();
  ASSERT_TRUE(tree.stepForward());
  EXPECT_DEATH(AssertParentKey(tree, *tree.leaf()), "is not the largest key of block 20");
#endif
}

}  // namespace
}  // namespace brelvane
