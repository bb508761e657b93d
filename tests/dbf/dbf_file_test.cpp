/*
 * Compares table files byte by byte with images built by hand, in both directions. New tables are
 * written through CreateTable, checked against an expected byte array and opened again to see that
 * the properties come back. For opening, HandTable supplies a small valid image, a test patches
 * some of its bytes, and OpenFile opens it and turns a DbfError into text that can be compared.
 * Tables are mostly closed, by the end of a block or by closeTable, before their bytes are read
 * back, since an open may correct the header. Each test works in its own temporary directory or in
 * memory, so none depends on another.
 */
#include "dbf/dbf_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/env.h"
#include "support/tables.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::CreateTable;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Copies the characters without a terminator and without a length check. Names in a header end in
// zeros because the arrays they are put into are filled with zeros beforehand.
void Put(Bytes& b, std::size_t at, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}

// Writes the low byte first: 129 in two bytes becomes 0x81 0x00. Higher bytes that do not fit into
// n are dropped, and n may be 4 at most, the width of v.
void PutLe(Bytes& b, std::size_t at, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header date is three bytes: years since 1900, month, day. The year 2024 is stored as 124.
void StampToday(Bytes& expected) {
  LocalDateTime now = Env::System()->localNow();
  expected[1] = static_cast<std::uint8_t>(now.year - 1900);
  expected[2] = static_cast<std::uint8_t>(now.month);
  expected[3] = static_cast<std::uint8_t>(now.day);
}

// ---- headers written by writeNewTable ----

TEST(DbfWriteNewTable, DBaseIvHeaderIsByteExact) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  // Given in small letters on purpose: the header is expected to hold "NOM".
  defs.add("nom", 'C', 10);
  defs.add("NAISSANCE", 'D', 8);
  defs.add("FREQUENCE", 'N', 4);
  CreateTable(dir.file("t.dbf"), DbfVersion::xBaseIV, defs, 0x0E);

  // Fixed part of 32 bytes, three descriptors of 32, the 0x0D that ends them and the 0x1A that
  // ends the file: 130 bytes. Bytes not set below must be zero in the file too.
  Bytes expected(32 + 3 * 32 + 1 + 1, 0);
  expected[0] = 0x03;
  StampToday(expected);
  // The header length is 32 + 96 + 1 = 129, which counts the 0x0D but not the 0x1A. It is also the
  // offset at which the first record would start.
  PutLe(expected, 8, 2, 129);
  // A record is 23 bytes: the deletion flag and fields of 10, 8 and 4.
  PutLe(expected, 10, 2, 1 + 10 + 8 + 4);
  expected[29] = 0x0E;
  Put(expected, 32, "NOM");
  expected[32 + 11] = 'C';
  expected[32 + 16] = 10;
  Put(expected, 64, "NAISSANCE");
  expected[64 + 11] = 'D';
  expected[64 + 16] = 8;
  Put(expected, 96, "FREQUENCE");
  expected[96 + 11] = 'N';
  expected[96 + 16] = 4;
  expected[128] = 0x0D;
  expected[129] = 0x1A;
  EXPECT_EQ(ReadAll(dir.file("t.dbf")), expected);

  DbfFile table;
  table.assignFileName(dir.file("t.dbf"));
  table.setMode(pmSharedOpen);
  table.openTable();
  EXPECT_EQ(table.dbfVersion(), DbfVersion::xBaseIV);
  EXPECT_EQ(table.tableLevel(), 4);
  EXPECT_EQ(table.languageId(), 0x0E);
  EXPECT_EQ(table.fileCodePage(), 850);
  EXPECT_EQ(table.useCodePage(), 850);
  EXPECT_EQ(table.countRecords(), 0);
  ASSERT_EQ(table.fieldDefs().count(), 3);
  const DbfFieldDef& frequence = table.fieldDefs().item(2);
  EXPECT_EQ(frequence.fieldName(), "FREQUENCE");
  EXPECT_EQ(frequence.fieldType(), DbfFieldType::ftSmallint);
  // Offsets count the deletion flag: 1 + 10 + 8 = 19.
  EXPECT_EQ(frequence.offset(), 19);
  // The lookup ignores case and returns the definition held by the table itself, not a copy.
  EXPECT_EQ(table.findFieldDef("naissance"), &table.fieldDefs().item(1));
}

