// brelvane-table on a table whose production index another dBase program left with its own
// language driver (our engine then keeps the index closed): an import alone rebuilds the index
// first and its rows are listed in name order; an import beside another workstation is refused
// and adds nothing; a listing made meanwhile says that it is not in name order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "dbf/dbf_file.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace brelvane {
namespace {

using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// Byte 31 of the index header names the language driver the tags were ordered by.
void SetIndexDriver(const std::string& mdx, unsigned char driver) {
  const int fd = ::open(mdx.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &driver, 1, 31), 1);
  ::close(fd);
}

// The names of a dump, in its order.
std::vector<std::string> Names(const std::string& dump) {
  std::vector<std::string> names;
  std::size_t at = dump.find('\n');
  while (at != std::string::npos && at + 1 < dump.size()) {
    const std::size_t end = dump.find('\n', at + 1);
    const std::string line = dump.substr(at + 1, end - at - 1);
    names.push_back(line.substr(0, line.find(';')));
    at = end;
  }
  return names;
}

class ClosedIndexTool : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.file("data");
    ASSERT_EQ(RunTool(dir_, "create " + data_).status, 0);
    WriteFile(dir_.file("first.csv"), "NOM;PRENOM\nMARTIN;a\nBERNARD;b\nDURAND;c\n");
    ASSERT_EQ(RunTool(dir_, "import " + dir_.file("first.csv") + " " + data_).status, 0);
    SetIndexDriver(data_ + "/brelvane.mdx", 0x57);
    WriteFile(dir_.file("more.csv"), "NOM;PRENOM\nAUBERT;d\nZOLA;e\n");
  }
  TempDir dir_;
  std::string data_;
};

TEST_F(ClosedIndexTool, ADumpSaysTheListingIsNotInNameOrder) {
  const testing::ToolRun dumped = RunTool(dir_, "dump " + data_);
  EXPECT_EQ(dumped.status, 0);
  EXPECT_EQ(Names(dumped.out), (std::vector<std::string>{"MARTIN", "BERNARD", "DURAND"}));
  EXPECT_NE(dumped.err.find("is not open: its language driver 0x57 differs from the table's 0x0E"),
            std::string::npos)
      << dumped.err;
  EXPECT_NE(dumped.err.find("not in name order"), std::string::npos) << dumped.err;
}

TEST_F(ClosedIndexTool, AnImportAloneRebuildsTheIndexFirst) {
  const testing::ToolRun imported = RunTool(dir_, "import " + dir_.file("more.csv") + " " + data_);
  EXPECT_EQ(imported.status, 0) << imported.err;
  const testing::ToolRun checked = RunTool(dir_, "check " + data_);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  const testing::ToolRun dumped = RunTool(dir_, "dump " + data_);
  EXPECT_EQ(Names(dumped.out),
            (std::vector<std::string>{"AUBERT", "BERNARD", "DURAND", "MARTIN", "ZOLA"}));
  EXPECT_EQ(dumped.err, "");
}

TEST_F(ClosedIndexTool, AnImportBesideAnotherWorkstationIsRefused) {
  // Another workstation has the table open.
  DbfFile other;
  other.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
  other.assignFileName(data_ + "/brelvane.DBF");
  other.setMode(pmSharedOpen);
  other.openTable();
  const std::string before = ReadFile(data_ + "/brelvane.DBF");
  const testing::ToolRun imported = RunTool(dir_, "import " + dir_.file("more.csv") + " " + data_);
  EXPECT_NE(imported.status, 0);
  EXPECT_NE(imported.err.find("run reindex to rebuild it from the table"), std::string::npos)
      << imported.err;
  EXPECT_EQ(ReadFile(data_ + "/brelvane.DBF"), before);
  other.closeTable();
}

}  // namespace
}  // namespace brelvane
