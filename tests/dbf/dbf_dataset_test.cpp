// The table dataset on real table files: opening, fetching with deleted rows, calculated
// fields on every fetch, field binding, editing under record locks (also against another
// process), automatic post and cancel, memory storage, translation and memo fields.
#include "dbf/dataset/dbf_dataset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/codec/lang_drivers.h"
#include "dbf/index/table_index_file.h"
#include "platform/data/data_messages.h"
#include "platform/os/child_process.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::ErrorOf;
using testing::ReadFile;
using testing::TempDir;

// One extra column for MakeTable, handed unchanged to DbfFieldDefs::add. The type is the
// one-letter dBase type, such as 'M' for a memo, and the width counts bytes in the record.
struct Column {
  const char* name;
  char type;
  int width;
  int decimals;
};

// A table NOM C10, N N(width) with one row per name; rows named in `deleted` carry "*".
std::string MakeTable(const TempDir& dir, const std::vector<std::string>& names,
                      const std::vector<std::string>& deleted = {}, int numberWidth = 4,
                      int numberDecimals = 0, int languageId = 0x0E,
                      std::vector<Column> extra = {}) {
  const std::string path = dir.file("t.dbf");
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 10);
  defs.add("N", 'N', numberWidth, numberDecimals);
  for (const Column& c : extra) defs.add(c.name, c.type, c.width, c.decimals);
  IndexedDbfFile table;
  table.assignFileName(path);
  table.setMode(pmExclusiveCreate);
  table.setDbfVersion(DbfVersion::xBaseIV);
  table.setLanguageId(languageId);
  table.openTable();
  table.writeNewTable(defs, 512);
  // recordSize() includes the deletion flag, which is byte 0. NOM therefore starts at byte 1 and N
  // at byte 11, and the tests below cut their substrings at those offsets.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.recordSize()), ' ');
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The buffer is shared by the rows, so it is blanked first. Otherwise the tail of a longer
    // name or the "*" of a deleted row would carry over into the next one.
    std::fill(record.begin(), record.end(), ' ');
    std::copy(names[i].begin(), names[i].end(), record.begin() + 1);
    const std::string number = std::to_string(i + 1);
    // Numbers are right-aligned in their field. With the default width 4, row 1 puts its "1" at 1
    // + 10 + 4 - 1 = byte 14, the last byte of N. Columns from `extra` lie behind it and stay
    // blank.
    std::copy(number.begin(), number.end(),
              record.begin() + 1 + 10 + numberWidth - static_cast<long>(number.size()));
    // Deletion goes by name, so two rows of the same name would both be marked.
    for (const std::string& d : deleted)
      if (d == names[i]) record[0] = '*';
    // Record numbers start at 1 while the loop counts from 0.
    table.writePage(static_cast<std::int32_t>(i + 1), record.data());
  }
  // Closed before the path is handed back, because the callers open the same file again through a
  // dataset or another table object.
  table.closeTable();
  return path;
}

// Record `recNo` (1-based) of the table as bytes.
std::string RecordBytes(const std::string& path, int recNo) {
  // The bytes come through a table object of its own, so the tests see what has reached the file
  // and not what the dataset under test holds in its buffer. Flag and padding are included.
  IndexedDbfFile table;
  table.assignFileName(path);
  table.setMode(pmReadOnly);
  table.openTable();
  std::string record(static_cast<std::size_t>(table.recordSize()), '\0');
  table.readPage(recNo, record.data());
  return record;
}

// The component name matters: errors of the dataset are expected with the prefix "Dbf1: "
// throughout these tests.
void Configure(DbfDataset& dbf, const std::string& path) {
  dbf.setName("Dbf1");
  dbf.setTableName(path);
}

// Walks from the first row to the end and leaves the cursor there. A test that needs a current row
// afterwards has to position the dataset again.
std::vector<std::string> Names(DbfDataset& dbf) {
  std::vector<std::string> names;
  for (dbf.first(); !dbf.eof(); dbf.next()) names.push_back(dbf.fieldByName("NOM").asString());
  return names;
}

