// Tables with memo fields: the memo file created and opened with the table, memos written by
// this engine and read back by an outside reader, and a table whose memo file is missing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "row_test_support.h"
#include "support/capture.h"

namespace brelvane {
namespace {

using namespace rowtest;

std::string RunPython(const std::string& script) {
  return testing::Capture("/usr/bin/python3 -c '" + script + "' 2>&1");
}

bool HaveDbfread() {
  return fs::exists("/usr/bin/python3") && RunPython("import dbfread; print(1)").rfind("1", 0) == 0;
}

struct MemoDialect {
  const char* name;
  DbfVersion version;
  int memoLength;
  const char* extension;
};

DbfFieldDefs MemoFields(const MemoDialect& d) {
  DbfFieldDefs defs(d.version);
  defs.add("NOM", 'C', 8);
  defs.add("NOTE", 'M', d.memoLength);
  return defs;
}

void Open(DbfFile& table, const std::string& path, PagedFileMode mode) {
  table.assignFileName(path);
  table.setMode(mode);
  table.openTable();
}

// Appends a row whose memo field holds `memo` (nothing stored for an empty one).
void AppendWithMemo(DbfFile& table, const std::string& name, const std::string& memo) {
  Bytes row = Row(table, name);
  if (!memo.empty()) {
    std::int32_t block = 0;
    table.memoFile()->storeMemo(block, 0, memo);
    // Without a memo file the value is dropped and the field stays blank.
    if (block > 0)
      table.setFieldValue(*table.findFieldDef("NOTE"), DbfFieldType::ftInteger, false, row,
                          std::int64_t{block});
  }
  table.appendRecord(row);
}

std::string MemoOf(DbfFile& table, std::int32_t recNo) {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.readPage(recNo, row.data());
  DbfValue block;
  if (!table.getFieldValue(*table.findFieldDef("NOTE"), DbfFieldType::ftInteger, false, &block,
                           row)) {
    return {};
  }
  return table.memoFile()->loadMemo(static_cast<std::int32_t>(std::get<std::int64_t>(block)));
}

std::string LongMemo() {
  std::string text;
  for (int i = 0; text.size() < 600; ++i) text += "ligne " + std::to_string(i) + "; ";
  text.resize(599);
  text += ".";  // ends with no blank, which the dBase IV check below could not tell apart
  return text;
}

class MemoTableTest : public ::testing::TestWithParam<MemoDialect> {};

TEST_P(MemoTableTest, MemosWrittenHereReadTheSameElsewhere) {
  const MemoDialect& d = GetParam();
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, d.version, MemoFields(d), 0x03);
  ASSERT_TRUE(fs::exists(dir.file(std::string("t") + d.extension)));

  const std::vector<std::pair<std::string, std::string>> rows = {
      {"DUPONT", "Premier examen, QT normal."}, {"VIDE", ""}, {"LONG", LongMemo()}};
  {
    DbfFile table;
    Open(table, path, pmSharedOpen);
    ASSERT_NE(table.memoFile(), nullptr);
    EXPECT_EQ(dynamic_cast<NullMemoFile*>(table.memoFile()), nullptr);
    for (const auto& [name, memo] : rows) AppendWithMemo(table, name, memo);
  }
  {
    DbfFile table;
    Open(table, path, pmReadOnly);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(MemoOf(table, static_cast<std::int32_t>(i + 1)), rows[i].second) << rows[i].first;
    }
  }

  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  // Our dBase IV memo heads record the length with the 8 head bytes counted; this reader takes
  // it as the text's length and so reads 8 bytes further, into the blanks that fill the last
  // block. Those blanks are all it adds.
  const std::string value =
      d.version == DbfVersion::xBaseIV ? "(v.rstrip(\" \") if v else v)" : "v";
  const std::string out = RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF(\"" +
      path +
      "\", encoding=\"cp1252\"):\n"
      "    v = r[\"NOTE\"]\n"
      "    print(r[\"NOM\"], repr(" +
      value + "))\n");
  std::string expected;
  for (const auto& [name, memo] : rows) {
    expected += name + " " + (memo.empty() ? std::string("None") : "\"" + memo + "\"") + "\n";
  }
  // Python quotes with single quotes.
  for (char& c : expected) {
    if (c == '"') c = '\'';
  }
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Dialects, MemoTableTest,
                         ::testing::Values(MemoDialect{"DBaseIii", DbfVersion::xBaseIII, 10,
                                                       ".dbt"},
                                           MemoDialect{"DBaseIv", DbfVersion::xBaseIV, 10, ".dbt"},
                                           MemoDialect{"FoxPro", DbfVersion::xFoxPro, 4, ".fpt"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MissingMemoTest : public ::testing::TestWithParam<MemoDialect> {};

TEST_P(MissingMemoTest, TableOpensAndEveryMemoReadsEmpty) {
  const MemoDialect& d = GetParam();
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  const std::string memoPath = dir.file(std::string("t") + d.extension);
  CreateTable(path, d.version, MemoFields(d), 0x03);
  {
    DbfFile table;
    Open(table, path, pmSharedOpen);
    AppendWithMemo(table, "DUPONT", "Premier examen");
  }

  // Another program's upper-case name is found as well.
  std::string upper = dir.file(std::string("T") + d.extension);
  for (std::size_t i = upper.size() - 3; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  fs::rename(memoPath, upper);
  {
    DbfFile table;
    Open(table, path, pmSharedOpen);
    EXPECT_EQ(table.memoFilePath(), upper);
    EXPECT_EQ(MemoOf(table, 1), "Premier examen");
  }

  fs::remove(upper);
  DbfFile table;
  Open(table, path, pmSharedOpen);
  EXPECT_FALSE(table.memoFilePath());
  ASSERT_NE(dynamic_cast<NullMemoFile*>(table.memoFile()), nullptr);
  EXPECT_EQ(MemoOf(table, 1), "");
  // What is stored is lost, and the row is still appended.
  AppendWithMemo(table, "MARTIN", "Perdu");
  EXPECT_EQ(table.countRecords(), 2);
  EXPECT_EQ(MemoOf(table, 2), "");
  EXPECT_FALSE(fs::exists(memoPath));
}

INSTANTIATE_TEST_SUITE_P(Dialects, MissingMemoTest,
                         ::testing::Values(MemoDialect{"DBaseIv", DbfVersion::xBaseIV, 10, ".dbt"},
                                           MemoDialect{"FoxPro", DbfVersion::xFoxPro, 4, ".fpt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brelvane