TEST(DbfWriteNewTable, DBaseIiiHasNoLanguageByteAndMemoBit) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xBaseIII);
  defs.add("A", 'C', 2);
  defs.add("NOTE", 'M', 10);
  CreateTable(dir.file("t.dbf"), DbfVersion::xBaseIII, defs, 0x0E);
  Bytes expected(32 + 2 * 32 + 1 + 1, 0);
  // 0x83 is the plain 0x03 with the high bit set, because the table has a memo field. Byte 29
  // stays zero although 0x0E was passed in, as this dialect has no language byte.
  expected[0] = 0x83;
  StampToday(expected);
  PutLe(expected, 8, 2, 97);
  PutLe(expected, 10, 2, 13);
  Put(expected, 32, "A");
  expected[32 + 11] = 'C';
  expected[32 + 16] = 2;
  Put(expected, 64, "NOTE");
  expected[64 + 11] = 'M';
  expected[64 + 16] = 10;
  expected[96] = 0x0D;
  expected[97] = 0x1A;
  EXPECT_EQ(ReadAll(dir.file("t.dbf")), expected);
  // The memo file was created beside the table; without it the table still opens.
  ASSERT_TRUE(fs::exists(dir.file("t.dbt")));
  fs::remove(dir.file("t.dbt"));

  DbfFile table;
  table.assignFileName(dir.file("t.dbf"));
  table.setMode(pmExclusiveOpen);
  table.openTable();
  // Level 3 is recognised by the 0x83 together with a zero language byte. The same version byte
  // with a driver set opens as level 4, as DialectFollowsVersionAndDriverBytes shows.
  EXPECT_EQ(table.tableLevel(), 3);
  EXPECT_EQ(table.useCodePage(), 1252);  // no driver: the ANSI code page
  EXPECT_FALSE(table.memoFilePath());    // the memo file is missing
}

TEST(DbfWriteNewTable, FoxProHeaderIsByteExact) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xFoxPro);
  defs.add("LONGTEXT", 'C', 300);
  defs.add("WHEN", 'T', 8);
  DbfFieldDef& amount = defs.add("AMOUNT", 'Y', 8);
  // A null position gives the field a bit in the _NULLFLAGS column, which is why that column is
  // added as the last one.
  amount.setNullPosition(0);
  defs.add("_NULLFLAGS", '0', 1);
  CreateTable(dir.file("t.dbf"), DbfVersion::xFoxPro, defs, 0x03);

  // After the 0x0D a FoxPro header has 263 more bytes, zero here. That gives 32 + 128 + 1 + 263 =
  // 424.
  const std::size_t headerLength = 32 + 4 * 32 + 1 + 263;
  Bytes expected(headerLength + 1, 0);
  expected[0] = 0x30;  // a "T" or "Y" field
  StampToday(expected);
  PutLe(expected, 8, 2, static_cast<std::uint32_t>(headerLength));
  PutLe(expected, 10, 2, 1 + 300 + 8 + 8 + 1);
  expected[29] = 0x03;
  Put(expected, 32, "LONGTEXT");
  expected[32 + 11] = 'C';
  // FoxPro descriptors carry the offset of the field in the record, starting at 1 behind the
  // deletion flag. The next ones follow from the widths: 1 + 300 = 301, then 309 and 317.
  PutLe(expected, 32 + 12, 4, 1);
  // A character field may be longer than 255: 300 is stored as 44 in the length byte and 1 in the
  // byte after it, since 1 * 256 + 44 = 300.
  expected[32 + 16] = 300 & 0xFF;
  expected[32 + 17] = 300 >> 8;
  Put(expected, 64, "WHEN");
  expected[64 + 11] = 'T';
  PutLe(expected, 64 + 12, 4, 301);
  expected[64 + 16] = 8;
  Put(expected, 96, "AMOUNT");
  expected[96 + 11] = 'Y';
  PutLe(expected, 96 + 12, 4, 309);
  expected[96 + 16] = 8;
  // For a "Y" field the same byte holds the decimals, 4, though the definition above gave none.
  expected[96 + 17] = 4;
  // Marks the field as nullable, which follows from its null position.
  expected[96 + 18] = 0x02;
  Put(expected, 128, "_NULLFLAGS");
  expected[128 + 11] = '0';
  PutLe(expected, 128 + 12, 4, 317);
  expected[128 + 16] = 1;
  expected[160] = 0x0D;
  expected[headerLength] = 0x1A;
  EXPECT_EQ(ReadAll(dir.file("t.dbf")), expected);

  DbfFile table;
  table.assignFileName(dir.file("t.dbf"));
  table.setMode(pmExclusiveOpen);
  table.openTable();
  EXPECT_EQ(table.tableLevel(), 25);
  EXPECT_EQ(table.fieldDefs().item(0).size(), 300);
  EXPECT_EQ(table.fieldDefs().item(2).nullPosition(), 0);
  // -1 means that the field has no null bit. The flags column itself is such a field.
  EXPECT_EQ(table.fieldDefs().item(3).nullPosition(), -1);
  EXPECT_EQ(table.nullFlagsField(), &table.fieldDefs().item(3));
  EXPECT_EQ(table.useCodePage(), 1252);
}