TEST(DbfDataset, DeletedRowsAreHiddenInBothDirectionsUnlessShown) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B", "C", "D"}, {"B", "C"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  EXPECT_EQ(Names(dbf), (std::vector<std::string>{"A", "D"}));
  // The physical order still counts every row.
  EXPECT_EQ(dbf.recordCount(), 4);
  dbf.last();
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "D");
  // The record number is the physical one: D is the second visible row but record 4. The step back
  // goes from 4 straight to 1, over the deleted records 3 and 2.
  EXPECT_EQ(dbf.recNo(), 4);
  dbf.prior();
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "A");
  EXPECT_EQ(dbf.recNo(), 1);
  // A is the first visible row, so this step finds nothing and raises bof.
  dbf.prior();
  EXPECT_TRUE(dbf.bof());
  // Takes effect on the open dataset. The first() inside Names starts a new walk, which now meets
  // records 2 and 3 as well.
  dbf.setShowDeleted(true);
  EXPECT_EQ(Names(dbf), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(DbfDataset, EveryFetchRunsTheCalculationForTheFetchedRow) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"});
  DbfDataset dbf;
  Configure(dbf, path);
  // The fields are declared by hand here because TWICE has no column in the file. NOM and N still
  // have to be bound to theirs when the dataset opens.
  dbf.addField<StringField>("NOM", 10);
  dbf.addField<SmallintField>("N");
  dbf.addField<IntegerField>("TWICE", fkCalculated);
  std::vector<int> calculated;  // RecNo of each row calculated
  dbf.onCalcFields = [&](DataSet& d) {
    calculated.push_back(d.recNo());
    d.fieldByName("TWICE").setAsInteger(2 * d.fieldByName("N").asInteger());
  };
  dbf.open();
  // The open itself fetches row 1 and so calculates it once, before any movement.
  EXPECT_EQ(calculated, (std::vector<int>{1}));
  EXPECT_EQ(dbf.fieldByName("TWICE").asInteger(), 2);
  dbf.next();
  EXPECT_EQ(calculated, (std::vector<int>{1, 2}));
  calculated.clear();
  dbf.edit();  // re-read from the file
  // Setting N calculates again at once, which is why TWICE reads 42 before the post. Together with
  // the re-read by edit() and the refetch by post(), that makes the three entries for row 2
  // checked below.
  dbf.fieldByName("N").setAsInteger(21);
  EXPECT_EQ(dbf.fieldByName("TWICE").asInteger(), 42);
  dbf.post();  // the refetch
  EXPECT_EQ(calculated, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(dbf.fieldByName("TWICE").asInteger(), 42);
  calculated.clear();
  // The refresh fetches the current row 2 again and first() then fetches row 1, hence the order 2,
  // 1.
  dbf.refresh();
  dbf.first();
  EXPECT_EQ(calculated, (std::vector<int>{2, 1}));
}

// Width and decimals of the numeric column N, with the message the open is expected to give.
struct BindingCase {
  int width;
  int decimals;
  std::string error;  // empty: the open succeeds
};

class DbfDatasetBinding : public ::testing::TestWithParam<BindingCase> {};

// A declared SmallintField is accepted for a whole-number column up to nine digits wide, not just
// for one whose own type is Smallint. Ten digits make the column a Largeint and decimals make it a
// Float, and both refuse the binding.
TEST_P(DbfDatasetBinding, DeclaredSmallintBindsByBaseType) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A"}, {}, GetParam().width, GetParam().decimals);
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.addField<StringField>("NOM", 10);
  dbf.addField<SmallintField>("N");
  // ErrorOf gives the text of the exception, or "(no error)" when the call returns normally. That
  // is why the success case compares with this text and not with an empty string.
  const std::string error = ErrorOf([&] { dbf.open(); });
  if (GetParam().error.empty()) {
    EXPECT_EQ(error, "(no error)");
    // MakeTable numbers its rows from 1, so the single row holds 1 whatever the width.
    EXPECT_EQ(dbf.fieldByName("N").asInteger(), 1);
  } else {
    EXPECT_EQ(error, GetParam().error);
    EXPECT_FALSE(dbf.active());
    // Nothing stays open: the file can be held exclusively at once.
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveOpen);
    EXPECT_NO_THROW(table.openTable());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, DbfDatasetBinding,
    ::testing::Values(
        BindingCase{4, 0, ""}, BindingCase{5, 0, ""}, BindingCase{9, 0, ""},
        BindingCase{10, 0,
                    "Dbf1: Type inadéquat pour le champ 'N', attendu : Smallint actuel : "
                    "Largeint"},
        BindingCase{6, 2,
                    "Dbf1: Type inadéquat pour le champ 'N', attendu : Smallint actuel : "
                    "Float"}));

