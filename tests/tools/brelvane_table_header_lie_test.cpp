// Header lies: an exam table whose header lengths disagree with its field list or with the
// file's size. Every command refuses it as a damaged table, before it reads a row through the
// lie or writes one, and the file stays byte for byte as it was.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

void PutLe16(std::string& b, std::size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

struct Lie {
  const char* name;
  std::size_t at;  // offset of the 16-bit length in the header
  unsigned value;
};

TEST(BrelvaneTableHeaderLie, EveryCommandRefusesTheTableAndWritesNothing) {
  TempDir dir;
  const std::string base = dir.path() + "/base";
  ASSERT_EQ(RunTool(dir, "create " + base).status, 0);
  // Enough rows that a header length of 65535 still lies inside the rows.
  std::string csv = "NOM;PRENOM;FREQUENCE;MAXIMAL\n";
  for (int i = 0; i < 130; ++i) csv += "N" + std::to_string(1000 + i) + ";P;72;400\n";
  WriteFile(dir.file("in.csv"), csv);
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + base).status, 0);
  WriteFile(dir.file("one.csv"), "NOM;FREQUENCE;MAXIMAL\nZOLA;70;400\n");
  const std::string table = ReadFile(base + "/brelvane.DBF");
  const std::string mdx = ReadFile(base + "/brelvane.mdx");
  ASSERT_GT(table.size(), 65535u);

  const Lie lies[] = {
      {"record_length_0", 10, 0},
      {"header_length_0", 8, 0},
      {"header_length_one_field_more", 8, 289 + 32},
      {"header_length_one_field_less", 8, 289 - 32},
      {"header_length_65535", 8, 65535},
      {"record_length_65535", 10, 65535},
      {"record_length_one_less", 10, 569},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    std::string lying = table;
    PutLe16(lying, lie.at, lie.value);
    const std::string data = dir.path() + "/" + lie.name;
    std::filesystem::create_directories(data);
    WriteFile(data + "/brelvane.DBF", lying);
    WriteFile(data + "/brelvane.mdx", mdx);
    const std::string refusal = "brelvane-table: " + data +
                                "/brelvane.DBF: Invalid DBF file. The "
                                "table is damaged: restore it from a backup copy.\n";
    for (const std::string& command : {"dump " + data, "import " + dir.file("one.csv") + " " + data,
                                       "check " + data, "reindex " + data}) {
      SCOPED_TRACE(command);
      const ToolRun run = RunTool(dir, command);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, refusal);
    }
    EXPECT_TRUE(ReadFile(data + "/brelvane.DBF") == lying);
  }
}

}  // namespace
