/*
 * Checks memo files byte for byte in the dBase III, dBase IV/VII and FoxPro layouts. Small
 * builders assemble headers and values as strings; the tests either write such a file and load
 * values from it, or store values and compare the file with the same strings. A value is known by
 * the number of its first block, which the caller passes to storeMemo by reference along with the
 * old length and gets back changed when the value moves. The later tests cover damaged headers,
 * two processes sharing one file, failing writes and the object used when there is no file.
 */
#include "dbf/memo_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/os/child_process.h"
#include "platform/os/failing_file.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;

// The stream is closed on return, so the bytes are in the file before a memo object opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Low byte first, the order of the numbers in dBase headers: 608 (0x260) becomes 60 02 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
// High byte first, as FoxPro files store their numbers: 100 becomes 00 00 00 64.
std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The 8-byte head of a dBase IV or VII value; `stored` is its length plus 8.
std::string dbaseHead(std::uint32_t stored) {
  // The length 4 is given because the literal ends in a zero byte, which a plain C string
  // conversion would drop.
  return std::string("\xff\xff\x08\x00", 4) + le32(stored);
}

// A text of `n` bytes that shows where each byte came from.
std::string text(std::size_t n, char first = 'a') {
  std::string s(n, ' ');
  // The letters repeat every 26 bytes, so a piece read from the wrong offset shows. Starting at
  // 'A' instead gives capitals, which tell a second value or part from the first.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

// Headers made by hand, as other programs write them.
std::string dbase3Header(std::uint32_t nextFree) {
  std::string h = le32(nextFree) + std::string(508, '\0');
  // Only the next free block and this byte are filled in; the block size bytes 20 and 21 stay
  // zero, and the dBase III cases are still read in blocks of 512.
  h[16] = 3;
  return h;
}
std::string dbase4Header(std::uint32_t nextFree, std::uint16_t blockSize) {
  std::string h = le32(nextFree) + std::string(508, '\0');
  // The block size is little-endian at bytes 20 and 21: 1024 is stored as 00 04.
  h[20] = static_cast<char>(blockSize & 0xFF);
  h[21] = static_cast<char>(blockSize >> 8);
  return h;
}
std::string foxproHeader(std::uint32_t nextFree, std::uint16_t blockSize) {
  std::string h = be32(nextFree) + std::string(508, '\0');
  // Here the block size is big-endian at bytes 6 and 7: 64 is stored as 00 40.
  h[6] = static_cast<char>(blockSize >> 8);
  h[7] = static_cast<char>(blockSize & 0xFF);
  return h;
}
std::string pad(std::string s, std::size_t size, char with = ' ') {
  // resize also cuts, so a string longer than `size` would silently lose its end; callers pass
  // content that fits.
  s.resize(size, with);
  return s;
}

// The mode comes before the block size here, the reverse of OpenMemoFile, so that most tests can
// leave the size at 512.
std::unique_ptr<MemoFile> openMemo(const std::string& path, DbfVersion version, PagedFileMode mode,
                                   std::int32_t blockSize = 512) {
  return OpenMemoFile(path, version, blockSize, mode);
}

// --- files made by hand, read back ---

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in its list and hold only letters,
  // digits and underscores.
  const char* name;
  DbfVersion version;
  std::string file;
  // The block number as a row would hold it; zero, negative and too large numbers are expected to
  // load as an empty text.
  std::int32_t block;
  std::string expected;
};

class MemoRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MemoRead, HandMadeFile) {
  const ReadCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbt");
  writeBytes(path, c.file);
  // The second mode allows writing, so the comparison after the loop also shows that loading
  // leaves a writable file alone.
  for (PagedFileMode mode : {pmReadOnly, pmExclusiveOpen}) {
    auto memo = openMemo(path, c.version, mode);
    EXPECT_EQ(memo->loadMemo(c.block), c.expected) << "mode " << mode;
  }
  EXPECT_EQ(readBytes(path), c.file);  // reading writes nothing
}

// With 64-byte blocks the 512-byte header takes blocks 0 to 7, so the value starts at block 8. Its
// 8-byte head and 56 characters fill that block, the other 44 go into block 9, and block 10 is the
// next free one.
const std::string kFox64 =
    foxproHeader(10, 64) + pad(be32(1) + be32(100) + text(56), 64) + pad(text(44, 'A'), 64);