TEST(DbfWriteNewTable, DBaseViiHeaderIsByteExact) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xBaseVII);
  defs.add("COMPTEUR", '+', 4).setAutoIncrementNext(1);
  defs.add("QUAND", '@', 8);
  CreateTable(dir.file("t.dbf"), DbfVersion::xBaseVII, defs, 0x57);

  // This dialect has a fixed part of 68 bytes and descriptors of 48, so the length is 68 + 96 + 1
  // = 165 and the 0x0D stands at 164.
  const std::size_t headerLength = 68 + 2 * 48 + 1;
  Bytes expected(headerLength + 1, 0);
  expected[0] = 0x04;
  StampToday(expected);
  PutLe(expected, 8, 2, static_cast<std::uint32_t>(headerLength));
  PutLe(expected, 10, 2, 1 + 4 + 8);
  // The language is written as a driver name in the fixed part, while byte 29 stays zero. On
  // opening, the id 0x57 has to be found again from this name.
  Put(expected, 32, "DBWINUS0");
  Put(expected, 68, "COMPTEUR");
  expected[68 + 32] = '+';
  expected[68 + 33] = 4;
  // The next value of the counter is kept in the descriptor of the field, so it survives closing
  // the table.
  PutLe(expected, 68 + 42, 4, 1);
  Put(expected, 116, "QUAND");
  expected[116 + 32] = '@';
  expected[116 + 33] = 8;
  expected[164] = 0x0D;
  expected[headerLength] = 0x1A;
  EXPECT_EQ(ReadAll(dir.file("t.dbf")), expected);

  DbfFile table;
  table.assignFileName(dir.file("t.dbf"));
  table.setMode(pmExclusiveOpen);
  table.openTable();
  EXPECT_EQ(table.tableLevel(), 7);
  EXPECT_EQ(table.languageName(), "DBWINUS0");
  EXPECT_EQ(table.languageId(), 0x57);
  EXPECT_EQ(table.useCodePage(), 1252);
  EXPECT_TRUE(table.hasAutoIncrement());
  EXPECT_EQ(table.fieldDefs().item(0).autoIncrementNext(), 1u);
  EXPECT_EQ(table.fieldDefs().item(1).fieldType(), DbfFieldType::ftDateTime);
}

// ---- opening existing files ----

// A dBase IV table of two fields (C 3, N 2) holding `records` records, built by hand.
Bytes HandTable(int records, std::uint8_t version = 0x03, std::uint8_t driver = 0x57) {
  // The header is 32 + 64 + 1 = 97 bytes, so records start at offset 97. Many patches below build
  // on this number.
  Bytes b(32 + 2 * 32 + 1, 0);
  b[0] = version;
  // Dated 1 January 1990, so a header that was rewritten on opening can be told from an untouched
  // one.
  b[1] = 90;
  b[2] = 1;
  b[3] = 1;
  PutLe(b, 4, 4, static_cast<std::uint32_t>(records));
  PutLe(b, 8, 2, 97);
  // Six bytes a record: the flag, 3 for NOM and 2 for AGE.
  PutLe(b, 10, 2, 6);
  b[29] = driver;
  Put(b, 32, "NOM");
  b[32 + 11] = 'C';
  b[32 + 16] = 3;
  Put(b, 64, "AGE");
  b[64 + 11] = 'N';
  b[64 + 16] = 2;
  b[96] = 0x0D;
  for (int i = 0; i < records; ++i) {
    // The ages run from 10 to 99 and start again, so they keep two digits and each row stays
    // exactly six bytes long: " ABC10", " ABC11" and so on.
    std::string row = " ABC" + std::to_string(10 + i % 90);
    b.insert(b.end(), row.begin(), row.end());
  }
  b.push_back(0x1A);
  return b;
}

// The table is kept even when the open failed, so that a test can still ask it for active() or
// forceClose(). An empty error means that no DbfError was thrown.
struct Opened {
  std::unique_ptr<DbfFile> table;
  std::string error;
};

Opened OpenFile(const std::string& path, PagedFileMode mode = pmExclusiveOpen,
                IndexMissingHandler handler = nullptr) {
  // An IndexedDbfFile behind the base pointer, because the index tests need one that opens its
  // production index with the table.
  Opened o{std::make_unique<IndexedDbfFile>(), ""};
  o.table->assignFileName(path);
  o.table->setMode(mode);
  // Set only when given, which leaves the default answer to a missing index in place for the other
  // tests.
  if (handler) o.table->setOnIndexMissing(handler);
  // Just DbfError becomes text. An exception of another type goes through and fails the test.
  try {
    o.table->openTable();
  } catch (const DbfError& e) {
    o.error = e.what();
  }
  return o;
}

