// Damaged copies of an exam table and of its index, and what each command of brelvane-table
// makes of them: a broken table is never reported as sound, reindex makes a sound index from
// whatever the old one holds, and what it cannot mend it says so.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

std::uint32_t Le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n; i-- > 0;)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Offsets in the exam table: header 289 bytes, rows of 570, FREQUENCE at 267 of a row.
constexpr std::size_t kHeaderLength = 289;
constexpr std::size_t kRowLength = 570;
constexpr std::size_t kFrequenceAt = 1 + 100 + 150 + 8 + 8;
// The first tag's header block in the index: its page (of 512 bytes) is the first word of the
// tag table's first entry at 544; the key expression starts 22 bytes into it.
std::size_t FirstTagHeader(const std::string& mdx) {
  return static_cast<std::size_t>(Le(mdx, 544, 4)) * 512;
}

struct Damage {
  std::string name;
  std::string file;  // "brelvane.DBF" or "brelvane.mdx"
  std::function<void(std::string&)> make;
  // The first line check prints after the table path and ": " ("@DIR@" for the data folder);
  // empty: only check's failure is compared.
  std::string check;
  bool reindexMends;  // reindex exits 0 and check then finds nothing
  // Otherwise reindex's exit status and the last line it prints on standard error ("@TABLE@"
  // for the table's path; empty: not compared).
  int reindexStatus = 1;
  std::string reindexError = {};
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class BrelvaneTableDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(BrelvaneTableDamage, IsReportedAndMendedOrRefused) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string data = dir.path();
  const std::string table = data + "/brelvane.DBF";
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), "NOM;FREQUENCE\nBRUN;60\nDUVAL;72\nMOREAU;80\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  std::string bytes = ReadFile(dir.file(d.file));
  d.make(bytes);
  WriteFile(dir.file(d.file), bytes);

  const ToolRun checked = RunTool(dir, "check " + data);
  EXPECT_EQ(checked.status, 1) << checked.out;
  if (!d.check.empty()) {
    std::string expected = table + ": " + d.check;
    for (std::size_t at; (at = expected.find("@DIR@")) != std::string::npos;)
      expected.replace(at, 5, data);
    EXPECT_EQ(checked.out.substr(0, checked.out.find('\n') + 1), expected);
  }

  // A damaged table or index never lists fewer exams with success.
  const ToolRun listed = RunTool(dir, "dump " + data);
  if (listed.status == 0) {
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 4) << listed.out;
  }

  const ToolRun rebuilt = RunTool(dir, "reindex " + data);
  if (!d.reindexMends) {
    EXPECT_EQ(rebuilt.status, d.reindexStatus) << rebuilt.err;
    if (!d.reindexError.empty()) {
      std::string expected = d.reindexError;
      expected.replace(expected.find("@TABLE@"), 7, table);
      const std::size_t last = rebuilt.err.rfind('\n', rebuilt.err.size() - 2);
      EXPECT_EQ(rebuilt.err.substr(last == std::string::npos ? 0 : last + 1), expected);
    }
    EXPECT_EQ(RunTool(dir, "check " + data).status, 1);
    return;
  }
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  const ToolRun after = RunTool(dir, "check " + data);
  EXPECT_EQ(after.out, table + ": no problem found\n");
  const ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  const std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  ASSERT_GE(mdx.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(mdx[31]), 0x0E);  // the table's driver
}

