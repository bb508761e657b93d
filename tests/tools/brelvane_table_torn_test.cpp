// A torn index block: every 512-byte page of the index of a small exam table zeroed whole, its
// first half zeroed, or the file cut there, and what `dump` makes of it. A dump either lists
// every exam once in name order (the index being sound where it walks, or healed by the dump
// itself when nobody else holds the table) or fails naming the reindex that mends it: never a
// shorter listing with status 0.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "dbf/dbf_file.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

constexpr std::size_t kPage = 512;

// 300 exams whose names are not in the order of their rows, so that both tags have inner
// blocks and a walk in row order would not pass for name order.
std::string ExamsCsv() {
  std::string csv = "NOM;PRENOM;FREQUENCE;MAXIMAL\n";
  for (int i = 0; i < 300; ++i) {
    const int n = (i * 7919) % 1000;
    csv += "N" + std::to_string(100000 + n) + ";P" + std::to_string(i) + ";" +
           std::to_string(40 + i % 90) + ";400\n";
  }
  return csv;
}

struct Outcomes {
  int healed = 0;        // the whole listing, in order, status 0
  int refused = 0;       // status 1 and the advice to reindex
  int shortListing = 0;  // status 0 and not the whole listing: the fault
  int otherFailure = 0;  // a failure without the advice
  std::string firstFault;
};

enum class Tear { tWhole, tHalf, tCut };

// Alone on the table, or with another program holding it open (then nothing is mended and
// the damage must be refused).
class BrelvaneTableTornIndex : public ::testing::TestWithParam<bool> {};

TEST_P(BrelvaneTableTornIndex, EveryTornPageIsHealedOrRefusedNeverListedShort) {
  const bool held = GetParam();
  TempDir dir;
  const std::string data = dir.path() + "/data";
  const std::string work = dir.path() + "/work";
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), ExamsCsv());
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  const ToolRun sound = RunTool(dir, "dump " + data);
  ASSERT_EQ(sound.status, 0);
  const std::string table = ReadFile(data + "/brelvane.DBF");
  const std::string mdx = ReadFile(data + "/brelvane.mdx");
  ASSERT_EQ(mdx.size() % kPage, 0u);
  const std::size_t pages = mdx.size() / kPage;
  ASSERT_GT(pages, 50u);

  Outcomes outcomes;
  for (std::size_t page = 0; page < pages; ++page) {
    // Held by another program, nothing is mended: one tear a page tells refusals enough.
    for (Tear tear : {Tear::tWhole, Tear::tHalf, Tear::tCut}) {
      if (held && tear != Tear::tWhole) continue;
      std::string torn = mdx;
      if (tear == Tear::tCut) {
        torn.resize(page * kPage);
      } else {
        std::fill_n(torn.begin() + static_cast<std::ptrdiff_t>(page * kPage),
                    tear == Tear::tWhole ? kPage : kPage / 2, '\0');
      }
      std::filesystem::remove_all(work);
      std::filesystem::create_directories(work);
      WriteFile(work + "/brelvane.DBF", table);
      WriteFile(work + "/brelvane.mdx", torn);
      std::optional<brelvane::DbfFile> holder;
      if (held) {
        holder.emplace();
        holder->assignFileName(work + "/brelvane.DBF");
        holder->setMode(brelvane::pmSharedOpen);
        holder->setIndexFileOpener(
            [](brelvane::DbfFile&, brelvane::IndexFileOpening&) { return nullptr; });
        holder->openTable();
      }
      const ToolRun dumped = RunTool(dir, "dump " + work);
      holder.reset();
      const std::string what = "page " + std::to_string(page) +
                               (tear == Tear::tWhole  ? " zeroed"
                                : tear == Tear::tHalf ? " half zeroed"
                                                      : " cut") +
                               ": status " + std::to_string(dumped.status) + ", " + dumped.err;
      if (dumped.status == 0 && dumped.out == sound.out) {
        ++outcomes.healed;
      } else if (dumped.status == 1 && dumped.out.empty() &&
                 dumped.err.find("brelvane-table reindex") != std::string::npos) {
        ++outcomes.refused;
      } else if (dumped.status == 0) {
        ++outcomes.shortListing;
        if (outcomes.firstFault.empty()) outcomes.firstFault = what;
      } else {
        ++outcomes.otherFailure;
        if (outcomes.firstFault.empty()) outcomes.firstFault = what;
      }
    }
  }
  std::printf(
      "torn index blocks, %s: %zu cases: %d listed whole, %d refused naming reindex, "
      "%d short, %d other failures\n",
      held ? "table held by another program" : "alone", (held ? 1 : 3) * pages, outcomes.healed,
      outcomes.refused, outcomes.shortListing, outcomes.otherFailure);
  EXPECT_EQ(outcomes.shortListing, 0) << outcomes.firstFault;
  EXPECT_EQ(outcomes.otherFailure, 0) << outcomes.firstFault;
}