// Block n starts at n times the block size, which is why the 1024 case needs 512 zero bytes
// between the header and block 1. In the DBase4 case the head stores 608 for 600 characters: 504
// follow the head in block 1 and 96 lie in block 2. A dBase III value has no length, so it runs
// over block borders until its terminator or the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemoRead,
    ::testing::Values(
        ReadCase{"DBase3", DbfVersion::xBaseIII, dbase3Header(2) + pad("Hello world\x1a\x1a", 512),
                 1, "Hello world"},
        ReadCase{"DBase3TwoBlocks", DbfVersion::xBaseIII,
                 dbase3Header(3) + text(512) + pad("end\x1a\x1a", 512), 1, text(512) + "end"},
        // The terminator's first byte ends block 1, its second starts block 2.
        ReadCase{"DBase3SplitTerminator", DbfVersion::xBaseIII,
                 dbase3Header(3) + text(511) + "\x1a" + pad("\x1a", 512), 1, text(511)},
        ReadCase{"DBase3TerminatorBeforeNul", DbfVersion::xBaseIII,
                 dbase3Header(2) + pad("abc\x1a", 512, '\0'), 1, "abc"},
        ReadCase{"DBase3AtTheEndOfTheFile", DbfVersion::xBaseIII, dbase3Header(2) + "abc", 1,
                 "abc"},
        ReadCase{"DBase4", DbfVersion::xBaseIV,
                 dbase4Header(3, 512) + dbaseHead(600 + 8) + text(504) + pad(text(96, 'A'), 512), 1,
                 text(504) + text(96, 'A')},
        ReadCase{
            "DBase4BlockSize1024", DbfVersion::xBaseIV,
            dbase4Header(2, 1024) + std::string(512, '\0') + dbaseHead(5 + 8) + pad("hello", 1016),
            1, "hello"},
        // A dBase IV file whose value has no head reads to its terminator.
        ReadCase{"DBase4WithoutHead", DbfVersion::xBaseIV,
                 dbase4Header(2, 512) + pad("plain\x1a\x1a", 512), 1, "plain"},
        ReadCase{"DBase7", DbfVersion::xBaseVII,
                 dbase4Header(2, 512) + dbaseHead(3 + 8) + pad("abc", 504), 1, "abc"},
        ReadCase{"FoxPro64", DbfVersion::xFoxPro, kFox64, 8, text(56) + text(44, 'A')},
        ReadCase{"BlockZero", DbfVersion::xBaseIV, dbase4Header(2, 512) + pad("x", 512), 0, ""},
        ReadCase{"BlockBeyondTheFile", DbfVersion::xBaseIV,
                 dbase4Header(2, 512) + dbaseHead(11) + pad("abc", 504), 7, ""},
        ReadCase{"NegativeBlock", DbfVersion::xBaseIV, dbase4Header(2, 512) + pad("x", 512), -3,
                 ""},
        // A recorded length beyond the file is cut at its end.
        ReadCase{"LengthBeyondTheFile", DbfVersion::xBaseIV,
                 dbase4Header(2, 512) + dbaseHead(0x7FFFFFF0) + "tail", 1, "tail"},
        ReadCase{"FoxProHugeLength", DbfVersion::xFoxPro,
                 foxproHeader(2, 512) + be32(1) + be32(0xFFFFFFFF) + "xyz", 1, "xyz"},
        ReadCase{"DBase4ZeroBlockSize", DbfVersion::xBaseIV,
                 dbase4Header(2, 0) + dbaseHead(11) + pad("abc", 504), 1, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// --- new files ---

struct HeaderCase {
  const char* name;
  DbfVersion version;
  // The size asked for, which need not be the one written: dBase III keeps 512 when asked for 64,
  // and dBase VII turns 0 into 512.
  std::int32_t blockSize;
  // The whole expected file, since a new memo file holds nothing but its header.
  std::string header;
};

class MemoNewHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MemoNewHeader, NewFileGetsItsHeader) {
  const HeaderCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbt");
  {
    auto memo = openMemo(path, c.version, pmExclusiveCreate, c.blockSize);
    EXPECT_TRUE(memo->memoOpen());
  }
  EXPECT_EQ(readBytes(path), c.header);
  // An existing file that is all zeros (an empty header) is set up the same way.
  writeBytes(path, std::string(512, '\0'));
  // The returned object is a temporary, destroyed at the end of this statement, so the file is
  // closed again before it is read.
  openMemo(path, c.version, pmSharedOpen, c.blockSize);
  EXPECT_EQ(readBytes(path), c.header);
}

// The first free block is the first one past the 512-byte header: 1 for blocks of 512 or 1024, 2
// for 256 and 8 for 64.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemoNewHeader,
    ::testing::Values(HeaderCase{"DBase3", DbfVersion::xBaseIII, 512,
                                 [] {
                                   std::string h = dbase3Header(1);
                                   // A new dBase III file also records its block size, 0x0200 or
                                   // 512, which dbase3Header leaves at zero.
                                   h[20] = 0x00;
                                   h[21] = 0x02;
                                   return h;
                                 }()},
                      // dBase III blocks are 512 bytes whatever is asked.
                      HeaderCase{"DBase3Asked64", DbfVersion::xBaseIII, 64,
                                 [] {
                                   std::string h = dbase3Header(1);
                                   h[21] = 0x02;
                                   return h;
                                 }()},
                      HeaderCase{"DBase4", DbfVersion::xBaseIV, 512, dbase4Header(1, 512)},
                      HeaderCase{"DBase4Block1024", DbfVersion::xBaseIV, 1024,
                                 dbase4Header(1, 1024)},
                      HeaderCase{"DBase4Block256", DbfVersion::xBaseIV, 256, dbase4Header(2, 256)},
                      HeaderCase{"DBase7Zero", DbfVersion::xBaseVII, 0, dbase4Header(1, 512)},
                      HeaderCase{"FoxPro64", DbfVersion::xFoxPro, 64, foxproHeader(8, 64)}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The repair is made on opening and written to the file at once, with the next free block left as
// it was.
TEST(MemoOpen, FoxProFileWithBlockSizeZeroIsGiven512) {
  TempDir dir;
  std::string path = dir.file("t.fpt");
  writeBytes(path, foxproHeader(1, 0));
  auto memo = openMemo(path, DbfVersion::xFoxPro, pmSharedOpen);
  EXPECT_EQ(memo->blockSize(), 512);
  EXPECT_EQ(memo->recordSize(), 512);
  EXPECT_EQ(readBytes(path), foxproHeader(1, 512));
}

// --- storing ---

TEST(MemoStore, DBase4ValueOfTwoBlocksThenRewrittenInPlaceThenMoved) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedCreate);
  std::int32_t block = 0;
  // Head and text make 608 bytes, so two blocks are taken and the next free block goes from 1 to
  // 3. The rest of the second block is filled with blanks.
  memo->storeMemo(block, 0, text(600));
  EXPECT_EQ(block, 1);
  std::string first = dbaseHead(608) + text(600).substr(0, 504);
  std::string second = pad(text(600).substr(504), 512);
  EXPECT_EQ(readBytes(path), dbase4Header(3, 512) + first + second);

  // The old length 600 tells that the value owned two blocks; 408 bytes need one. The second block
  // keeps its old bytes, and the next free block stays 3.
  memo->storeMemo(block, 600, text(400, 'A'));
  EXPECT_EQ(block, 1);  // fits in the blocks it had
  EXPECT_EQ(readBytes(path),
            dbase4Header(3, 512) + pad(dbaseHead(408) + text(400, 'A'), 512) + second);
  EXPECT_EQ(memo->loadMemo(1), text(400, 'A'));

  // 1108 bytes need three blocks but the one block of the old value is too small, so the value
  // moves to blocks 3 to 5 and the next free block becomes 6.
  memo->storeMemo(block, 400, text(1100, 'B'));
  EXPECT_EQ(block, 3);  // the next free block; blocks 1 and 2 are left behind
  EXPECT_EQ(memo->loadMemo(3), text(1100, 'B'));
  std::string bytes = readBytes(path);
  ASSERT_EQ(bytes.size(), 6u * 512);
  EXPECT_EQ(bytes.substr(0, 4), le32(6));
  EXPECT_EQ(bytes.substr(3 * 512, 8), dbaseHead(1108));
  EXPECT_EQ(bytes.substr(3 * 512 + 8 + 1100), std::string(3 * 512 - 8 - 1100, ' '));
  EXPECT_FALSE(memo->writeError());
}

