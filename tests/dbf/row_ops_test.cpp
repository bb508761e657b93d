// Row operations of one process: the blank record, appending, lock stamps, deletion,
// autoincrement values, and the undoing of every step when an index refuses a key or a write
// fails.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbf/codec/messages.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/env.h"
#include "platform/os/failing_file.h"
#include "row_test_support.h"

namespace brelvane {
namespace {

using namespace rowtest;

// Gives 5-byte records: the deletion flag at offset 0 and NOM at 1 to 4. The file lengths, key
// positions and literals such as " AAAA" in the tests below rest on this layout.
DbfFieldDefs NameOnly() {
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 4);
  return defs;
}

void Open(DbfFile& table, const std::string& path, PagedFileMode mode) {
  table.assignFileName(path);
  table.setMode(mode);
  table.openTable();
}

// Cuts the record out of the raw file instead of asking the table, so it shows what has really
// been stored. The record must lie wholly inside the file, as the slice is not checked against its
// end.
Bytes RowOnDisk(const std::string& path, DbfFile& table, std::int32_t recNo) {
  Bytes all = ReadAll(path);
  const std::size_t at = static_cast<std::size_t>(table.pageOffset(recNo));
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
               all.begin() + static_cast<std::ptrdiff_t>(at) + table.recordSize());
}