TEST(DbfDataset, EditCancelAndEditAgainReleaseTheLockEachTime) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  // Moves to row 2 first, so that the locked record number 2 can't be confused with a default or
  // with the first row.
  dbf.next();
  dbf.edit();
  EXPECT_EQ(dbf.state(), dsEdit);
  EXPECT_EQ(dbf.editLockedRecord(), 2);
  dbf.cancel();
  // -1 means that no record is locked for editing.
  EXPECT_EQ(dbf.editLockedRecord(), -1);
  // The second edit has to take the same lock again, which shows that the cancel left the dataset
  // ready to edit.
  dbf.edit();
  EXPECT_EQ(dbf.state(), dsEdit);
  dbf.fieldByName("NOM").setAsString("BB");
  dbf.post();
  EXPECT_EQ(dbf.editLockedRecord(), -1);
  // Eleven bytes are the deletion flag and the ten of NOM. The new text is padded with blanks to
  // the full width.
  EXPECT_EQ(RecordBytes(path, 2).substr(0, 11), " BB        ");
}

TEST(DbfDataset, SecondProcessEditingALockedRowIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"});
  // The two processes take turns over the channel. The child sends 'e' once it holds the lock on
  // row 1, posts on 'p' and answers 'd'. The last receive keeps it alive, with its dataset open,
  // until the parent sends 'q'.
  ChildProcess editor([&](ChildChannel& channel) {
    DbfDataset dbf;
    Configure(dbf, path);
    dbf.open();
    dbf.edit();
    dbf.fieldByName("NOM").setAsString("CHILD");
    channel.send('e');
    if (channel.receive() == 'p') dbf.post();
    channel.send('d');
    channel.receive();
  });
  // Waiting for 'e' makes sure the child has its lock and its unposted text before this process
  // opens the table. Without it the refusal below would depend on timing.
  ASSERT_EQ(editor.receive(), 'e');
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  EXPECT_EQ(ErrorOf([&] { dbf.edit(); }), "Dbf1: Record locked.");
  EXPECT_EQ(dbf.state(), dsBrowse);
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "A");  // reading goes on
  // The message is ignored here. What counts is the flag byte, which must still be a blank.
  ErrorOf([&] { dbf.deleteRecord(); });
  EXPECT_EQ(RecordBytes(path, 1)[0], ' ');  // the delete was refused too
  dbf.next();
  EXPECT_NO_THROW(dbf.edit());  // another row is free
  dbf.cancel();
  // Row 1 is fetched again while the child's text is still unposted, so the buffer holds the old
  // "A". The later edit() can show "CHILD" only by reading the row anew.
  dbf.first();
  editor.send('p');
  ASSERT_EQ(editor.receive(), 'd');
  dbf.edit();  // the edit starts from the row as the other process left it
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "CHILD");
  dbf.cancel();
  // Releases the child from its last receive. Without this byte wait() would not see it end.
  editor.send('q');
  EXPECT_EQ(editor.wait(), 0);
}