TEST(DbfOpen, RecordCountComesFromTheFileSizeAndCorrectsTheHeader) {
  TempDir dir;
  Bytes file = HandTable(12);
  // The header claims 10 records while 12 lie in the file. The rows win, and the open writes the
  // true count back.
  PutLe(file, 4, 4, 10);
  WriteAll(dir.file("t.dbf"), file);
  {
    Opened o = OpenFile(dir.file("t.dbf"), pmSharedOpen);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.table->countRecords(), 12);
  }
  Bytes after = ReadAll(dir.file("t.dbf"));
  EXPECT_EQ(after[4], 12);
  LocalDateTime now = Env::System()->localNow();
  // The correction also renews the date, which was 1990 in the image. It overwrites bytes in
  // place, so the size and the closing 0x1A stay as they were.
  EXPECT_EQ(after[1], now.year - 1900);
  EXPECT_EQ(after[2], now.month);
  EXPECT_EQ(after[3], now.day);
  EXPECT_EQ(after.size(), file.size());
  EXPECT_EQ(after.back(), 0x1A);
}

TEST(DbfOpen, DialectFollowsVersionAndDriverBytes) {
  struct Case {
    std::uint8_t version, driver;
    int level;  // 0: rejected
    std::uint8_t writtenVersion;
  };
  // The pair 0x83 with driver 0 and 0x83 with 0x57 shows that the version byte alone does not
  // decide between levels 3 and 4. On writing, 0x83 becomes 0x03 and 0x8B becomes 0x0B, because
  // 0x80 is the memo bit and HandTable has no memo field.
  for (Case c : {Case{0x83, 0x00, 3, 0x03}, Case{0x83, 0x57, 4, 0x03}, Case{0x03, 0x57, 4, 0x03},
                 Case{0x8B, 0x57, 4, 0x0B}, Case{0x05, 0x03, 25, 0x05}, Case{0x30, 0x03, 25, 0x30},
                 Case{0xF5, 0x03, 25, 0xF5}, Case{0x00, 0x57, 0, 0}, Case{0x07, 0x57, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.version));
    TempDir dir;
    WriteAll(dir.file("t.dbf"), HandTable(1, c.version, c.driver));
    {
      Opened o = OpenFile(dir.file("t.dbf"));
      if (c.level == 0) {
        EXPECT_EQ(o.error, "Invalid DBF file.");
        EXPECT_FALSE(o.table->active());
        // A rejected file has no level to compare, and its last column is not used.
        continue;
      }
      ASSERT_EQ(o.error, "");
      EXPECT_EQ(o.table->tableLevel(), c.level);
    }
    // Without memo fields a dBase table loses the memo bit; FoxPro keeps its byte.
    EXPECT_EQ(ReadAll(dir.file("t.dbf"))[0], c.writtenVersion);
  }
}

TEST(DbfOpen, EarlyTerminatorKeepsTheRestOfTheHeader) {
  TempDir dir;
  Bytes file = HandTable(1);
  // The header length announces four descriptors; the 0x0D follows the second.
  Bytes tail{0x0D, 'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 'C'};
  // The tail is the 0x0D followed by 64 bytes, room for two descriptors. The filling would not
  // make a valid field, so reading has to stop at the 0x0D.
  tail.resize(64 + 1, 0xAB);
  // The old terminator is taken out and 65 bytes go in, so the rows move by 64 and the header
  // length becomes 97 + 64 = 161.
  file.erase(file.begin() + 96, file.begin() + 97);
  file.insert(file.begin() + 96, tail.begin(), tail.end());
  PutLe(file, 8, 2, 97 + 64);
  WriteAll(dir.file("t.dbf"), file);
  {
    Opened o = OpenFile(dir.file("t.dbf"), pmSharedOpen);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.table->fieldDefs().count(), 2);
    EXPECT_EQ(o.table->countRecords(), 1);
  }
  Bytes after = ReadAll(dir.file("t.dbf"));
  ASSERT_EQ(after.size(), file.size());
  // Bytes 96 to 160 are the terminator and the junk behind it. They must still be there after an
  // open that was allowed to write.
  EXPECT_TRUE(std::equal(after.begin() + 96, after.begin() + 161, file.begin() + 96));
}

TEST(DbfOpen, ReadOnlyOpenLeavesTheFileAlone) {
  TempDir dir;
  Bytes file = HandTable(3);
  // The count is wrong here too, 1 for 3 rows. A read-only table works with the right number but
  // must not write it into the header.
  PutLe(file, 4, 4, 1);
  WriteAll(dir.file("t.dbf"), file);
  Opened o = OpenFile(dir.file("t.dbf"), pmReadOnly);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.table->countRecords(), 3);
  o.table->closeTable();
  EXPECT_EQ(ReadAll(dir.file("t.dbf")), file);
}