// The message of the DbfError that `action` raises; nothing when it raises none.
template <typename Error = DbfError>
std::optional<std::string> ErrorOf(const std::function<void()>& action) {
  try {
    // Only the named type and those derived from it are caught; any other exception passes through
    // and fails the test. A call that raises nothing gives an empty optional, which equals no
    // expected message, so a missing error fails the comparison as well.
    action();
  } catch (const Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

using Entries = std::multiset<std::pair<std::string, std::int32_t>>;

// ---- blank record ----

struct BlankCase {
  const char* name;
  DbfVersion version;
  // Adds the case's fields to the definitions before the table is created.
  std::function<void(DbfFieldDefs&)> fields;
  // Null when the case sets no default; the test checks this before the call.
  std::function<void(DbfFile&)> defaults;  // dBase VII defaults, set on the open table
  // The whole record, deletion flag included.
  Bytes expected;
};

// Joins the parts in order, so an expected record can be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Fill(std::size_t n, std::uint8_t b) {
  return Bytes(n, b);
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class BlankRecordTest : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankRecordTest, HoldsEachFieldsEmptyForm) {
  const BlankCase& c = GetParam();
  TempDir dir;
  DbfFieldDefs defs(c.version);
  c.fields(defs);
  CreateTable(dir.file("t.dbf"), c.version, defs, 0x03);
  DbfFile table;
  Open(table, dir.file("t.dbf"), pmExclusiveOpen);
  // Defaults are put on the definitions of the open table, so they are in place when blankRecord
  // reads them.
  if (c.defaults) c.defaults(table);
  // The buffer starts as 0x55 throughout, so a byte that blankRecord left alone would differ from
  // the expected record.
  Bytes row(static_cast<std::size_t>(table.recordSize()), 0x55);
  table.blankRecord(row);
  EXPECT_EQ(row, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, BlankRecordTest,
    ::testing::Values(
        BlankCase{"DBaseIv", DbfVersion::xBaseIV,
                  [](DbfFieldDefs& d) {
                    // In this dialect an empty field of each of these types is spaces: 1 for the
                    // flag, then 5 + 4 + 8 + 1 + 10, together 29.
                    d.add("C", 'C', 5);
                    d.add("N", 'N', 4);
                    d.add("D", 'D', 8);
                    d.add("L", 'L', 1);
                    d.add("M", 'M', 10);
                  },
                  nullptr, Fill(29, ' ')},
        BlankCase{"FoxPro", DbfVersion::xFoxPro,
                  [](DbfFieldDefs& d) {
                    // The first 4 spaces are the flag and C. The 16 zero bytes are the binary
                    // fields I, Y and M (4 + 8 + 4), while the empty T is 8 spaces although it is
                    // binary too.
                    d.add("C", 'C', 3);
                    d.add("I", 'I', 4);
                    d.add("Y", 'Y', 8);
                    d.add("M", 'M', 4);
                    d.add("T", 'T', 8);
                    // N and N2 own bits 0 and 1 of the _NULLFLAGS byte. The default "xy" clears
                    // bit 0 and N2 stays null, which gives 0xFE; the bits that belong to no field
                    // are set as well.
                    d.add("N", 'C', 2).setNullPosition(0);
                    d.add("N2", 'C', 1).setNullPosition(1);
                    d.add("_NULLFLAGS", '0', 1);
                  },
                  // A default clears the field's null bit.
                  [](DbfFile& t) { t.fieldDefs().item(5).setDefaultValue(Text("xy")); },
                  Cat({Fill(4, ' '), Fill(16, 0), Fill(8, ' '), Text("xy"), Fill(1, ' '),
                       Fill(1, 0xFE)})},
        BlankCase{"DBaseVii", DbfVersion::xBaseVII,
                  [](DbfFieldDefs& d) {
                    // Fields A to D are binary and empty as zeros, 4 + 8 + 4 + 8 = 24 bytes. E
                    // takes its default, and the numeric F is text, so 5 spaces.
                    d.add("A", '+', 4);
                    d.add("B", '@', 8);
                    d.add("C", 'I', 4);
                    d.add("D", 'O', 8);
                    d.add("E", 'C', 4);
                    d.add("F", 'N', 5);
                  },
                  [](DbfFile& t) { t.fieldDefs().item(4).setDefaultValue(Text("abcd")); },
                  Cat({Fill(1, ' '), Fill(24, 0), Text("abcd"), Fill(5, ' ')})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- appending ----

TEST(DbfAppend, ExclusiveTableEndsWithTheNewRowUntilReopened) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  DbfFile table;
  Open(table, path, pmExclusiveOpen);
  const std::size_t headerLength = static_cast<std::size_t>(table.headerSize());
  Bytes a = Row(table, "AAAA");
  Bytes b = Row(table, "BBBB");
  EXPECT_EQ(table.appendRecord(a), 1);
  EXPECT_EQ(table.appendRecord(b), 2);
  EXPECT_EQ(table.countRecords(), 2);
  Bytes file = ReadAll(path);
  // Two 5-byte rows and nothing after them: no end mark follows the last row at this point.
  ASSERT_EQ(file.size(), headerLength + 10);
  EXPECT_EQ(Bytes(file.end() - 10, file.end()), Cat({Text(" AAAA"), Text(" BBBB")}));
  table.closeTable();

  file = ReadAll(path);
  EXPECT_EQ(file.size(), headerLength + 10);
  // The header must hold the count once the table is closed, which is when an exclusive table
  // writes it.
  EXPECT_EQ(Le32(file, 4), 2u);
  Open(table, path, pmExclusiveOpen);
  table.closeTable();
  file = ReadAll(path);
  // One byte more than before: opening and closing again has put the end mark 0x1A behind the
  // rows.
  ASSERT_EQ(file.size(), headerLength + 11);
  EXPECT_EQ(file.back(), 0x1A);
}

// The parameter is the length of the _DBASELOCK field.
class LockStampTest : public ::testing::TestWithParam<int> {};

// Turns a time into one number, so that a stamp can be compared with a range: 01:02:03 is 3723.
int SecondOfDay(const LocalDateTime& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

// Checks the stamp of `row` against the clock and the host name.
void ExpectStamp(const Bytes& row, std::size_t at, int length, std::uint16_t counter,
                 const LocalDateTime& before, const LocalDateTime& after) {
  // The stamp takes 8 bytes: a 16-bit counter with its low byte first, then hour, minute, second,
  // year, month and day. What is left of the field holds the host name.
  EXPECT_EQ(row[at] | row[at + 1] << 8, counter);
  const int when = row[at + 2] * 3600 + row[at + 3] * 60 + row[at + 4];
  // When the day changes between the two clock readings, the later one has the smaller second of
  // day and the range would be empty. Time and date are then left unchecked.
  if (SecondOfDay(before) <= SecondOfDay(after)) {  // not across midnight
    EXPECT_GE(when, SecondOfDay(before));
    EXPECT_LE(when, SecondOfDay(after));
    // The year is stored as an offset from 1900 in one byte, so 2024 is 124.
    EXPECT_EQ(row[at + 5], after.year - 1900);
    EXPECT_EQ(row[at + 6], after.month);
    EXPECT_EQ(row[at + 7], after.day);
  }
  const std::string host = Env::System()->hostName();
  // A field of 12 leaves 4 characters for the name, and one of 8 leaves none.
  std::string user(static_cast<std::size_t>(length - 8), ' ');
  // The name is cut at the shortest of three lengths: its own, the room in the field, and
  // kMaxHostNameLength. A shorter name keeps the spaces behind it.
  user.replace(0, std::min({host.size(), user.size(), kMaxHostNameLength}),
               host.substr(0, std::min({host.size(), user.size(), kMaxHostNameLength})));
  EXPECT_EQ(std::string(row.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                        row.begin() + static_cast<std::ptrdiff_t>(at) + length),
            user);
}

TEST_P(LockStampTest, AppendAndEditStampTheLockField) {
  const int length = GetParam();
  // With an empty host name the expected text would be all spaces, and the comparison could not
  // tell a written name from a missing one.
  ASSERT_FALSE(Env::System()->hostName().empty());
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 4);
  defs.add("_DBASELOCK", 'C', length);
  CreateTable(path, DbfVersion::xBaseIV, defs);
  DbfFile table;
  Open(table, path, pmSharedOpen);
  // The table has to recognise the field as its lock field, or no stamp would be written at all.
  ASSERT_NE(table.lockField(), nullptr);

  Bytes row = Row(table, "AAAA");
  // The clock is read on both sides of the call, so the stamped time must fall between the two
  // readings.
  LocalDateTime before = Env::System()->localNow();
  ASSERT_EQ(table.appendRecord(row), 1);
  LocalDateTime after = Env::System()->localNow();
  Bytes disk = RowOnDisk(path, table, 1);
  // appendRecord puts the stamp into the caller's buffer too, so the buffer and the file agree
  // afterwards.
  EXPECT_EQ(disk, row);
  EXPECT_EQ(Bytes(disk.begin(), disk.begin() + 5), Text(" AAAA"));
  // The stamp begins at offset 5, behind the flag and the 4 bytes of NOM. The first stamp of a row
  // has counter 1.
  ExpectStamp(disk, 5, length, 1, before, after);

  // Locking for an edit writes a new stamp at once, for other programs to see.
  Bytes edit(disk.size());
  before = Env::System()->localNow();
  table.lockRecordForEdit(1, edit);
  after = Env::System()->localNow();
  disk = RowOnDisk(path, table, 1);
  EXPECT_EQ(disk, edit);
  // The counter goes up by one with each stamp, from 1 at the append to 2 at this lock.
  ExpectStamp(disk, 5, length, 2, before, after);
  // The previous record is the row as it was before the stamp.
  EXPECT_EQ(table.previousRecord(), row);
  table.unlockRecord(1);
}

// 8 has no room for a name, 12 has room for 4 characters, and 30 for 22.
INSTANTIATE_TEST_SUITE_P(Lengths, LockStampTest, ::testing::Values(8, 12, 30));

TEST(DbfDelete, MarkedRowStaysCountedAndFreesItsDistinctKey) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  DbfFile table;
  Open(table, path, pmSharedOpen);
  std::vector<std::string> log;
  // The table owns the index from here on; the reference stays usable while the table keeps it.
  // The key is the 4 bytes at offset 1 of the record, and the last argument makes the index refuse
  // duplicates.
  auto& distinct = static_cast<TestIndex&>(
      table.addIndexFile(std::make_unique<TestIndex>("U", &log, 1, 4, true)));
  for (const char* name : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}) {
    Bytes row = Row(table, name);
    table.appendRecord(row);
  }
  // Drops the five inserts, so that the log below holds the deletion's calls alone.
  log.clear();
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(3, row);
  row[0] = '*';
  // Setting the flag in the buffer tells the indexes nothing. This call lets a distinct index give
  // up the key, and it comes before the write, as the log shows.
  table.recordMarkedDeleted(3, row);
  table.writeEditedRecord(3, row);
  EXPECT_EQ(log, (std::vector<std::string>{"U.deleted 3", "U.update 3"}));
  // Deleting marks the row and leaves it in place, so the count stays at 5.
  EXPECT_EQ(table.countRecords(), 5);
  EXPECT_EQ(RowOnDisk(path, table, 3), Text("*CCCC"));
  EXPECT_EQ(distinct.entries().count({"CCCC", 3}), 0u);

  Bytes again = Row(table, "CCCC");
  // The key is free again, so the append is accepted. It gets number 6: the space of deleted row 3
  // is not reused.
  EXPECT_EQ(table.appendRecord(again), 6);
  table.closeTable();
  Bytes file = ReadAll(path);
  EXPECT_EQ(Le32(file, 4), 6u);
}

// Runs once for each open mode, because the modes differ in when the next value reaches the file.
class AutoIncrementTest : public ::testing::TestWithParam<PagedFileMode> {};

TEST_P(AutoIncrementTest, AppendTakesTheNextValueAndAdvancesTheDescriptor) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  DbfFieldDefs defs(DbfVersion::xBaseVII);
  defs.add("ID", '+', 4).setAutoIncrementNext(7);
  defs.add("NOM", 'C', 4);
  CreateTable(path, DbfVersion::xBaseVII, defs);
  // The 32-bit value at offset 110 is the field's next number as stored in the header. It is 7 in
  // the table as created.
  ASSERT_EQ(Le32(ReadAll(path), 110), 7u);

  DbfFile table;
  Open(table, path, GetParam());
  ASSERT_TRUE(table.hasAutoIncrement());
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  ASSERT_EQ(table.appendRecord(row), 1);
  // The value is stored high byte first with the sign bit inverted, so 7 becomes 80 00 00 07.
  // Compared byte by byte, such values sort in numeric order, negative ones first.
  EXPECT_EQ(Bytes(row.begin() + 1, row.begin() + 5), (Bytes{0x80, 0x00, 0x00, 0x07}));
  EXPECT_EQ(RowOnDisk(path, table, 1), row);
  // The first append used 7, so the definition in memory has moved on to 8.
  EXPECT_EQ(table.fieldDefs().item(0).autoIncrementNext(), 8u);
  // Reading the field back undoes the stored form and gives the plain integer.
  DbfValue value;
  ASSERT_TRUE(
      table.getFieldValue(table.fieldDefs().item(0), DbfFieldType::ftInteger, false, &value, row));
  EXPECT_EQ(std::get<std::int64_t>(value), 7);

  if (GetParam() == pmSharedOpen) {
    // The descriptor is written at once, and another open takes the value after it.
    EXPECT_EQ(Le32(ReadAll(path), 110), 8u);
    DbfFile other;
    Open(other, path, pmSharedOpen);
    Bytes second(row.size());
    other.blankRecord(second);
    // A separate open starts from the descriptor in the file, so its row is record 2 with value 8.
    EXPECT_EQ(other.appendRecord(second), 2);
    EXPECT_EQ(Bytes(second.begin() + 1, second.begin() + 5), (Bytes{0x80, 0x00, 0x00, 0x08}));
  }
  table.blankRecord(row);
  // In shared mode the first table still has 8 in memory from its own append. It has to take the
  // value from the file again, or it would give 8 a second time.
  table.appendRecord(row);
  // Shared, this is the third row and gets 9. Exclusive, it is the second and gets 8.
  const std::uint8_t last = GetParam() == pmSharedOpen ? 0x09 : 0x08;
  EXPECT_EQ(Bytes(row.begin() + 1, row.begin() + 5), (Bytes{0x80, 0x00, 0x00, last}));
  table.closeTable();
  // After closing, the stored next value is one past the last used in both modes: 10 shared, 9
  // exclusive.
  EXPECT_EQ(Le32(ReadAll(path), 110), last + 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, AutoIncrementTest, ::testing::Values(pmExclusiveOpen, pmSharedOpen),
                         [](const auto& info) {
                           return info.param == pmSharedOpen ? "Shared" : "Exclusive";
                         });

// ---- refused keys and failed index writes ----

class IndexedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.dbf");
    CreateTable(path_, DbfVersion::xBaseIV, NameOnly());
    Open(table_, path_, pmSharedOpen);
  }
  // Indexes are called in the order in which they are added, and the expected logs depend on that.
  // A distinct one refuses a key that another record already has.
  TestIndex& add(const std::string& name, bool distinct = false) {
    return static_cast<TestIndex&>(
        table_.addIndexFile(std::make_unique<TestIndex>(name, &log_, 1, 4, distinct)));
  }
  void append(const std::string& name) {
    Bytes row = Row(table_, name);
    table_.appendRecord(row);
  }

  // Members are destroyed in reverse order, so the table goes before the folder that holds its
  // file.
  TempDir dir_;
  std::string path_;
  DbfFile table_;
  std::vector<std::string> log_;
};

