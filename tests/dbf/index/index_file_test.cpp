// Index file layout: the frame of a new MDX, its tags and tag headers byte by byte, the tag
// table limits, level-7 files, NDX files, and damaged files refused with the damaged-index
// error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"
#include "support/index_keys.h"
#include "support/le_bytes.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;

using testing::Le16;
using testing::Le32;
using testing::ReadAll;
using testing::TempDir;
using testing::TestOwner;
using testing::WriteAll;

// Byte 0 of the row stays blank and the name starts at byte 1, padded with blanks to 100
// characters. The name is copied unchecked, so it must not be longer than 100.
std::vector<std::uint8_t> Row(const std::string& name) {
  std::vector<std::uint8_t> row(101, ' ');
  std::memcpy(row.data() + 1, name.data(), name.size());
  return row;
}

// Member order matters: dir_ is initialised from tmp_, so tmp_ has to be declared first.
class IndexFileTest : public ::testing::Test {
 protected:
  // Auto-create lets one helper serve both purposes: the first call for a name creates the file,
  // and a later call reads back what an earlier one wrote. The mode and auto-create flag are set
  // before open().
  std::unique_ptr<IndexFile> Open(const std::string& name, PagedFileMode mode = pmExclusiveOpen) {
    auto f = std::make_unique<IndexFile>(owner_);
    f->assignFileName((dir_ / name).string());
    f->setMode(mode);
    f->setAutoCreate(true);
    f->open();
    return f;
  }

  // The message carries the full path, so a comparison with it also proves which file was refused.
  std::string Damaged(const std::string& name) {
    return "Index file \"" + (dir_ / name).string() + "\" is damaged.";
  }

  TempDir tmp_;
  fs::path dir_ = tmp_.path();
  TestOwner owner_;
};