// A header whose lengths the field list or the file size disagree with is refused as a damaged
// table before anything is read through it or written; the file stays as it was.
TEST(DbfOpen, LengthsThatDisagreeWithTheFieldsOrTheFileSizeAreRefused) {
  // The image has 8 rows and is 97 + 48 + 1 = 146 bytes long. A header length of 104 leaves 42
  // bytes, room for 7 rows against a count of 8. A record length of 7 disagrees with the 6 bytes
  // the fields add up to. "both_zero" writes four bytes to clear the two adjoining lengths at
  // once.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> lies = {
      {"record_length_zero", [](Bytes& b) { PutLe(b, 10, 2, 0); }},
      {"header_length_zero", [](Bytes& b) { PutLe(b, 8, 2, 0); }},
      {"both_zero", [](Bytes& b) { PutLe(b, 8, 4, 0); }},
      {"header_one_field_longer", [](Bytes& b) { PutLe(b, 8, 2, 97 + 32); }},
      {"header_one_row_and_a_byte_longer", [](Bytes& b) { PutLe(b, 8, 2, 97 + 7); }},
      {"header_65535", [](Bytes& b) { PutLe(b, 8, 2, 65535); }},
      {"record_65535", [](Bytes& b) { PutLe(b, 10, 2, 65535); }},
      {"record_one_longer", [](Bytes& b) { PutLe(b, 10, 2, 7); }},
  };
  for (const auto& [name, lie] : lies) {
    SCOPED_TRACE(name);
    TempDir dir;
    Bytes file = HandTable(8);
    lie(file);
    WriteAll(dir.file("t.dbf"), file);
    // The same file goes through the three modes in turn, so a refusal in one must leave nothing
    // behind for the next. The comparison after the loop covers the two modes that could have
    // written.
    for (PagedFileMode mode : {pmExclusiveOpen, pmSharedOpen, pmReadOnly}) {
      Opened o = OpenFile(dir.file("t.dbf"), mode);
      EXPECT_EQ(o.error, "Invalid DBF file.");
      EXPECT_FALSE(o.table->active());
    }
    EXPECT_EQ(ReadAll(dir.file("t.dbf")), file);
  }
}

// What other programs and our own appends leave open as before: a header longer than its
// descriptors over rows that start where it says, a count behind the rows, a last row an
// append left torn over a sound count.
TEST(DbfOpen, LengthsThatAgreeWithTheFileOpenAsBefore) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> make;
    std::int32_t rows;
  };
  const std::vector<Case> cases = {
      {"header_with_room_after_the_descriptors",
       [](Bytes& b) {
         // Here the rows really move by 32 bytes along with the header length, so the two agree.
         // The case "header_one_field_longer" above changes the length alone and is refused.
         PutLe(b, 8, 2, 97 + 32);
         b.insert(b.begin() + 97, 32, 0);
       },
       8},
      {"count_behind_the_rows", [](Bytes& b) { PutLe(b, 4, 4, 6); }, 8},
      {"torn_last_row",
       [](Bytes& b) {
         // The 0x1A is replaced by three bytes of a ninth row. 51 bytes of data are 8 rows of 6
         // and a rest of 3, and the rest does not count.
         b.pop_back();
         for (char c : std::string(" AB")) b.push_back(static_cast<std::uint8_t>(c));
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes file = HandTable(8);
    c.make(file);
    WriteAll(dir.file("t.dbf"), file);
    Opened o = OpenFile(dir.file("t.dbf"), pmReadOnly);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.table->countRecords(), c.rows);
  }
}