TEST(DbfDataset, MovingOffAnEditedRowPostsItAndOffAnUntouchedOneCancels) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  dbf.edit();
  dbf.fieldByName("N").setAsInteger(77);
  // A field was changed, so leaving the row writes it. The 77 lands right-aligned in the four
  // bytes of N at offset 11.
  dbf.next();
  EXPECT_EQ(dbf.state(), dsBrowse);
  EXPECT_EQ(dbf.editLockedRecord(), -1);
  EXPECT_EQ(RecordBytes(path, 1).substr(11, 4), "  77");
  // Taken after the first post, so that the comparison covers just the second edit. Since no field
  // is set there, moving away must leave the file identical, header included.
  const std::string before = ReadFile(path);
  dbf.edit();
  dbf.prior();
  EXPECT_EQ(dbf.state(), dsBrowse);
  EXPECT_EQ(dbf.editLockedRecord(), -1);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(DbfDataset, PostedNewRowIsAppendedAndBecomesCurrent) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  // Row 1 is current at this point, yet the new row ends up as record 3: an insert does not shift
  // the records in the file.
  dbf.insert();
  EXPECT_EQ(dbf.recordCount(), 2);  // nothing reaches the file before the post
  dbf.fieldByName("NOM").setAsString("NEW");
  dbf.post();
  EXPECT_EQ(dbf.recordCount(), 3);
  EXPECT_EQ(dbf.recNo(), 3);
  EXPECT_EQ(dbf.physicalRecNo(), 3);
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "NEW");
  // N was not set, so its bytes stay blank, and a blank number reads as null.
  EXPECT_EQ(dbf.fieldByName("N").isNull(), true);
  dbf.close();
  const std::string bytes = ReadFile(path);
  // Header count 3, the new row blank but for its name.
  EXPECT_EQ(bytes[4], 3);
  // The record has 1 + 10 + 4 = 15 bytes: flag, name and the blank N.
  EXPECT_EQ(RecordBytes(path, 3), " NEW           ");
}

TEST(DbfDataset, DeletedRowStaysInTheFileAndTheNextRowBecomesCurrent) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B", "C"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  dbf.next();
  // The delete overwrites the flag of record 2 with "*" and takes its lock for that time alone.
  // The physical count stays 3 and the cursor goes on to the next visible row.
  dbf.deleteRecord();
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "C");
  EXPECT_EQ(dbf.recordCount(), 3);
  EXPECT_EQ(dbf.editLockedRecord(), -1);
  EXPECT_EQ(RecordBytes(path, 2).substr(0, 2), "*B");
  EXPECT_EQ(Names(dbf), (std::vector<std::string>{"A", "C"}));
  // Deleting the last visible rows leaves an empty dataset; a delete there writes nothing.
  dbf.first();
  // From A the first delete makes C current and the second removes C. The third, below, finds no
  // row and has to fail without touching the file.
  dbf.deleteRecord();
  dbf.deleteRecord();
  EXPECT_TRUE(dbf.isEmpty());
  const std::string before = ReadFile(path);
  EXPECT_EQ(ErrorOf([&] { dbf.deleteRecord(); }),
            std::string("Dbf1: ") + data_messages::kDataSetEmpty);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(DbfDataset, MissingTableIsThePlainFileErrorAndAutoCreateAsksFirst) {
  TempDir dir;
  const std::string path = dir.file("none.dbf");
  DbfDataset dbf;
  Configure(dbf, path);
  // DatabaseError is tried before std::runtime_error so that an error of the dataset can't pass as
  // the plain file error expected here. The message must also come without the "Dbf1: " prefix.
  try {
    dbf.open();
    FAIL() << "opened a missing table";
  } catch (const DatabaseError&) {
    FAIL() << "a missing table is no dataset error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + path + "\".");
  }
  EXPECT_FALSE(dbf.active());

  // From here on the missing file is to be created from fieldDefs. The two fields added next are
  // the whole structure of the new table.
  dbf.setOpenMode(omAutoCreate);
  dbf.fieldDefs().add("NOM", ftString, 20);
  dbf.fieldDefs().add("N", ftSmallint);
  int asked = 0;
  dbf.beforeAutoCreate = [&](DbfDataset&, bool& doCreate) {
    ++asked;
    // The first question is answered no and the second yes, so the two opens below take the two
    // different paths.
    doCreate = asked > 1;
  };
  dbf.open();  // refused: stays closed without a word
  EXPECT_FALSE(dbf.active());
  EXPECT_FALSE(std::filesystem::exists(path));
  dbf.open();
  EXPECT_TRUE(dbf.active());
  EXPECT_TRUE(dbf.isEmpty());
  // The structure is read back from the table file object: ftString 20 keeps its size, and
  // ftSmallint is stored as a column of native type 'N'. The level was not set and comes out as 4.
  EXPECT_EQ(dbf.dbfFile()->fieldDefs().item(0).size(), 20);
  EXPECT_EQ(dbf.dbfFile()->fieldDefs().item(1).nativeFieldType(), 'N');
  EXPECT_EQ(dbf.tableLevel(), 4);
}

