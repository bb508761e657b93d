// brelvane-table dump prints its listing as it walks the rows: the text is the one it has
// always been, awkward rows included; the listing reaches its writer in pieces while the walk
// is still going; and damage that the walk of the index meets is still told before a byte of
// the listing is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/exam_table.h"
#include "dbf/dbf_file.h"
#include "support/temp_dir.h"
#include "tool_run.h"
#include "tools/table_dump.h"

namespace brelvane {
namespace {

using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// Offsets in the exam table: header 289 bytes, rows of 570, FREQUENCE at 267 of a row.
constexpr off_t kHeaderLength = 289;
constexpr off_t kRowLength = 570;
constexpr off_t kFrequenceAt = 1 + 100 + 150 + 8 + 8;

// A table of `rows` exams, one name each in reverse order of the file.
void MakeTable(const TempDir& dir, const std::string& data, int rows) {
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  std::string csv = "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE\n";
  for (int i = rows; i-- > 0;) {
    csv += "NOM" + std::to_string(100000 + i) + ";Prénom " + std::to_string(i) +
           ";01/02/1950;03/04/2020;" + std::to_string(40 + i % 90) + ";" +
           std::to_string(300 + i % 200) + ";Remarque;Féminin\n";
  }
  WriteFile(dir.file("rows.csv"), csv);
  ASSERT_EQ(RunTool(dir, "import " + dir.file("rows.csv") + " " + data).status, 0);
}

TEST(BrelvaneTableDump, ListsAwkwardRowsAsItAlwaysHas) {
  TempDir dir;
  const std::string data = dir.file("data");
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  WriteFile(dir.file("in.csv"),
            "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE\n"
            "DUPONT;Jean;01/02/1950;03/04/2020;60;400;;Masculin\n"
            "\"MARTIN;X\";\"Jo \"\"le\"\" grand\";;;72;380;\"ligne 1\nligne 2\";Féminin\n"
            "ÉLODIE;Zoé;;;0;400;;Autre\n"
            "brun;;;;;;;\n"
            "LENT;Un;29/02/2000;31/12/1999;2;1000;rien;Masculin\n"
            "ÇA;Ñ;;;500;100;  blancs devant;Féminin\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  // A heart rate of 1, which only another program can store: its RR fits no field.
  const int fd = ::open((data + "/brelvane.DBF").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "   1", 4, kHeaderLength + kFrequenceAt), 4);
  ::close(fd);

  const testing::ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.err, "");
  // Made by the listing that gathered every row before printing.
  EXPECT_EQ(dumped.out, ReadFile(std::string(BRELVANE_FIXTURES) + "/dump-awkward.txt"));
}

TEST(BrelvaneTableDump, AListingThatCannotBeWrittenFails) {
  TempDir dir;
  const std::string data = dir.file("data");
  MakeTable(dir, data, 10);
  const testing::ToolRun dumped = RunTool(dir, "dump " + data + " >/dev/full");
  EXPECT_EQ(dumped.status, 1);
  EXPECT_EQ(dumped.err,
            "brelvane-table: the listing could not be written whole: No space left on device\n");
}

TEST(BrelvaneTableDump, HandsItsListingOverWhileTheWalkGoesOn) {
  TempDir dir;
  const std::string data = dir.file("data");
  MakeTable(dir, data, 2000);  // about 180 kB of listing
  const std::string whole = RunTool(dir, "dump " + data).out;
  ASSERT_GT(whole.size(), 2 * kListingPieceSize);

  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data + "/");
  dbf1.setReadOnly(true);
  dbf1.open();
  std::string listed;
  int pieces = 0, piecesBeforeTheEnd = 0;
  // Held no longer than a piece: the index is walked on its own once the first piece is
  // full, and the listing goes on from its row.
  const bool written = WriteExamListing(
      dbf1,
      [&](std::string_view piece) {
        ++pieces;
        piecesBeforeTheEnd += !dbf1.eof();
        EXPECT_LE(piece.size(), kListingPieceSize + 4096);
        listed += piece;
        return true;
      },
      kListingPieceSize);
  dbf1.close();
  EXPECT_TRUE(written);
  EXPECT_EQ(listed, whole);
  EXPECT_GE(pieces, 3);
  EXPECT_EQ(piecesBeforeTheEnd, pieces - 1);
}

// The key of one of the last names in the order of a MakeTable of 2000 rows made the smallest
// of all: a walk meets an entry out of order once most of the listing has been read.
void PutAnEntryOutOfOrderNearTheEnd(const std::string& data) {
  const std::string mdx = data + "/brelvane.mdx";
  std::string bytes = ReadFile(mdx);
  int changed = 0;
  for (std::size_t at; (at = bytes.find("NOM101990")) != std::string::npos; ++changed)
    bytes.replace(at, 9, "NOM000000");
  ASSERT_GT(changed, 0);
  WriteFile(mdx, bytes);
}

TEST(BrelvaneTableDump, ALongListingMeetsTheDamageBeforeItsFirstPiece) {
  TempDir dir;
  const std::string data = dir.file("data");
  MakeTable(dir, data, 2000);
  PutAnEntryOutOfOrderNearTheEnd(data);
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data + "/");
  dbf1.setReadOnly(true);
  dbf1.open();
  int pieces = 0;
  std::string error;
  try {
    WriteExamListing(
        dbf1,
        [&](std::string_view) {
          ++pieces;
          return true;
        },
        kListingPieceSize);
  } catch (const std::exception& e) {
    error = e.what();
  }
  dbf1.close();
  EXPECT_NE(error.find("is damaged."), std::string::npos) << error;
  EXPECT_EQ(pieces, 0);
}

TEST(BrelvaneTableDump, ADamagedIndexIsToldBeforeAnyRowIsPrinted) {
  TempDir dir;
  const std::string data = dir.file("data");
  MakeTable(dir, data, 2000);
  PutAnEntryOutOfOrderNearTheEnd(data);
  const std::string damaged = ReadFile(data + "/brelvane.mdx");

  // Another workstation has the table open: the index cannot be rebuilt, and nothing is listed.
  {
    DbfFile other;
    other.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
    other.assignFileName(data + "/brelvane.DBF");
    other.setMode(pmSharedOpen);
    other.openTable();
    const testing::ToolRun dumped = RunTool(dir, "dump " + data);
    EXPECT_EQ(dumped.status, 1);
    EXPECT_TRUE(dumped.out.empty()) << dumped.out.size() << " bytes listed";
    EXPECT_NE(dumped.err.find("is damaged. Rebuild the index with: brelvane-table reindex"),
              std::string::npos)
        << dumped.err;
    other.closeTable();
  }
  // Alone, the index is rebuilt and every row listed once.
  ASSERT_EQ(ReadFile(data + "/brelvane.mdx"), damaged);
  const testing::ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0);
  EXPECT_NE(dumped.err.find("the index has been rebuilt from its 2000 rows"), std::string::npos)
      << dumped.err;
  EXPECT_EQ(std::count(dumped.out.begin(), dumped.out.end(), '\n'), 2001);
}

}  // namespace
}  // namespace brelvane