TEST_F(IndexFileTest, OneTagFileIsEightPages) {
  auto f = Open("one.mdx");
  f->addTag("NOM", "NOM_IND", {});
  f->close();
  auto b = ReadAll(dir_ / "one.mdx");
  // Eight pages of 512 bytes make 4096: pages 0 to 3 hold the file header and tag table, 4 and 5
  // the tag header, 6 and 7 the empty root block.
  ASSERT_EQ(b.size(), 8u * 512);
  EXPECT_EQ(Le32(b, 32), 8u);
  EXPECT_EQ(Le16(b, 28), 1);
  EXPECT_EQ(Le32(b, 544), 4u);       // tag header page
  EXPECT_EQ(Le32(b, 2048), 6u);      // root
  EXPECT_EQ(Le32(b, 2048 + 4), 6u);  // page counter: reset to 4, one root allocated
  EXPECT_EQ(b[2048 + 8], 0x10);
  EXPECT_EQ(b[2048 + 9], 'C');
  EXPECT_EQ(Le16(b, 2048 + 12), 100);
  // A block is 1024 bytes with 8 in front of its entries. An entry takes 104, a 4-byte number and
  // the 100-byte key, so (1024 - 8) / 104 gives 9 whole entries.
  EXPECT_EQ(Le16(b, 2048 + 14), 9);
  EXPECT_EQ(Le16(b, 2048 + 18), 104);
  EXPECT_EQ(Le16(b, 2048 + 20), 2);
  EXPECT_EQ(b[2048 + 246], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[2048 + 24])), "NOM");
  EXPECT_EQ(b[544 + 15], 0x10);  // key format without the expression option
  // The empty root is written: all zero.
  for (std::size_t i = 3072; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(IndexFileTest, ExamTableIndexWithTwoTags) {
  auto f = Open("brelvane.mdx");
  TagOptions expr;
  expr.expression = true;
  f->addTag("NOM", "NOMINDEX", expr);
  f->addTag("NOM", "NOM_IND", expr);
  f->close();
  auto b = ReadAll(dir_ / "brelvane.mdx");
  // Twelve pages: four for the file header and tag table, then for each tag two of tag header and
  // two of root block.
  ASSERT_EQ(b.size(), 6144u);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::vector<std::uint8_t> head(48, 0);
  head[0] = 2;
  // tm_year already counts from 1900 and is stored as it is, while tm_mon counts from 0 and needs
  // the 1 added.
  head[1] = static_cast<std::uint8_t>(local.tm_year);
  head[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
  head[3] = static_cast<std::uint8_t>(local.tm_mday);
  std::memcpy(&head[4], "brelvane", 8);
  head[20] = 2;
  // Bytes 22 and 23 read little-endian as 0x0400, or 1024, which is the two 512-byte pages of a
  // block.
  head[22] = 0x00;
  head[23] = 0x04;
  head[24] = 1;
  head[25] = 48;
  head[26] = 32;
  head[28] = 2;
  head[31] = 0x0E;
  // The next free page equals the file's length in pages: 6144 / 512 = 12.
  head[32] = 12;
  head[44] = head[1];
  head[45] = head[2];
  head[46] = head[3];
  // Comparing all 48 bytes at once also proves that the bytes not set above are zero.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 48), head);
  EXPECT_EQ(b[529], 1);
  // Tag table entries, 32 bytes each from 544.
  const char* names[] = {"NOMINDEX", "NOM_IND"};
  // The second tag header follows the first tag's root block: 4 + 2 + 2 = 8.
  std::uint32_t pages[] = {4, 8};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> entry(32, 0);
    entry[0] = static_cast<std::uint8_t>(pages[i]);
    std::memcpy(&entry[4], names[i], std::strlen(names[i]));
    entry[15] = 0x00;
    entry[19] = 2;
    entry[20] = 'C';
    std::size_t at = 544 + 32 * i;
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + at, b.begin() + at + 32), entry) << i;
    // Each root lies directly behind its two-page tag header, at pages 6 and 10.
    EXPECT_EQ(Le32(b, pages[i] * 512), pages[i] + 2);
    // The expression option clears the key format in the tag table entry only; the tag header
    // still holds 0x10.
    EXPECT_EQ(b[pages[i] * 512 + 8], 0x10);
    EXPECT_EQ(b[pages[i] * 512 + 23], 0);
  }
  // Nothing else in the header.
  for (std::size_t i = 48; i < 2048; ++i) {
    // Byte 529 and the two entries, 544 to 607, were checked above. The loop ends at 2048, where
    // the first tag header begins.
    if (i == 529 || (i >= 544 && i < 608)) continue;
    ASSERT_EQ(b[i], 0) << i;
  }
  auto g = Open("brelvane.mdx");
  std::vector<std::string> list;
  g->listTags(list);
  EXPECT_EQ(list, (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
  // The search ignores case and returns the position in the table, counted from 0.
  EXPECT_EQ(g->findTag("nom_ind"), 1);
  EXPECT_FALSE(g->maintainCurrentTagOnly());
}

TEST_F(IndexFileTest, RemovingTheMiddleTagKeepsTheOthers) {
  auto f = Open("three.mdx");
  f->addTag("K4", "FIRST", {});
  f->addTag("K4", "SECOND", {});
  f->addTag("K4", "THIRD", {});
  auto row = Row("ABCD");
  // No tag is selected here: insertKey puts the row's key into every tag, which is why both
  // surviving tags hold record 1 below.
  ASSERT_TRUE(f->insertKey(1, row.data()));
  f->removeTag("second");
  f->close();
  auto b = ReadAll(dir_ / "three.mdx");
  EXPECT_EQ(Le16(b, 28), 2);
  // Tag headers were given pages 4, 8 and 12 in order of creation. Removal closes the gap in the
  // table but leaves THIRD's header on page 12.
  EXPECT_EQ(Le32(b, 544 + 32), 12u);  // THIRD's tag header moved into the second entry
  // The third entry, now unused, must be cleared and not keep a second copy of THIRD.
  for (std::size_t i = 544 + 64; i < 544 + 96; ++i) ASSERT_EQ(b[i], 0) << i;
  auto g = Open("three.mdx");
  std::vector<std::string> list;
  g->listTags(list);
  EXPECT_EQ(list, (std::vector<std::string>{"FIRST", "THIRD"}));
  for (const char* name : {"FIRST", "THIRD"}) {
    ASSERT_TRUE(g->selectTag(name));
    TagTree& tree = *g->selected();
    // goFirst stands before the first entry, so one step is needed to reach it. The failed second
    // step proves that there is just one entry.
    tree.goFirst();
    ASSERT_TRUE(tree.stepForward());
    EXPECT_EQ(tree.currentRecord(), 1);
    EXPECT_FALSE(tree.stepForward());
  }
  EXPECT_FALSE(g->selectTag("SECOND"));
}

TEST_F(IndexFileTest, FortyEighthTagIsRefusedAndChangesNothing) {
  auto f = Open("full.mdx");
  for (int i = 0; i < 47; ++i) f->addTag("K4", "T" + std::to_string(i), {});
  // Without the flush, the snapshot could miss tag data still held in memory and differ from the
  // closed file for that reason alone.
  f->flush();
  auto before = ReadAll(dir_ / "full.mdx");
  try {
    f->addTag("K4", "T47", {});
    FAIL() << "no error";
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(), "Can not create index: too many indexes in file.");
  }
  // The comparison waits for close, so that a change the refused call left in memory would reach
  // the file and show.
  f->close();
  EXPECT_EQ(ReadAll(dir_ / "full.mdx"), before);
}