TEST(MemoStore, DBase3ValueEndsWithTwoTerminators) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  auto memo = openMemo(path, DbfVersion::xBaseIII, pmExclusiveCreate);
  std::int32_t block = 0;
  // 511 characters and two terminators make 513 bytes, one more than a block holds, so the pair is
  // split between blocks 1 and 2.
  memo->storeMemo(block, 0, text(511));  // the terminator needs a second block
  EXPECT_EQ(block, 1);
  memo->closeMemo();
  std::string bytes = readBytes(path);
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(bytes.substr(0, 4), le32(3));
  EXPECT_EQ(bytes.substr(512), text(511) + "\x1a" + pad("\x1a", 512));
  auto again = openMemo(path, DbfVersion::xBaseIII, pmReadOnly);
  EXPECT_EQ(again->loadMemo(1), text(511));
}

TEST(MemoStore, FoxProValue) {
  TempDir dir;
  std::string path = dir.file("t.fpt");
  auto memo = openMemo(path, DbfVersion::xFoxPro, pmSharedCreate, 64);
  std::int32_t block = 0;
  // 8 + 100 = 108 bytes take two blocks of 64, numbers 8 and 9, which moves the next free block
  // from 8 to 10.
  memo->storeMemo(block, 0, text(100));
  EXPECT_EQ(block, 8);
  EXPECT_EQ(readBytes(path), foxproHeader(10, 64) + pad(be32(1) + be32(100) + text(100), 128));
  EXPECT_EQ(memo->loadMemo(8), text(100));
}