TEST(DbfDataset, MemoryStorageKeepsItsRowsAcrossOpens) {
  DbfDataset dbf("Mem");
  // Storage is chosen before the open, and no table name is given. The first open makes the table
  // from fieldDefs, and the second must find the row again instead of starting an empty table.
  dbf.setStorage(stoMemory);
  dbf.fieldDefs().add("NOM", ftString, 10);
  dbf.fieldDefs().add("QUAND", ftDate);
  dbf.open();
  dbf.append();
  dbf.fieldByName("NOM").setAsString("DURAND");
  // The date text is day, month, year. 29 February 2000 exists because 2000 is a leap year, and it
  // has to survive the way into the table and back.
  dbf.fieldByName("QUAND").setAsString("29/02/2000");
  dbf.post();
  dbf.close();
  dbf.open();
  EXPECT_EQ(dbf.recordCount(), 1);
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "DURAND");
  EXPECT_EQ(dbf.fieldByName("QUAND").asString(), "29/02/2000");
}

TEST(DbfDataset, TextIsTranslatedThroughTheTableCodePage) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A"});  // driver 0x0E: code page 850
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  // Mode 2 is what an open with a usable code page gives. A table whose page is missing gets 0, as
  // the read-only test below shows.
  EXPECT_EQ(dbf.translationMode(), 2);
  dbf.edit();
  dbf.fieldByName("NOM").setAsString("Zoé");
  EXPECT_EQ(ErrorOf([&] { dbf.fieldByName("NOM").setAsString("5 €"); }),
            "Dbf1: Field \"NOM\": character \"€\" cannot be stored in code page 850.");
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "Zoé");  // the refused text changed nothing
  dbf.post();
  // In code page 850 the "é" is the single byte 0x82, although the string handed to the field
  // holds it as two bytes of UTF-8.
  EXPECT_EQ(RecordBytes(path, 1).substr(1, 3), "Zo\x82");
  // 12345 would fit a Smallint but not the four characters of N, so the column width sets the
  // limit. The failed assignment leaves the dataset in edit state, hence the cancel that follows.
  EXPECT_EQ(ErrorOf([&] {
              dbf.edit();
              dbf.fieldByName("N").setAsInteger(12345);
            }),
            "Dbf1: Value 12345 does not fit field \"N\".");
  dbf.cancel();
}

TEST(DbfDataset, TableWhoseCodePageIsMissingHereOpensReadOnlyUnlessTheWarningChooses) {
  // Looks for the first language driver id that names a code page the conversion library lacks.
  // Such an id depends on the system, so it can't be fixed here, and 0 means that none was found.
  int id = 0;
  for (int candidate = 1; candidate < 256 && id == 0; ++candidate) {
    const int codePage = CodePageOf(candidate);
    if (codePage != 0 && !CodePageAvailable(codePage)) id = candidate;
  }
  if (id == 0) GTEST_SKIP() << "iconv here serves every code page of the drivers";
  TempDir dir;
  // The width and decimals just repeat the defaults, to reach the language id behind them.
  const std::string path = MakeTable(dir, {"A"}, {}, 4, 0, id);
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  EXPECT_EQ(dbf.translationMode(), 0);
  EXPECT_FALSE(dbf.canModify());
  EXPECT_EQ(ErrorOf([&] { dbf.edit(); }), std::string("Dbf1: ") + data_messages::kDataSetReadOnly);
  // The decision is made while opening, so the table is closed before the handler is set. Setting
  // action to 1 gives translation mode 2 and makes the table writable.
  dbf.close();
  dbf.onLanguageWarning = [](DbfDataset&, int& action) { action = 1; };
  dbf.open();
  EXPECT_EQ(dbf.translationMode(), 2);
  EXPECT_TRUE(dbf.canModify());
}