TEST_F(IndexFileTest, TagNamesAreCutAndUpperCased) {
  auto f = Open("names.mdx");
  f->addTag("K4", "abcdefghijk", {});
  f->close();
  auto b = ReadAll(dir_ / "names.mdx");
  // The name starts 4 bytes into the entry at 544. Both strings are built with an explicit length
  // of 11, so the zero after the ten kept letters is compared too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[548]), 11),
            std::string("ABCDEFGHIJ\0", 11));
  auto g = Open("names.mdx");
  EXPECT_EQ(g->findTag("ABCDEFGHIJ"), 0);
}

TEST_F(IndexFileTest, LevelSevenFileHoldsLongNames) {
  // The owner's version chooses the format only while the file is being created.
  owner_.version = DbfVersion::xBaseVII;
  const std::string longName = "A_TAG_NAME_OF_THIRTY_TWO_LETTERS";
  ASSERT_EQ(longName.size(), 32u);
  {
    auto f = Open("seven.mdx");
    EXPECT_EQ(f->kind(), IndexKind::ikMdx7);
    EXPECT_EQ(f->maxTags(), 31);
    // The name passed in has 35 characters; the last three must be cut off.
    f->addTag("N", longName + "XYZ", {});
    f->close();
  }
  auto b = ReadAll(dir_ / "seven.mdx");
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[25], 32);
  EXPECT_EQ(b[26], 48);
  // Entries are 48 bytes here, and the first tag sits one entry length past 512, at 560. The same
  // rule gives 544 for 32-byte entries. Both tables end at 2048: 32 * 48 and 48 * 32 are each
  // 1536.
  EXPECT_EQ(Le32(b, 560), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[564])), longName);
  // These are bytes 19 and 20 of the shorter entry, moved 22 places by the longer name.
  EXPECT_EQ(b[560 + 41], 2);
  EXPECT_EQ(b[560 + 42], 'N');
  owner_.version = DbfVersion::xBaseIV;  // the file's byte 0 decides once it exists
  auto g = Open("seven.mdx");
  EXPECT_EQ(g->kind(), IndexKind::ikMdx7);
  EXPECT_EQ(g->findTag(longName), 0);
  ASSERT_TRUE(g->selectTag(longName));
  TagTree& tree = *g->selected();
  EXPECT_EQ(tree.header().keyType(), 'N');
  // A numeric MDX key is a 12-byte decimal; an NDX file stores an 8-byte double instead.
  EXPECT_EQ(tree.header().keyLength(), 12);
}