TEST(MemoStore, EmptyValueStoresBlockZeroAndWritesNothing) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedCreate);
  // A block and an old length are given to show that both are dropped: the row ends with block 0
  // and the header still names block 1 as free.
  std::int32_t block = 5;
  memo->storeMemo(block, 10, "");
  EXPECT_EQ(block, 0);
  EXPECT_EQ(readBytes(path), dbase4Header(1, 512));
}

TEST(MemoStore, DamagedBlockNumbersNeverOverwriteTheHeaderOrOtherValues) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  // The header says block 1 is free although a value lies there.
  writeBytes(path, dbase4Header(1, 512) + pad(dbaseHead(11) + "old", 512));
  auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedOpen);
  std::int32_t block = 0;  // a row without memo that claims a long old value
  // The file is 1024 bytes long, so its end is block 2; the new value goes there and not to block
  // 1, which the header calls free.
  memo->storeMemo(block, 5000, "new");
  EXPECT_EQ(block, 2);
  std::int32_t beyond = 40;  // a row whose block lies beyond the file
  memo->storeMemo(beyond, 600, "far");
  EXPECT_EQ(beyond, 3);
  EXPECT_EQ(memo->loadMemo(1), "old");
  EXPECT_EQ(memo->loadMemo(2), "new");
  EXPECT_EQ(memo->loadMemo(3), "far");
  EXPECT_EQ(readBytes(path).substr(0, 4), le32(4));
  // A next free block far beyond the end of the file does not blow the file up.
  memo->header()[2] = 0x40;
  // The third byte counts in units of 65536, so 0x40 turns the next free block 4 into 4194308,
  // about 2 GiB into the file. The value must go to block 4, the real end of the file.
  memo->headerChanged();
  std::int32_t next = 0;
  memo->storeMemo(next, 0, "end");
  EXPECT_EQ(next, 4);
  EXPECT_EQ(readBytes(path).size(), 5u * 512);
  EXPECT_EQ(readBytes(path).substr(0, 4), le32(5));
}

TEST(MemoStore, TwoProcessesAddingValuesNeverShareBlocks) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  { openMemo(path, DbfVersion::xBaseIV, pmSharedCreate); }
  // This object sees block 1 as free. The child then takes blocks 1 and 2 for its 708 bytes, so
  // the store below gets block 3 only if it reads the header afresh.
  auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedOpen);  // header read now
  ChildProcess other([&](ChildChannel&) {
    auto mine = openMemo(path, DbfVersion::xBaseIV, pmSharedOpen);
    std::int32_t block = 0;
    mine->storeMemo(block, 0, text(700, 'X'));
    // Thrown so that the failure shows in the exit status, which the parent checks.
    if (block != 1) throw std::runtime_error("unexpected block");
  });
  ASSERT_EQ(other.wait(), 0);
  std::int32_t block = 0;
  memo->storeMemo(block, 0, text(100, 'Y'));
  EXPECT_EQ(block, 3);
  EXPECT_EQ(memo->loadMemo(1), text(700, 'X'));
  EXPECT_EQ(memo->loadMemo(3), text(100, 'Y'));
  EXPECT_EQ(readBytes(path).substr(0, 4), le32(4));
}