INSTANTIATE_TEST_SUITE_P(
    Damages, BrelvaneTableDamage,
    ::testing::Values(
        // A row a dead writer never wrote, in the middle of the table.
        Damage{"unwritten_row", "brelvane.DBF",
               [](std::string& b) {
                 std::fill_n(b.begin() + kHeaderLength + kRowLength, kRowLength, '\0');
                 b[kHeaderLength + kRowLength] = 0x1A;
               },
               "Record 2 was never written whole (its first byte is \\x1A); reindex makes it a "
               "deleted blank row.\n",
               true},
        Damage{"index_root_beyond_file", "brelvane.mdx",
               [](std::string& b) {
                 const std::size_t tag = FirstTagHeader(b);
                 b[tag] = '\xFF';
                 b[tag + 1] = '\xFF';
                 b[tag + 2] = '\x7F';
               },
               "Index file \"@DIR@/brelvane.mdx\" is damaged. Rebuild the index with: "
               "brelvane-table reindex \"@DIR@/\"\n",
               true},
        Damage{"index_cut_short", "brelvane.mdx", [](std::string& b) { b.resize(2048 + 700); }, "",
               true},
        Damage{"index_header_garbage", "brelvane.mdx",
               [](std::string& b) { std::fill_n(b.begin(), 64, '\xEE'); }, "", true},
        Damage{"tag_expression", "brelvane.mdx",
               [](std::string& b) {
                 const std::size_t at = FirstTagHeader(b) + 22;
                 b.replace(at, 4, std::string("N#M\0", 4));
               },
               "", true},
        Damage{"index_driver", "brelvane.mdx", [](std::string& b) { b[31] = 0x1B; }, "", true},
        Damage{"field_name", "brelvane.DBF", [](std::string& b) { b[32 * 8 + 3] = 'F'; },
               "Field SEXE is missing from the table's header.\n", false, 1,
               "brelvane-table: @TABLE@: the table's fields are damaged; restore it from a "
               "backup copy\n"},
        Damage{"header_one_byte_longer", "brelvane.DBF",
               [](std::string& b) { b[8] = static_cast<char>(b[8] + 1); }, "", false, 1,
               "brelvane-table: @TABLE@: Invalid DBF file. The table is damaged: restore it from "
               "a backup copy.\n"},
        Damage{"record_one_byte_longer", "brelvane.DBF",
               [](std::string& b) { b[10] = static_cast<char>(b[10] + 1); }, "", false, 1,
               "brelvane-table: @TABLE@: Invalid DBF file. The table is damaged: restore it from "
               "a backup copy.\n"},
        Damage{
            "number_not_a_number", "brelvane.DBF",
            [](std::string& b) { b.replace(kHeaderLength + kRowLength + kFrequenceAt, 4, " ]51"); },
            // The index is sound: reindex has nothing to mend, and the value stays reported.
            "Record 2: field FREQUENCE holds \" ]51\", which is not a number.\n", false, 0, ""},
        // Another program's heart rate of 1: an RR no exam can show.
        Damage{
            "heart_rate_of_one", "brelvane.DBF",
            [](std::string& b) { b.replace(kHeaderLength + kRowLength + kFrequenceAt, 4, "   1"); },
            "Record 2: FREQUENCE 1 gives an RR interval of 60000 ms, more than the 32767 ms an "
            "exam can show; its RR and QTc values stay empty until the heart rate is corrected.\n",
            false, 0, ""}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// A writer killed in the middle of an append whose change of the index it had half written: a
// row the count does not cover and a tree no tag can be read from. With nobody else on the
// table, the next command makes the index anew and completes the append; nothing is lost.
TEST(BrelvaneTableCrashDamage, AnInterruptedAppendWithATornIndexIsCompletedByTheNextCommand) {
  TempDir dir;
  const std::string data = dir.path();
  const std::string table = data + "/brelvane.DBF";
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), "NOM;FREQUENCE\nBRUN;60\nDUVAL;72\nMOREAU;80\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  std::string bytes = ReadFile(table);
  ASSERT_EQ(bytes.size(), kHeaderLength + 3 * kRowLength);
  std::string row = bytes.substr(kHeaderLength + 2 * kRowLength, kRowLength);
  row.replace(1, 6, "ZOLA  ");
  WriteFile(table, bytes + row);
  std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  const std::size_t tag = FirstTagHeader(mdx);
  mdx[tag] = '\xFF';
  mdx[tag + 1] = '\xFF';
  mdx[tag + 2] = '\x7F';
  WriteFile(dir.file("brelvane.mdx"), mdx);

  const ToolRun checked = RunTool(dir, "check " + data);
  EXPECT_EQ(checked.out, table + ": no problem found\n");
  EXPECT_NE(checked.err.find("has been completed"), std::string::npos) << checked.err;
  const ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  std::string names;
  for (std::size_t line = dumped.out.find('\n') + 1; line < dumped.out.size();) {
    const std::size_t end = dumped.out.find('\n', line);
    names += dumped.out.substr(line, dumped.out.find(';', line) - line) + " ";
    line = end + 1;
  }
  EXPECT_EQ(names, "BRUN DUVAL MOREAU ZOLA ");
}

// Check walks every block of each tag too: an inner key that is no longer the largest key below
// it misleads searches, though a walk in order still meets every row where it belongs.
TEST(BrelvaneTableTreeDamage, CheckNamesTheBlockThatBreaksARuleOfTheTree) {
  TempDir dir;
  const std::string data = dir.path();
  const std::string table = data + "/brelvane.DBF";
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  std::string csv = "NOM;FREQUENCE\n";
  for (int i = 0; i < 12; ++i) csv += "NOM" + std::to_string(10 + i) + ";60\n";
  WriteFile(dir.file("in.csv"), csv);
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  ASSERT_EQ(RunTool(dir, "check " + data).out, table + ": no problem found\n");
  // The first tag's root: an inner block, its first entry's key (after the 8-byte block header
  // and the 4-byte pointer) made smaller than the keys below it.
  std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  const std::uint32_t root = Le(mdx, FirstTagHeader(mdx), 4);
  const std::size_t key = root * 512 + 8 + 4;
  ASSERT_EQ(mdx.substr(key, 3), "NOM");
  mdx[key] = 'A';
  WriteFile(dir.file("brelvane.mdx"), mdx);

  const ToolRun checked = RunTool(dir, "check " + data);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, table + ": Tag NOMINDEX: the key of entry 1 of block " +
                             std::to_string(root) + " is not the largest key below it.\n");
  ASSERT_EQ(RunTool(dir, "reindex " + data).status, 0);
  EXPECT_EQ(RunTool(dir, "check " + data).out, table + ": no problem found\n");
}

}  // namespace