TEST(DbfDataset, PropertiesOfTheComponent) {
  DbfDataset dbf;
  EXPECT_EQ(DbfDataset::version(), "1.00");
  // The name is split at the last slash: the directory keeps its slash, and the file name keeps
  // its case.
  dbf.setTableName("/data/exams/brelvane.DBF");
  EXPECT_EQ(dbf.filePath(), "/data/exams/");
  EXPECT_EQ(dbf.tableName(), "brelvane.DBF");
  EXPECT_EQ(dbf.filePathFull(), "/data/exams/");
  // A relative directory gets a trailing slash but stays relative in filePath(). filePathFull()
  // makes it absolute.
  dbf.setFilePath("sub");
  EXPECT_EQ(dbf.filePath(), "sub/");
  const std::string full = dbf.filePathFull();
  EXPECT_EQ(full.front(), '/');
  EXPECT_EQ(full.substr(full.size() - 4), "sub/");
  dbf.setTableLevel(5);  // ignored
  EXPECT_EQ(dbf.tableLevel(), 4);
  dbf.setTableLevel(7);
  EXPECT_EQ(dbf.tableLevel(), 7);
  // Blanks around the name are dropped and case is ignored, so " nom_ind " is found as "NOM_IND".
  // Choosing the index by name also yields its field expression, in capitals.
  dbf.indexDefs().add(" nom_ind ", "nom", ixExpression);
  dbf.setIndexName("NOM_IND");
  EXPECT_EQ(dbf.indexFieldNames(), "NOM");
  // Cleared first, so that the index name checked at the end can come only from the field names.
  dbf.setIndexName("");
  dbf.setIndexFieldNames(" Nom ");
  EXPECT_EQ(dbf.indexName(), "NOM_IND");
}

TEST(DbfDataset, BookmarksNameRecordsAndSortByThem) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B", "C"}, {"B"});
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  dbf.last();
  const Bookmark third = dbf.bookmark();
  // The first part of a bookmark is the physical record number: C is record 3 though it is the
  // second visible row.
  EXPECT_EQ(third, (Bookmark{3, 0, 0, 0}));
  dbf.first();
  EXPECT_LT(dbf.compareBookmarks(dbf.bookmark(), third), 0);
  // An empty bookmark sorts behind a real one and equal to another empty one.
  EXPECT_GT(dbf.compareBookmarks(Bookmark{}, third), 0);
  EXPECT_EQ(dbf.compareBookmarks(Bookmark{}, Bookmark{}), 0);
  dbf.gotoBookmark(third);
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "C");
  EXPECT_EQ(ErrorOf([&] {
              // Record 2 exists but is deleted and hidden, so going to it fails like going to a
              // record that is not there.
              dbf.gotoBookmark(Bookmark{2, 0, 0, 0});
            }),
            std::string("Dbf1: ") + data_messages::kRecordNotFound);
}