TEST_F(IndexedTable, RefusedKeyOnAppendLeavesNoTrace) {
  // The order is P, U, Z: one index that takes the key, the one that refuses it, and one that
  // should never be asked.
  TestIndex& plain = add("P");
  add("U", true);
  TestIndex& after = add("Z");
  append("AAAA");
  append("BBBB");
  const Entries before = plain.entries();
  const Bytes file = ReadAll(path_);
  log_.clear();

  Bytes row = Row(table_, "AAAA");
  // The record named in the message is the one that already has the key, not the refused row.
  EXPECT_EQ(ErrorOf([&] { table_.appendRecord(row); }), "Key violation in U: record 1");
  // Only P is undone. U took nothing when it refused, and Z was not reached.
  EXPECT_EQ(log_, (std::vector<std::string>{"P.insert 3", "U.insert 3", "P.delete 3"}));
  EXPECT_EQ(plain.entries(), before);
  EXPECT_EQ(after.entries().size(), 2u);
  EXPECT_EQ(table_.countRecords(), 2);
  // The whole file is compared, so neither row bytes nor a raised count may remain.
  EXPECT_EQ(ReadAll(path_), file);
  // The number was given back.
  append("CCCC");
  EXPECT_EQ(table_.countRecords(), 3);
}

TEST_F(IndexedTable, FailedIndexWriteOnAppendRemovesTheKeysItHadEntered) {
  TestIndex& plain = add("P");
  TestIndex& failing = add("Q");
  add("Z");
  append("AAAA");
  const Entries before = plain.entries();
  const Bytes file = ReadAll(path_);
  log_.clear();

  // The failing index took the key before its write failed: its key goes too, last first, as
  // the row's number goes back to the next append.
  failing.failNextWrite();
  Bytes row = Row(table_, "BBBB");
  EXPECT_EQ(ErrorOf<DbfWriteError>([&] { table_.appendRecord(row); }),
            "Error while writing occurred; indexes probably corrupted. (Disk full?)");
  // Here Q is undone as well, unlike an index that refuses a key. Z comes after the failure and is
  // not called.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"P.insert 2", "Q.insert 2", "Q.delete 2", "P.delete 2"}));
  EXPECT_EQ(plain.entries(), before);
  EXPECT_EQ(failing.entries(), before);
  EXPECT_EQ(table_.countRecords(), 1);
  EXPECT_EQ(ReadAll(path_), file);
  // The failure is reported by the exception and does not stay behind as a state of the table.
  EXPECT_FALSE(table_.writeError());
}