TEST(MemoStore, PageZeroIsLockedWhileAValueIsAdded) {
  TempDir dir;
  std::string path = dir.file("t.dbt");
  { openMemo(path, DbfVersion::xBaseIV, pmSharedCreate); }
  ChildProcess holder([&](ChildChannel& channel) {
    auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedOpen);
    if (!memo->lockRecordSlot(0, false)) return;
    channel.send('l');
    channel.receive();
    memo->unlockRecordSlot(0);
    // The holder stays alive with the memo open until 'q' arrives, so it is the unlocking, not the
    // closing of the file, that lets the adder go on.
    channel.receive();
  });
  ASSERT_EQ(holder.receive(), 'l');
  ChildProcess adder([&](ChildChannel& channel) {
    auto memo = openMemo(path, DbfVersion::xBaseIV, pmSharedOpen);
    std::int32_t block = 0;
    memo->storeMemo(block, 0, "value");
    channel.send(block == 1 ? 'y' : 'n');
  });
  EXPECT_FALSE(adder.readyWithin(200));  // waits for page 0
  holder.send('r');
  EXPECT_EQ(adder.receive(), 'y');
  EXPECT_EQ(adder.wait(), 0);
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
}

TEST(MemoStore, FailedWriteKeepsTheOldBlockAndTheFreeBlock) {
  for (WriteFault fault : {WriteFault::wfNothingStored, WriteFault::wfShortWrite}) {
    MemoryFile stream;
    DbaseMemoFile memo(std::string(), DbfVersion::xBaseIV, 512, pmMemoryOpen);
    memo.assignStream(&stream);
    memo.openMemo();
    memo.closeMemo();  // header written to the memory stream
    // Works on a copy of the bytes just written, so the reopened memo finds a valid header with
    // block 1 free and the fault strikes while the value is stored.
    FailingWriteFile failing(std::make_unique<MemoryFile>(stream.bytes()), 1, fault);
    DbaseMemoFile reopened(std::string(), DbfVersion::xBaseIV, 512, pmMemoryOpen);
    reopened.assignStream(&failing);
    reopened.openMemo();
    // 7 differs from the free block 1, so an unchanged 7 proves the failed store did not hand out
    // a new number. The failure is reported through writeError, not by an exception.
    std::int32_t block = 7;
    reopened.storeMemo(block, 0, "value");
    EXPECT_TRUE(reopened.writeError());
    EXPECT_EQ(block, 7);
    EXPECT_EQ(reopened.freeBlock(), 1);
  }
}

// --- missing memo file ---

TEST(NullMemoFile, StandsInForAMissingFile) {
  auto memo = OpenMemoFile(std::nullopt, DbfVersion::xBaseIV, 512, pmSharedOpen);
  ASSERT_NE(dynamic_cast<NullMemoFile*>(memo.get()), nullptr);
  EXPECT_EQ(memo->loadMemo(1), "");
  std::int32_t block = 4;
  memo->storeMemo(block, 10, "lost");
  EXPECT_EQ(memo->loadMemo(4), "");
  EXPECT_TRUE(memo->lockRecordSlot(0, false));
  EXPECT_EQ(memo->blockSize(), 0);
  EXPECT_EQ(memo->headerSize(), 0);
  EXPECT_FALSE(memo->writeError());
}

TEST(MemoOpen, FactoryPicksTheLayoutOfTheDialect) {
  TempDir dir;
  auto fox = OpenMemoFile(dir.file("t.fpt"), DbfVersion::xFoxPro, 64, pmExclusiveCreate);
  EXPECT_NE(dynamic_cast<FoxProMemoFile*>(fox.get()), nullptr);
  auto dbt = OpenMemoFile(dir.file("t.dbt"), DbfVersion::xBaseVII, 512, pmExclusiveCreate);
  EXPECT_NE(dynamic_cast<DbaseMemoFile*>(dbt.get()), nullptr);
  EXPECT_FALSE(dbt->virtualLocks());
  EXPECT_FALSE(dbt->pageOffsetByHeader());
  EXPECT_THROW(OpenMemoFile(dir.file("missing.dbt"), DbfVersion::xBaseIV, 512, pmSharedOpen),
               std::runtime_error);
}

}  // namespace
}  // namespace brelvane