INSTANTIATE_TEST_SUITE_P(Holders, BrelvaneTableTornIndex, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Held") : std::string("Alone");
                         });

// With another program holding the table, the damage is not mended behind its back: the dump
// lists nothing, fails and says how to rebuild the index. Alone again, the next dump heals it.
TEST(BrelvaneTableTornIndexCommands, ATableHeldElsewhereIsRefusedThenHealedWhenAlone) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), ExamsCsv());
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  const std::string sound = RunTool(dir, "dump " + data).out;
  // The first half of NOM_IND's root zeroed: its tag header is the second entry of the tag
  // table at 544, each entry 32 bytes, the page its first word.
  std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(mdx[at + i]);
    return v;
  };
  const std::size_t root = le32(le32(544 + 32) * kPage) * kPage;
  std::fill_n(mdx.begin() + static_cast<std::ptrdiff_t>(root), kPage / 2, '\0');
  WriteFile(dir.file("brelvane.mdx"), mdx);
  {
    brelvane::DbfFile holder;
    holder.assignFileName(dir.file("brelvane.DBF"));
    holder.setMode(brelvane::pmSharedOpen);
    holder.setIndexFileOpener(
        [](brelvane::DbfFile&, brelvane::IndexFileOpening&) { return nullptr; });
    holder.openTable();
    const ToolRun refused = RunTool(dir, "dump " + data);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "brelvane-table: Index file \"" + data +
                               "/brelvane.mdx\" is damaged. Rebuild the index with: "
                               "brelvane-table reindex \"" +
                               data + "/\"\n");
  }
  const ToolRun healed = RunTool(dir, "dump " + data);
  EXPECT_EQ(healed.status, 0);
  EXPECT_EQ(healed.out, sound);
  EXPECT_NE(healed.err.find("the index has been rebuilt from its 300 rows"), std::string::npos)
      << healed.err;
  EXPECT_EQ(RunTool(dir, "check " + data).out, data + "/brelvane.DBF: no problem found\n");
}

// An import alone on a table with a torn index heals the index first, then appends: the new
// exam takes its place in name order among all the others.
TEST(BrelvaneTableTornIndexCommands, AnImportAloneHealsTheIndexThenAppends) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), ExamsCsv());
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(mdx[at + i]);
    return v;
  };
  // NOM_IND's root zeroed.
  std::fill_n(mdx.begin() + static_cast<std::ptrdiff_t>(le32(le32(544 + 32) * kPage) * kPage),
              kPage, '\0');
  WriteFile(dir.file("brelvane.mdx"), mdx);
  WriteFile(dir.file("one.csv"), "NOM;FREQUENCE\nAAA;70\n");
  const ToolRun imported = RunTool(dir, "import " + dir.file("one.csv") + " " + data);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.err.find("the index has been rebuilt from its 300 rows"), std::string::npos)
      << imported.err;
  const ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0);
  EXPECT_EQ(std::count(dumped.out.begin(), dumped.out.end(), '\n'), 302);
  EXPECT_EQ(dumped.out.substr(dumped.out.find('\n') + 1, 4), "AAA;");
  EXPECT_EQ(RunTool(dir, "check " + data).out, data + "/brelvane.DBF: no problem found\n");
}

// The reports open the table as the program does: a damaged index is rebuilt there too, said on
// standard error, and the list holds every exam.
TEST(BrelvaneReportTornIndex, ListsEveryExamAndSaysTheIndexWasRebuilt) {
#ifndef BRELVANE_REPORT_TOOL
  GTEST_SKIP() << "brelvane-report is built with the desktop side only";
#endif
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"), ExamsCsv());
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(mdx[at + i]);
    return v;
  };
  std::fill_n(mdx.begin() + static_cast<std::ptrdiff_t>(le32(le32(544 + 32) * kPage) * kPage),
              kPage / 2, '\0');
  WriteFile(dir.file("brelvane.mdx"), mdx);
  const std::string list = dir.file("list.csv");
  const std::string cmd = "env -u BRELVANE_DATA_DIR -u DISPLAY " +
                          std::string(BRELVANE_BINARY_DIR) +
                          "/tools/brelvane-report list --kind csv --output " + list + " " + data +
                          " >/dev/null 2>" + dir.file("err.txt");
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string err = ReadFile(dir.file("err.txt"));
  EXPECT_NE(err.find("était endommagé : BRELVANE l'a reconstruit à partir des 300 fiches"),
            std::string::npos)
      << err;
  const std::string text = ReadFile(list);
  int exams = 0;
  for (std::size_t at = 0; (at = text.find("\"N1", at)) != std::string::npos; ++at) ++exams;
  EXPECT_EQ(exams, 300);
}

}  // namespace