TEST_F(IndexedTable, RefusedKeyOnEditKeepsTheRowLockedAndUnwritten) {
  TestIndex& plain = add("P");
  TestIndex& distinct = add("U", true);
  append("AAAA");
  append("BBBB");
  const Entries before = plain.entries();
  log_.clear();

  Bytes row(static_cast<std::size_t>(table_.recordSize()));
  table_.lockRecordForEdit(1, row);
  EXPECT_EQ(row, Text(" AAAA"));
  // Gives row 1 the key that record 2 already holds.
  row = Text(" BBBB");
  EXPECT_EQ(ErrorOf([&] { table_.writeEditedRecord(1, row); }), "Key violation in U: record 2");
  // The second P.update is the undoing: P had moved record 1 from AAAA to BBBB and now moves it
  // back. U refused, so it has nothing to restore.
  EXPECT_EQ(log_, (std::vector<std::string>{"P.update 1", "U.update 1", "P.update 1"}));
  EXPECT_EQ(plain.entries(), before);
  EXPECT_EQ(distinct.entries(), before);
  EXPECT_EQ(RowOnDisk(path_, table_, 1), Text(" AAAA"));

  DbfFile other;
  Open(other, path_, pmSharedOpen);
  Bytes otherRow(row.size());
  // A second open is refused the lock, which shows that the failed write did not release it.
  EXPECT_EQ(ErrorOf([&] { other.lockRecordForEdit(1, otherRow); }), "Record locked.");

  // Corrected and posted again.
  row = Text(" CCCC");
  // The row is still locked from the first attempt, so it can be written without locking again.
  // This write succeeds and releases the lock.
  table_.writeEditedRecord(1, row);
  EXPECT_EQ(RowOnDisk(path_, table_, 1), Text(" CCCC"));
  EXPECT_EQ(plain.entries(), (Entries{{"BBBB", 2}, {"CCCC", 1}}));
  // Succeeds where the same call failed above, since the lock is now free.
  other.lockRecordForEdit(1, otherRow);
  EXPECT_EQ(otherRow, Text(" CCCC"));
  other.unlockRecord(1);
}