TEST(DbfOpen, ProductionIndexFlagAndMissingIndex) {
  TempDir dir;
  WriteAll(dir.file("brelvane.DBF"), HandTable(1));
  {
    // Attaching a tag makes the production index and sets the flag.
    Opened o = OpenFile(dir.file("brelvane.DBF"));
    ASSERT_EQ(o.error, "");
    // Closing this table at the end of the block puts the flag and the index file on disk for the
    // steps that follow, which build on each other.
    o.table->attachIndex("NOMTAG", "NOM", false, {});
  }
  EXPECT_EQ(ReadAll(dir.file("brelvane.DBF"))[28], 1);
  // The index present under another case is found, and opened with the table.
  fs::rename(dir.file("brelvane.mdx"), dir.file("BRELVANE.MDX"));
  {
    Opened o = OpenFile(dir.file("brelvane.DBF"));
    ASSERT_EQ(o.error, "");
    ASSERT_TRUE(o.table->productionIndexPath());
    // The path is the name as it stands in the directory, not the one derived from the table name.
    EXPECT_EQ(*o.table->productionIndexPath(), dir.file("BRELVANE.MDX"));
    ASSERT_NE(o.table->productionIndex(), nullptr);
    EXPECT_EQ(o.table->indexNames(), std::vector<std::string>{"NOMTAG"});
    EXPECT_EQ(o.table->indexByName("nomtag"), o.table->productionIndex());
  }
  EXPECT_EQ(ReadAll(dir.file("brelvane.DBF"))[28], 1);

  // Missing, the handler answering no: the open is abandoned and the flag stays.
  fs::remove(dir.file("BRELVANE.MDX"));
  // Counts the questions: the handler has to be asked once. Its answer false shows as
  // forceClose(), not as an error.
  int asked = 0;
  {
    Opened o = OpenFile(dir.file("brelvane.DBF"), pmExclusiveOpen, [&] {
      ++asked;
      return false;
    });
    EXPECT_TRUE(o.table->forceClose());
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadAll(dir.file("brelvane.DBF"))[28], 1);

  // By default the link is deleted.
  {
    // No handler is given this time, so the default applies: the table opens without its index and
    // byte 28 is cleared.
    Opened o = OpenFile(dir.file("brelvane.DBF"));
    ASSERT_EQ(o.error, "");
    EXPECT_FALSE(o.table->forceClose());
    EXPECT_FALSE(o.table->productionIndexPath());
  }
  EXPECT_EQ(ReadAll(dir.file("brelvane.DBF"))[28], 0);
}

TEST(DbfOpen, FoxProTablesIgnoreTheIndexFlag) {
  TempDir dir;
  Bytes file = HandTable(1, 0x30, 0x03);
  // Byte 28 is the flag that makes a dBase table look for its production index. With version 0x30
  // it must not lead to a question, although no index file exists.
  file[28] = 1;
  WriteAll(dir.file("t.dbf"), file);
  int asked = 0;
  Opened o = OpenFile(dir.file("t.dbf"), pmExclusiveOpen, [&] {
    ++asked;
    return true;
  });
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(o.table->productionIndexPath());
}

TEST(DbfOpen, CodePageOfTheDriverAndTranslation) {
  struct Case {
    std::uint8_t driver;
    int fileCodePage, useCodePage;
    bool translation;
  };
  // Drivers 0x00 and 0xFF name no code page: the file reports 0 and the table works with 1252.
  // Driver 0x69 names page 620 and keeps it, yet translation is not available, so the page in use
  // and the ability to translate are separate answers.
  for (Case c :
       {Case{0x0E, 850, 850, true}, Case{0x57, 1252, 1252, true}, Case{0x00, 0, 1252, true},
        Case{0x65, 866, 866, true}, Case{0x69, 620, 620, false}, Case{0xFF, 0, 1252, true}}) {
    SCOPED_TRACE(static_cast<int>(c.driver));
    TempDir dir;
    WriteAll(dir.file("t.dbf"), HandTable(0, 0x03, c.driver));
    Opened o = OpenFile(dir.file("t.dbf"));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.table->fileCodePage(), c.fileCodePage);
    EXPECT_EQ(o.table->useCodePage(), c.useCodePage);
    EXPECT_EQ(o.table->translationAvailable(), c.translation);
  }
}

TEST(DbfLanguageName, NamesItsCodePage) {
  struct Case {
    const char* name;
    int codePage;
  };
  // The number may follow "DB" or "FOXNO", while names such as "DBWINUS0" and "FOXDEWIN" stand for
  // a page without showing it. 0 means that no page was found, and digits alone are not enough:
  // "BGDB868" gives 0.
  for (Case c : {Case{"DBWINUS0", 1252}, Case{"DBWINWE0", 1252}, Case{"DBHEBREW", 1255},
                 Case{"DB850FR0", 850}, Case{"DB437US0", 437}, Case{"DB1250CZ", 1250},
                 Case{"FOXDEWIN", 1252}, Case{"FOXNO850", 850}, Case{"FOXNO", 0},
                 Case{"DBxyzAB0", 0}, Case{"BGDB868", 0}, Case{"", 0}}) {
    EXPECT_EQ(CodePageFromLanguageName(c.name), c.codePage) << c.name;
  }
}