TEST_F(IndexFileTest, TagChangesAreRefused) {
  struct Case {
    const char* expression;
    bool exclusive;
    const char* message;
  };
  const Case cases[] = {
      {"K4", false, "Exclusive access is required for this operation."},
      {"D", true, "Invalid index type: can only be string or float."},
      {"K101", true, "Index result for \"K101\" too long, >100 characters (101)."},
  };
  for (const Case& c : cases) {
    auto f = Open("refused.mdx");
    // Access is taken away after the open, so addTag is what meets it.
    owner_.exclusive = c.exclusive;
    try {
      f->addTag(c.expression, "X", {});
      ADD_FAILURE() << c.expression;
    } catch (const DbfError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused tag must not leave a partly made entry behind.
    EXPECT_EQ(f->tagCount(), 0);
    owner_.exclusive = true;
  }
  auto f = Open("refused.mdx");
  f->addTag("K4", "X", {});
  owner_.exclusive = false;
  EXPECT_THROW(f->removeTag("X"), DbfError);
  EXPECT_EQ(f->tagCount(), 1);
}

TEST_F(IndexFileTest, NdxFileHasItsTagInTheHeader) {
  {
    auto f = Open("single.ndx");
    EXPECT_EQ(f->kind(), IndexKind::ikNdx);
    TagOptions unique;
    unique.uniqueness = Uniqueness::umUnique;
    f->addTag("N", "", unique);
    f->close();
  }
  auto b = ReadAll(dir_ / "single.ndx");
  // One 512-byte header page and one root page; NDX blocks are a single page, not two.
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(Le32(b, 0), 1u);  // root
  EXPECT_EQ(Le32(b, 4), 2u);  // next free page
  EXPECT_EQ(b[8], 0x40);
  EXPECT_EQ(b[9], 'N');
  EXPECT_EQ(Le16(b, 10), 0x5800);
  EXPECT_EQ(Le16(b, 12), 8);
  EXPECT_EQ(Le16(b, 14), 31);  // (512 - 4) / 16
  EXPECT_EQ(Le16(b, 16), 1);
  EXPECT_EQ(Le16(b, 18), 16);
  // Byte 23 reflects the unique option; the tags without it in the MDX test have 0 there.
  EXPECT_EQ(b[23], 1);
  auto g = Open("single.ndx");
  // The tag was added with an empty name and answers to the file's name without its extension.
  EXPECT_EQ(g->findTag("SINGLE"), 0);
  EXPECT_TRUE(g->maintainCurrentTagOnly());
  // Keys are doubles; a few rows go in and come out in order.
  for (double v : {3.5, -1.0, 2.0}) {
    std::vector<std::uint8_t> row(13, ' ');
    std::memcpy(row.data() + 1, &v, 8);
    // Record numbers are derived from the values so that they rise together: -1.0 gives 8, 2.0
    // gives 14 and 3.5 gives 17. The expected order below is therefore key order, not insertion
    // order.
    ASSERT_TRUE(g->insertKey(static_cast<int>(v * 2) + 10, row.data()));
  }
  g->selectTag("");
  TagTree& tree = *g->selected();
  tree.goFirst();
  std::vector<int> order;
  while (tree.stepForward()) order.push_back(tree.currentRecord());
  EXPECT_EQ(order, (std::vector<int>{8, 14, 17}));
  // The file is its only tag, so removing the tag deletes the file.
  g->removeTag("");
  EXPECT_FALSE(fs::exists(dir_ / "single.ndx"));
}

// A valid two-level MDX, then one damage at a time: each open, walk or insert must fail with
// the damaged-index error and never read outside a block.
TEST_F(IndexFileTest, DamagedFilesAreRefused) {
  {
    auto f = Open("good.mdx");
    f->addTag("K8", "T", {});
    f->selectTag("T");
    // 37 and 120 share no factor, so the products modulo 120 visit each number once: 120 distinct
    // keys in scrambled order. A block takes 84 entries of 12 bytes, so the root has to split.
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "K%05d", (i * 37) % 120);
      auto row = Row(name);
      ASSERT_TRUE(f->insertKey(i + 1, row.data()));
    }
    f->close();
  }
  const auto good = ReadAll(dir_ / "good.mdx");
  const std::uint32_t root = Le32(good, 2048);
  ASSERT_GT(root, 6u);  // the tree has grown a new root
  struct Mutation {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  const std::size_t r = root * 512;
  // Offsets 28, 26 and 32 lie in the file header, 544 in the tag table and 2048 in the tag header.
  // At r is the root's entry count and at r + 8 its first child. Page numbers are little-endian:
  // {0, 0, 1, 0} is page 65536 and {0x00, 0x10, 0, 0} page 4096, both far past the end. A count of
  // 0xC8, 200, exceeds the 84 entries that fit.
  const Mutation mutations[] = {
      {"tags in use beyond the table", 28, {60, 0}},
      {"tag entry length too short", 26, {8}},
      {"tag header page 0", 544, {0, 0, 0, 0}},
      {"tag header page in the file header", 544, {2, 0, 0, 0}},
      {"tag header page beyond the file", 544, {0, 0, 1, 0}},
      {"tag header page negative", 544, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"root page 0", 2048, {0, 0, 0, 0}},
      {"root page beyond the file", 2048, {0x00, 0x10, 0, 0}},
      {"numeric key of 4 bytes", 2048 + 9, {'N', 0, 0, 4, 0}},
      {"root count beyond a block", r, {0xC8, 0}},
      {"first child in the header", r + 8, {1, 0, 0, 0}},
      {"first child beyond the file", r + 8, {0, 0, 0, 0x40}},
      {"first child is the root (a cycle)",
       r + 8,
       {static_cast<std::uint8_t>(root), static_cast<std::uint8_t>(root >> 8), 0, 0}},
      {"next free page in the header", 32, {1, 0, 0, 0}},
  };
  for (const Mutation& m : mutations) {
    // Each case starts from a fresh copy, so damages never add up.
    auto bytes = good;
    std::copy(m.bytes.begin(), m.bytes.end(), bytes.begin() + m.offset);
    WriteAll(dir_ / "bad.mdx", bytes);
    try {
      // The open is inside the try because a damage may be refused there already, or only by the
      // walk, the inserts or the close.
      auto f = Open("bad.mdx");
      for (int i = 0; i < f->tagCount(); ++i) {
        std::vector<std::string> names;
        f->listTags(names);
        f->selectTag(names[i]);
        TagTree& tree = *f->selected();
        tree.goFirst();
        int guard = 0;
        // The guard ends the walk if a cycle goes unnoticed, so the test fails instead of hanging.
        while (tree.stepForward() && ++guard < 100000) {
        }
        for (int k = 0; k < 40; ++k) {
          // These keys sort after the K keys, and their record numbers are clear of the 1 to 120
          // in use.
          auto row = Row("ZZ" + std::to_string(k));
          f->insertKey(1000 + k, row.data());
        }
      }
      f->close();
      // A non-fatal failure lets the remaining damages run.
      ADD_FAILURE() << m.what << ": no error";
    } catch (const DbfError& e) {
      EXPECT_EQ(e.what(), Damaged("bad.mdx")) << m.what;
    }
  }
}

}  // namespace
}  // namespace brelvane