// ---- failed table writes ----

struct FailureCase {
  const char* name;
  PagedFileMode mode;
  // What the failing write leaves in the file: nothing, or a part of its bytes.
  WriteFault fault;
  // When true, the writes after the failing one fail too, as on a disk that is gone. Otherwise
  // just one write fails, and those that undo the append can succeed.
  bool sticky;
};

class AppendWriteFailure : public ::testing::TestWithParam<FailureCase> {};

// Makes each write of one append fail in turn, until the append needs no more writes.
TEST_P(AppendWriteFailure, EveryFailedWriteIsUndone) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  // Kept outside the block: the rows are needed later to fill the index and to compare with what
  // survives.
  Bytes rowA, rowB;
  {
    DbfFile table;
    Open(table, path, pmExclusiveOpen);
    rowA = Row(table, "AAAA");
    rowB = Row(table, "BBBB");
    table.appendRecord(rowA);
    table.appendRecord(rowB);
  }
  const Bytes original = ReadAll(path);

  // Points into the file that the open table owns, so it may be used only while that table is
  // open.
  FailingWriteFile* failing = nullptr;
  // The opener reads this by reference at each open, so a new value applies to the next file
  // opened.
  int failAt = 0;
  auto opener = [&](const std::string& p, FileOpenMode m, bool create) -> std::unique_ptr<File> {
    auto f = std::make_unique<FailingWriteFile>(Env::System()->openFile(p, m, create), failAt,
                                                c.fault, c.sticky);
    failing = f.get();
    return f;
  };
  // The writes the open itself makes.
  failAt = 1000;
  int openWrites = 0;
  {
    DbfFile table;
    table.setEnv(EnvWithOpener(opener));
    Open(table, path, c.mode);
    openWrites = failing->writes();
  }

  int failures = 0;
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n) + " of the append");
    // Each attempt starts from the same two-row file, whatever the one before left behind.
    WriteAll(path, original);
    // Writes are counted from the opening of the file. If the open makes 1, failing the append's
    // second write means failing number 3.
    failAt = openWrites + n;
    DbfFile table;
    table.setEnv(EnvWithOpener(opener));
    Open(table, path, c.mode);
    // If this open made another number of writes, the fault would hit a different step from the
    // one meant.
    ASSERT_EQ(failing->writes(), openWrites);
    std::vector<std::string> log;
    auto& index =
        static_cast<TestIndex&>(table.addIndexFile(std::make_unique<TestIndex>("P", &log, 1, 4)));
    // The index is attached to a table that already has rows, so their keys are entered by hand.
    index.insertKey(1, rowA.data());
    index.insertKey(2, rowB.data());
    const Entries before = index.entries();

    Bytes row = Row(table, "CCCC");
    std::optional<std::string> error =
        ErrorOf<DbfWriteError>([&] { EXPECT_EQ(table.appendRecord(row), 3); });
    // No error means that the append finished in fewer than n writes and so never reached the
    // fault. At least one earlier attempt must have failed, or the test would have checked
    // nothing.
    if (!error) {
      EXPECT_GT(failures, 0);
      EXPECT_EQ(table.countRecords(), 3);
      break;
    }
    ++failures;
    EXPECT_EQ(*error, "Error while writing occurred. (Disk full?)");
    EXPECT_EQ(table.countRecords(), 2);
    // The key of the new row must be out of the index again, as its number goes to the next
    // append.
    EXPECT_EQ(index.entries(), before);
    table.closeTable();
    // Other readers take the count from the header; only a disk that takes no more writes
    // may keep the raised one, which the next open corrects.
    if (!c.sticky) {
      EXPECT_EQ(Le32(ReadAll(path), 4), 2u);
    }

    // Opened through the normal Env, so no fault stands in the way of checking what was stored.
    DbfFile reopened;
    Open(reopened, path, pmExclusiveOpen);
    EXPECT_EQ(reopened.countRecords(), 2);
    Bytes got(rowA.size());
    EXPECT_EQ(reopened.readPage(1, got.data()), reopened.recordSize());
    EXPECT_EQ(got, rowA);
    EXPECT_EQ(reopened.readPage(2, got.data()), reopened.recordSize());
    EXPECT_EQ(got, rowB);
  }
  // The row, and in a shared table the header with its count, which an exclusive one writes
  // at close.
  EXPECT_GE(failures, c.mode == pmSharedOpen ? 2 : 1);
}

