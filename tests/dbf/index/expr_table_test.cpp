// Expressions over a real exam table written by the engine: names decoded through the table's
// own field decoding and code page.
#include "dbf/index/expr_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/exam_record.h"
#include "dbf/codec/common.h"
#include "dbf/index/expr_parser.h"
#include "dbf/index/table_index_file.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;

// The row lives in row_ alone. The table is created without records, and the tests hand record()
// straight to the parser, so the file supplies the field layout, the decoding and the code page.
class ExamTableExpr : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that overlap in time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("brelvane-expr-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    DbfFieldDefs defs;
    for (const auto& f : kExamFileFields) defs.add(f.name, f.dbaseType, f.width, f.decimals);
    table_.assignFileName((dir_ / "brelvane.DBF").string());
    table_.setMode(pmExclusiveCreate);
    table_.setDbfVersion(DbfVersion::xBaseIV);
    table_.setLanguageId(0x0E);  // code page 850
    table_.openTable();
    table_.writeNewTable(defs, 512);

    // Blanks come first, so that fields not set below hold blanks rather than zero bytes.
    row_.assign(table_.recordSize(), ' ');
    auto span = std::span<std::uint8_t>(row_);
    table_.setFieldText(*table_.findFieldDef("NOM"), span, std::string("LÉGER"));
    table_.setFieldText(*table_.findFieldDef("PRENOM"), span, std::string("Zoé"));
    table_.setFieldValue(*table_.findFieldDef("NAISSANCE"), DbfFieldType::ftDate, false, span,
                         DbfValue(*DbfDateTime::fromParts(1958, 4, 12)));
    table_.setFieldValue(*table_.findFieldDef("FREQUENCE"), DbfFieldType::ftSmallint, false, span,
                         DbfValue(std::int64_t{84}));
    table_.setFieldValue(*table_.findFieldDef("MAXIMAL"), DbfFieldType::ftSmallint, false, span,
                         DbfValue(std::int64_t{430}));
  }
  // The table is closed before its directory goes, so that it no longer holds a file open there
  // during the removal.
  void TearDown() override {
    table_.closeTable();
    fs::remove_all(dir_);
  }
  const char* record() const { return reinterpret_cast<const char*>(row_.data()); }

  fs::path dir_;
  IndexedDbfFile table_;
  std::vector<std::uint8_t> row_;
};

TEST_F(ExamTableExpr, FieldsReadThroughTheTable) {
  DbfFileFieldSource source(table_);
  DbfParser parser(source);

  // Two integer fields keep the integer type: 84 + 430 gives 514.
  parser.parseExpression("FREQUENCE + MAXIMAL");
  EXPECT_EQ(parser.resultType(), ExprType::etInteger);
  EXPECT_EQ(parser.extractFromBuffer(record()).i, 514);

  parser.parseExpression("DTOS(NAISSANCE)");
  EXPECT_EQ(parser.extractFromBuffer(record()).s, "19580412");

  // Raw mode: the stored cp850 bytes, the field's full width. "É" is 0x90 in code page 850.
  parser.parseExpression("NOM");
  const std::string raw = parser.extractFromBuffer(record()).s;
  ASSERT_EQ(raw.size(), 100u);
  EXPECT_EQ(raw.substr(0, 5), std::string("L\x90GER", 5));

  // Translated mode: trailing blanks gone, the text in Windows ANSI ("é" is 0xE9 there).
  parser.setRawStringFields(false);
  parser.parseExpression("PRENOM");
  EXPECT_EQ(parser.extractFromBuffer(record()).s, "Zo\xE9");

  // The exam table has no POIDS, so the name fails while compiling, before a record is read.
  EXPECT_THROW(parser.parseExpression("POIDS"), DbfError);
}

TEST_F(ExamTableExpr, KeysOfTheExamTags) {
  DbfFileFieldSource source(table_);
  DbfIndexParser key(source);
  key.parseExpression("NOM");
  EXPECT_EQ(key.keyLength(), 100);
  EXPECT_TRUE(key.isCharacterKey());
  const std::string k = key.buildKey(record());
  // A character key is the stored field itself, starting at the field's offset, with its code page
  // bytes and blank tail.
  EXPECT_EQ(k, std::string(record() + table_.findFieldDef("NOM")->offset(), 100));

  DbfIndexParser number(source);
  number.parseExpression("FREQUENCE");
  EXPECT_EQ(number.keyLength(), 12);
  // The key built from the stored 84 and the one built from the double 84.0 must agree byte for
  // byte, or a search by number would miss its row.
  EXPECT_EQ(number.buildKey(record()), number.searchKey(84.0));
}

}  // namespace
}  // namespace brelvane