TEST(DbfText, TranslatesBetweenTheTableCodePageAndUtf8) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 8);
  CreateTable(dir.file("t.dbf"), DbfVersion::xBaseIV, defs, 0x0E);  // code page 850
  Opened o = OpenFile(dir.file("t.dbf"));
  ASSERT_EQ(o.error, "");
  const DbfFieldDef& nom = o.table->fieldDefs().item(0);
  // The flag and the eight bytes of NOM. The field functions get the whole record and find their
  // place by the offset in the definition.
  Bytes record(9, ' ');
  o.table->setFieldText(nom, record, std::string("Zoé Ñ"));
  // "é" and "Ñ" become one byte each in page 850, so the text takes five bytes and three blanks
  // fill the field. The flag in front is left alone.
  EXPECT_EQ(record, (Bytes{' ', 'Z', 'o', 0x82, ' ', 0xA5, ' ', ' ', ' '}));
  EXPECT_EQ(o.table->getFieldText(nom, record), std::optional<std::string>("Zoé Ñ"));

  const Bytes before = record;
  try {
    // "Prix " could be stored, but the text is refused as a whole. The record compared below must
    // not hold the first part.
    o.table->setFieldText(nom, record, std::string("Prix €"));
    ADD_FAILURE() << "no error";
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(), "Field \"NOM\": character \"€\" cannot be stored in code page 850.");
  }
  EXPECT_EQ(record, before);
  // A missing text is written as blanks, and a blank field reads as missing again.
  o.table->setFieldText(nom, record, std::nullopt);
  EXPECT_EQ(o.table->getFieldText(nom, record), std::nullopt);
}

// A text cut at the field width keeps whole double-byte characters, from UTF-8 through the
// table: the table's driver names the code page.
TEST(FieldText, TheTableCutsItsDoubleByteTextOnACharacter) {
  // The table lives in memory, so no directory is needed. Version and language are set before
  // writeNewTable, as they shape the header it writes.
  DbfFile table;
  table.setMode(pmMemoryCreate);
  table.setDbfVersion(DbfVersion::xBaseIV);
  table.setLanguageId(0x13);  // code page 932
  table.openTable();
  DbfFieldDefs defs;
  defs.add("NOM", 'C', 5);
  table.writeNewTable(defs, 0);
  ASSERT_EQ(table.useCodePage(), 932);
  Bytes row(static_cast<std::size_t>(table.recordSize()), ' ');
  const DbfFieldDef& nom = *table.findFieldDef("NOM");
  // In page 932 the text is 2 + 2 + 2 = 6 bytes for a field of 5. Cutting at byte 5 would split
  // the second hiragana, so it is dropped whole and the last byte becomes a blank.
  table.setFieldText(nom, row, std::string("AB\u3042\u3044"));  // two hiragana
  EXPECT_EQ(Bytes(row.begin() + 1, row.end()), (Bytes{'A', 'B', 0x82, 0xA0, ' '}));
  EXPECT_EQ(table.getFieldText(nom, row), std::optional<std::string>("AB\u3042"));
}

// ---- damaged files ----

struct Mutation {
  const char* name;
  // Changes a fresh copy of the image in place. It may shorten it as well as overwrite bytes.
  std::function<void(Bytes&)> damage;
  const char* error;  // "" when the open is abandoned without error
  bool forceClose = false;
};

TEST(DbfDamaged, EveryMutationFailsItsOpenCleanly) {
  // The base is HandTable(2), 110 bytes long, where AGE has its descriptor at 64, its type at 75
  // and its length at 80. A header of 40 bytes leaves 8 for descriptors, too few for one, so it
  // fails on the field count, as does a terminator in first place. A cut at 70 falls inside the
  // second descriptor.
  const std::vector<Mutation> mutations = {
      {"unknown_version", [](Bytes& b) { b[0] = 0x00; }, "Invalid DBF file."},
      {"version_7", [](Bytes& b) { b[0] = 0x07; }, "Invalid DBF file."},
      {"header_beyond_file", [](Bytes& b) { PutLe(b, 8, 2, 5000); }, "Invalid DBF file."},
      {"header_shorter_than_fixed_part", [](Bytes& b) { PutLe(b, 8, 2, 20); }, "Invalid DBF file."},
      {"no_descriptor_room", [](Bytes& b) { PutLe(b, 8, 2, 40); },
       "Invalid field count: 0 (must be between 1 and 4095)."},
      {"terminator_first", [](Bytes& b) { b[32] = 0x0D; },
       "Invalid field count: 0 (must be between 1 and 4095)."},
      {"record_shorter_than_fields", [](Bytes& b) { PutLe(b, 10, 2, 4); }, "Invalid DBF file."},
      {"empty_name", [](Bytes& b) { b[64] = 0; }, "Invalid DBF file."},
      {"unknown_type", [](Bytes& b) { b[64 + 11] = 'X'; }, "Invalid DBF file."},
      {"autoincrement_outside_dbase7", [](Bytes& b) { b[64 + 11] = '+'; }, "Invalid DBF file."},
      {"numeric_length_zero", [](Bytes& b) { b[64 + 16] = 0; }, "Invalid DBF file."},
      {"numeric_too_long", [](Bytes& b) { b[64 + 16] = 200; }, "Invalid DBF file."},
      {"date_of_wrong_length", [](Bytes& b) { b[64 + 11] = 'D'; }, "Invalid DBF file."},
      {"truncated_in_descriptors", [](Bytes& b) { b.resize(70); }, "Invalid DBF file."},
      {"truncated_in_main_header", [](Bytes& b) { b.resize(20); }, "Invalid DBF file."},
      {"truncated_before_lengths", [](Bytes& b) { b.resize(6); }, "Invalid DBF file."},
      {"empty_file", [](Bytes& b) { b.clear(); }, "Invalid DBF file."},
      {"record_length_zero", [](Bytes& b) { PutLe(b, 10, 2, 0); }, "Invalid DBF file."},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    // Built anew for each mutation, so the damages do not add up.
    Bytes file = HandTable(2);
    m.damage(file);
    WriteAll(dir.file("t.dbf"), file);
    Opened o = OpenFile(dir.file("t.dbf"));
    EXPECT_EQ(o.error, m.error);
    // A damaged file has to end in an error, not in the quiet abandoning that a refused index
    // question causes.
    EXPECT_EQ(o.table->forceClose(), m.forceClose);
    if (!o.error.empty()) {
      EXPECT_FALSE(o.table->active());
    }
  }
}