// Both open modes meet three faults: a write that stores nothing, one that stores a part, and a
// disk that fails from then on.
INSTANTIATE_TEST_SUITE_P(
    Faults, AppendWriteFailure,
    ::testing::Values(
        FailureCase{"ExclusiveNothingStored", pmExclusiveOpen, WriteFault::wfNothingStored, false},
        FailureCase{"ExclusiveShortWrite", pmExclusiveOpen, WriteFault::wfShortWrite, false},
        FailureCase{"ExclusiveDiskGone", pmExclusiveOpen, WriteFault::wfNothingStored, true},
        FailureCase{"SharedNothingStored", pmSharedOpen, WriteFault::wfNothingStored, false},
        FailureCase{"SharedShortWrite", pmSharedOpen, WriteFault::wfShortWrite, false},
        FailureCase{"SharedDiskGone", pmSharedOpen, WriteFault::wfNothingStored, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The writes a table's open makes in `mode`, counted on the file as it stands, which is put
// back afterwards: a test failing the first write after the open need not know how many the
// open makes.
int WritesOfOpen(const std::string& path, PagedFileMode mode) {
  const Bytes before = ReadAll(path);
  int writes = 0;
  {
    FailingWriteFile* counted = nullptr;
    DbfFile table;
    table.setEnv(EnvWithOpener([&](const std::string& p, FileOpenMode m, bool create) {
      // A write number that no open reaches, so this file counts and never fails.
      auto f = std::make_unique<FailingWriteFile>(Env::System()->openFile(p, m, create), 1 << 30,
                                                  WriteFault::wfNothingStored);
      counted = f.get();
      return std::unique_ptr<File>(std::move(f));
    }));
    Open(table, path, mode);
    // Read inside the block, because `counted` dangles once the table has gone.
    writes = counted->writes();
  }
  // Put back after the block has closed the table, so that writes made at close are reverted too.
  WriteAll(path, before);
  return writes;
}

TEST(DbfAppendFailure, TheNextAppendAfterAFailureSucceeds) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  // The append's first write, its row, fails.
  const int openWrites = WritesOfOpen(path, pmSharedOpen);
  FailingWriteFile* failing = nullptr;
  DbfFile table;
  table.setEnv(EnvWithOpener([&](const std::string& p, FileOpenMode m, bool create) {
    auto f = std::make_unique<FailingWriteFile>(Env::System()->openFile(p, m, create),
                                                openWrites + 1, WriteFault::wfNothingStored);
    failing = f.get();
    return std::unique_ptr<File>(std::move(f));
  }));
  Open(table, path, pmSharedOpen);
  ASSERT_EQ(failing->writes(), openWrites);
  Bytes row = Row(table, "AAAA");
  EXPECT_EQ(ErrorOf<DbfWriteError>([&] { table.appendRecord(row); }),
            "Error while writing occurred. (Disk full?)");
  EXPECT_EQ(table.countRecords(), 0);
  // The same buffer is posted again and gets number 1, so the failed attempt used up no number.
  EXPECT_EQ(table.appendRecord(row), 1);
  EXPECT_EQ(RowOnDisk(path, table, 1), Text(" AAAA"));
  EXPECT_EQ(Le32(ReadAll(path), 4), 1u);
}

TEST(DbfEditFailure, FailedRowWriteRestoresTheIndexesAndKeepsTheLock) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  {
    DbfFile table;
    Open(table, path, pmExclusiveOpen);
    Bytes row = Row(table, "AAAA");
    table.appendRecord(row);
  }
  const int openWrites = WritesOfOpen(path, pmSharedOpen);
  FailingWriteFile* failing = nullptr;
  DbfFile table;
  table.setEnv(EnvWithOpener([&](const std::string& p, FileOpenMode m, bool create) {
    auto f = std::make_unique<FailingWriteFile>(Env::System()->openFile(p, m, create),
                                                openWrites + 1, WriteFault::wfNothingStored);
    failing = f.get();
    return std::unique_ptr<File>(std::move(f));
  }));
  Open(table, path, pmSharedOpen);
  ASSERT_EQ(failing->writes(), openWrites);
  std::vector<std::string> log;
  auto& index =
      static_cast<TestIndex&>(table.addIndexFile(std::make_unique<TestIndex>("P", &log, 1, 4)));
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(1, row);
  // The lock has just read the row, so its stored key AAAA can be entered from the buffer. The
  // edit then has an old key to replace.
  index.insertKey(1, row.data());
  row = Text(" BBBB");
  EXPECT_EQ(ErrorOf<DbfWriteError>([&] { table.writeEditedRecord(1, row); }),
            "Error while writing occurred. (Disk full?)");
  // The index had already moved to BBBB when the row write failed, and has to return to the key
  // that is still on disk.
  EXPECT_EQ(index.entries(), (Entries{{"AAAA", 1}}));
  EXPECT_EQ(RowOnDisk(path, table, 1), Text(" AAAA"));
  DbfFile other;
  Open(other, path, pmSharedOpen);
  Bytes otherRow(row.size());
  EXPECT_EQ(ErrorOf([&] { other.lockRecordForEdit(1, otherRow); }), "Record locked.");
  // Posted again once the disk takes writes.
  table.writeEditedRecord(1, row);
  EXPECT_EQ(RowOnDisk(path, table, 1), Text(" BBBB"));
  EXPECT_EQ(index.entries(), (Entries{{"BBBB", 1}}));
}

// A deletion whose row write fails leaves the row live: the tag that refuses duplicates must
// hold its key again, or a second row with the same key would get in beside it.
class DeleteWriteFailure : public ::testing::TestWithParam<PagedFileMode> {};

TEST_P(DeleteWriteFailure, UnwrittenDeletionGivesTheDistinctTagItsKeyBack) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  {
    IndexedDbfFile table;
    // The distinct tag is built and filled under exclusive access; the block closes the table
    // before the raw copy is taken.
    Open(table, path, pmExclusiveOpen);
    TagOptions distinct;
    distinct.uniqueness = Uniqueness::umDistinct;
    table.attachIndex("NOM_IND", "NOM", true, distinct);
    for (const char* name : {"AAAA", "BBBB", "CCCC"}) {
      Bytes row = Row(table, name);
      table.appendRecord(row);
    }
  }
  const Bytes original = ReadAll(path);

  // The writes of the open itself, then the deletion's row write fails.
  int openWrites = 0;
  FailingWriteFile* failing = nullptr;
  int failAt = 1000;
  auto opener = [&](const std::string& p, FileOpenMode m, bool create) -> std::unique_ptr<File> {
    // The index file goes through the same Env; only the table's writes are counted.
    if (p != path) return Env::System()->openFile(p, m, create);
    auto f = std::make_unique<FailingWriteFile>(Env::System()->openFile(p, m, create), failAt,
                                                WriteFault::wfNothingStored);
    failing = f.get();
    return f;
  };
  {
    IndexedDbfFile table;
    table.setEnv(EnvWithOpener(opener));
    Open(table, path, GetParam());
    openWrites = failing->writes();
  }
  // The counting run may have changed the table file, so it is put back before the real one.
  WriteAll(path, original);
  failAt = openWrites + 1;
  IndexedDbfFile table;
  table.setEnv(EnvWithOpener(opener));
  Open(table, path, GetParam());

  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(2, row);
  row[0] = '*';
  // Takes the key BBBB out of the distinct tag before the row is written. This is the step that
  // the failed write has to reverse.
  table.recordMarkedDeleted(2, row);
  EXPECT_EQ(ErrorOf<DbfWriteError>([&] { table.writeEditedRecord(2, row); }),
            "Error while writing occurred. (Disk full?)");
  // A failed write keeps the row locked, so the lock is given up here before the row is locked
  // afresh below.
  table.unlockRecord(2);
  EXPECT_EQ(RowOnDisk(path, table, 2), Text(" BBBB"));

  Bytes duplicate = Row(table, "BBBB");
  // The refusal names record 2, which shows that the tag again holds the key for the row that is
  // still live.
  EXPECT_EQ(ErrorOf([&] { table.appendRecord(duplicate); }),
            "Key violation. (Key already present in file).\r\nIndex: NOM_IND\r\n"
            "Record=2 Key='BBBB'.");
  EXPECT_EQ(table.countRecords(), 3);

  // Deleted once the disk takes the write: the key is free for a new row.
  table.lockRecordForEdit(2, row);
  row[0] = '*';
  table.recordMarkedDeleted(2, row);
  table.writeEditedRecord(2, row);
  EXPECT_EQ(RowOnDisk(path, table, 2), Text("*BBBB"));
  // Number 4 was given back by the refused append, so it is used now. Row 2 stays in place as a
  // deleted row.
  EXPECT_EQ(table.appendRecord(duplicate), 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeleteWriteFailure,
                         ::testing::Values(pmExclusiveOpen, pmSharedOpen), [](const auto& info) {
                           return info.param == pmSharedOpen ? "Shared" : "Exclusive";
                         });

TEST(DbfEdit, RowsThatDoNotExistAreRefused) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  DbfFile table;
  Open(table, path, pmSharedOpen);
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  // The table is empty, so 1 is just past the end, while 0 and -3 can never be record numbers
  // because counting starts at 1.
  for (std::int32_t recNo : {0, 1, -3}) {
    EXPECT_EQ(ErrorOf([&] { table.lockRecordForEdit(recNo, row); }),
              "Record " + std::to_string(recNo) + " does not exist.");
  }
  // The refused lock was not kept.
  DbfFile other;
  Open(other, path, pmSharedOpen);
  // A slot can be locked before its row exists, as appenders do, so this would fail if the refused
  // edit still held number 1.
  EXPECT_TRUE(other.lockRecordSlot(1, false));
}

}  // namespace
}  // namespace brelvane