TEST(DbfDataset, MemoFieldsGoThroughTheMemoFile) {
  TempDir dir;
  const std::string path = MakeTable(dir, {"A", "B"}, {}, 4, 0, 0x0E, {{"TEXTE", 'M', 10, 0}});
  {
    // Lays an empty memo file with blocks of 512 bytes beside the table. It is closed at once so
    // that the dataset can open it.
    std::unique_ptr<MemoFile> memo =
        OpenMemoFile(CompanionPath(path, ".dbt"), DbfVersion::xBaseIV, 512, pmExclusiveCreate);
    memo->closeMemo();
  }
  // 595 characters are more than one 512-byte block, so the memo has to span blocks. The "ç" makes
  // it pass through the code page as well.
  const std::string text = std::string(590, 'x') + "ça va";
  {
    DbfDataset dbf;
    Configure(dbf, path);
    dbf.open();
    EXPECT_TRUE(dbf.fieldByName("TEXTE").isNull());
    dbf.edit();
    dbf.fieldByName("TEXTE").setAsString(text);
    // The new text is readable from the edit buffer before the post. The dataset opened after this
    // block then has to get it from the files.
    EXPECT_EQ(dbf.fieldByName("TEXTE").asString(), text);
    dbf.post();
  }
  DbfDataset dbf;
  Configure(dbf, path);
  dbf.open();
  EXPECT_EQ(dbf.fieldByName("TEXTE").asString(), text);
  dbf.next();
  EXPECT_TRUE(dbf.fieldByName("TEXTE").isNull());
  // A stream for writing needs a dataset in edit state, and here it is only browsing.
  EXPECT_EQ(
      ErrorOf([&] { dbf.createBlobStream(dbf.fieldByName("TEXTE"), BlobStreamMode::bmWrite); }),
      std::string("Dbf1: ") + data_messages::kNotEditing);
  dbf.close();
  // Without its memo file the table still opens and every memo reads empty.
  std::filesystem::remove(CompanionPath(path, ".dbt"));
  dbf.open();
  EXPECT_TRUE(dbf.fieldByName("TEXTE").isNull());
}

// A memory table that counts the reads made of it.
class CountedMemoryFile : public MemoryFile {
 public:
  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override {
    // Counted before the call is passed on, so a read that returns little or nothing counts too.
    ++reads;
    return MemoryFile::readAt(buffer, size, offset);
  }
  int reads = 0;
};

// "N" and the number: the names of the rows of the walks below.
std::string RowName(int i) {
  std::string name = std::to_string(i);
  name.insert(name.begin(), 'N');
  return name;
}

TEST(DbfDataset, AWalkInFileOrderReadsItsRowsInRuns) {
  // Declared before the dataset, which holds a pointer to it, so it is destroyed after the
  // dataset.
  CountedMemoryFile stream;
  DbfDataset dbf("Mem");
  dbf.setStorage(stoMemory);
  dbf.setUserStream(&stream);
  dbf.fieldDefs().add("NOM", ftString, 10);
  dbf.createTableFile();
  dbf.open();
  constexpr int kRows = 1000;
  for (int i = 0; i < kRows; ++i) {
    dbf.append();
    dbf.fieldByName("NOM").setAsString(RowName(i));
    dbf.post();
  }
  dbf.deleteRecord();  // the last row: the walk passes over it
  dbf.close();
  dbf.setReadOnly(true);
  dbf.open();
  std::vector<std::string> names;
  // Reset after the open, so that reading the header does not count against the walk.
  stream.reads = 0;
  {
    // Reading in runs is tied to the life of this object. The block ends it before the steps
    // backwards below.
    const DbfDataset::ReadBatch batch(dbf);
    for (dbf.first(); !dbf.eof(); dbf.next()) names.push_back(dbf.fieldByName("NOM").asString());
  }
  // Fewer than 20 reads for 1000 records means more than 50 records a read on average. Row by row
  // the walk would need about a thousand.
  EXPECT_LT(stream.reads, 20);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows - 1));
  for (int i = 0; i < kRows - 1; ++i)
    EXPECT_EQ(names[static_cast<std::size_t>(i)], RowName(i));
  // Stepping back reads row by row as ever.
  dbf.last();
  // Record 1000 is deleted, so last() stands on N998 and one step back gives N997.
  dbf.prior();
  EXPECT_EQ(dbf.fieldByName("NOM").asString(), "N997");
  dbf.close();
}

}  // namespace
}  // namespace brelvane