TEST(DbfDamaged, FoxProCharacterLengthBeyondTheRecord) {
  TempDir dir;
  Bytes file = HandTable(1, 0x30, 0x03);
  // Under version 0x30 this byte is the high half of a character length, as in the LONGTEXT test
  // above. The record is just 6 bytes long.
  file[32 + 17] = 0x10;  // NOM becomes 3 + 4096 bytes long
  WriteAll(dir.file("t.dbf"), file);
  EXPECT_EQ(OpenFile(dir.file("t.dbf")).error, "Invalid DBF file.");
}

TEST(DbfDamaged, DBaseViiPropertyOutsideTheHeader) {
  TempDir dir;
  DbfFieldDefs defs(DbfVersion::xBaseVII);
  defs.add("AGE", 'N', 3);
  CreateTable(dir.file("t.dbf"), DbfVersion::xBaseVII, defs, 0x57);
  Bytes file = ReadAll(dir.file("t.dbf"));
  // Properties start right behind the terminator: 68 for the fixed part, 48 for the one descriptor
  // and 1, so at offset 117.
  const std::size_t area = 68 + 48 + 1;
  // A property area of 50 bytes: one "required" entry and one minimum whose value lies at
  // area + 46 (3 bytes: " 18").
  Bytes props(50, 0);
  // The area opens with 16 bytes that hold the number of entries, 2, and where they start, 16.
  // Each entry takes 15 bytes, so the second one is at 31 and the values begin at 46.
  PutLe(props, 0, 2, 2);
  PutLe(props, 2, 2, 16);
  // An entry names its field by number, counted from 1, at +2 and its kind at +4: 1 for required,
  // 2 for a minimum. The minimum also gives the place of its value at +11 and the length at +13.
  PutLe(props, 16 + 2, 2, 1);
  props[16 + 4] = 1;
  PutLe(props, 31 + 2, 2, 1);
  props[31 + 4] = 2;
  // Cuts off the 0x1A, which has to follow the property area and is put back after it.
  file.resize(area);
  file.insert(file.end(), props.begin(), props.end());
  file.push_back(0x1A);
  Bytes good = file;
  // The property area belongs to the header, so the length grows to 117 + 50 = 167. The value at
  // 46 to 48 lies just inside the area.
  PutLe(good, 8, 2, static_cast<std::uint32_t>(area + props.size()));
  Put(good, area + 46, " 18");
  PutLe(good, area + 31 + 11, 2, 46);
  PutLe(good, area + 31 + 13, 2, 3);
  WriteAll(dir.file("t.dbf"), good);
  {
    Opened o = OpenFile(dir.file("t.dbf"));
    ASSERT_EQ(o.error, "");
    const DbfFieldDef& age = o.table->fieldDefs().item(0);
    EXPECT_TRUE(age.required());
    ASSERT_TRUE(age.hasMinimum());
    EXPECT_EQ(std::string(age.minimumValue().begin(), age.minimumValue().end()), " 18");
  }
  Bytes bad = good;
  // 46 + 300 is far beyond the 50 bytes of the area. Since nothing else differs from the image
  // that opened above, the refusal must come from this length.
  PutLe(bad, area + 31 + 13, 2, 300);  // the value runs past the header
  WriteAll(dir.file("t.dbf"), bad);
  EXPECT_EQ(OpenFile(dir.file("t.dbf")).error, "Invalid DBF file.");
}

}  // namespace
}  // namespace brelvane