namespace brelvane {
namespace {

// A folder whose file system refuses every byte-range lock (no lock support), as some network
// mounts do.
class LockRefusingFile : public File {
 public:
  // Takes ownership of the real file. Reads, writes and resizing go through to it; only the two
  // lock calls are answered here.
  explicit LockRefusingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  std::int64_t readAt(void* b, std::int64_t n, std::int64_t o) override {
    return inner_->readAt(b, n, o);
  }
  std::int64_t writeAt(const void* b, std::int64_t n, std::int64_t o) override {
    return inner_->writeAt(b, n, o);
  }
  std::int64_t size() override { return inner_->size(); }
  bool resize(std::int64_t n) override { return inner_->resize(n); }
  bool flush() override { return inner_->flush(); }
  // lrFailed says that the system could not lock at all, which is different from a range held by
  // someone else.
  LockResult lock(std::int64_t, std::int64_t) override { return LockResult::lrFailed; }
  bool unlock(std::int64_t, std::int64_t) override { return false; }
  bool writable() const override { return inner_->writable(); }

 private:
  std::unique_ptr<File> inner_;
};

TEST(DbfAppend, ALockTheSystemRefusesFailsTheAppendInsteadOfSearchingForever) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, NameOnly());
  const Bytes original = ReadAll(path);
  DbfFile table;
  table.setEnv(EnvWithOpener([](const std::string& p, FileOpenMode m, bool create) {
    return std::unique_ptr<File>(
        std::make_unique<LockRefusingFile>(Env::System()->openFile(p, m, create)));
  }));
  // The shared open itself succeeds on such a file; the refusal shows when a row number has to be
  // claimed.
  Open(table, path, pmSharedOpen);
  Bytes row = Row(table, "AAAA");
  // An append moves past a number that another process holds. Here each further number would be
  // refused in the same way, so it must stop at the first, number 1.
  EXPECT_EQ(ErrorOf([&] { table.appendRecord(row); }),
            "Record 1 cannot be locked: the system refused the lock.");
  EXPECT_EQ(table.countRecords(), 0);
  table.closeTable();
  // An unchanged length shows that no row was added to the file.
  EXPECT_EQ(ReadAll(path).size(), original.size());
}

}  // namespace
}  // namespace brelvane
