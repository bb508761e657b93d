/*
 * Exercises a file that is read and written as a header followed by numbered pages, on temporary
 * files and on memory streams. A case usually sets the mode, opens the stream, gives the header
 * and record sizes, acts, and then compares the object's answers with the raw bytes or locks seen
 * through a separate open. Where two users must meet, a child process holds the file and the two
 * sides pass single characters, so that one has finished its step before the other goes on. Write
 * failures come from wrappers put around the real file by a replaced opener, which must be set
 * before the open.
 */
#include "dbf/paged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "platform/os/child_process.h"
#include "platform/os/failing_file.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;

// The stream is closed on return, so the bytes are in the file before the code under test opens
// it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads through its own handle and so sees what has reached the file, not what a PagedFile still
// buffers. A missing file also gives an empty string, so an empty result does not prove that the
// file exists.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A table-like file: header of `headerSize` bytes, records of `recordSize` bytes.
void openTable(PagedFile& file, const std::string& path, PagedFileMode mode,
               std::int32_t headerSize = 8, std::int32_t recordSize = 4) {
  file.assignFileName(path);
  file.setMode(mode);
  file.openStream();
  // The sizes follow the open, so when openStream throws they stay unset. With the defaults,
  // record n starts at 8 + (n - 1) * 4: the 16 bytes of "HEADER..r001r002" hold records at 8 and
  // 12.
  file.changeHeaderSize(headerSize);
  file.changeRecordSize(recordSize);
}

// The lock type that a fresh open of the file sees on [offset, offset + length).
short lockSeen(const std::string& path, std::int64_t offset, std::int64_t length = 1) {
  // Locks of the F_OFD kind belong to an open file description, not to a process. This separate
  // open therefore conflicts even with a lock held by a PagedFile in the same test.
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl;
  // The F_OFD commands require l_pid to be 0 and fail otherwise, so the whole structure is cleared
  // first.
  std::memset(&fl, 0, sizeof fl);
  // A write lock conflicts with read and write locks alike, so asking for one reveals either kind.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  // The query places no lock. It sets l_type to F_UNLCK when the range is free and otherwise to
  // the type of a lock in the way; -1 marks a failed query and matches none of the lock types.
  return rc == 0 ? fl.l_type : -1;
}

// --- modes across processes ---

struct ModeCase {
  const char* name;
  PagedFileMode held;       // by another process
  PagedFileMode requested;  // here
  bool allowed;
};

// The fixture adds nothing of its own; it lets the cases below run as separately named tests.
class PagedFileModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PagedFileModes, OpenBesideAnotherProcess) {
  const ModeCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001r002");
  // The child keeps its file open while it waits in receive. The 'q' sent further down lets the
  // lambda return, and the file is destroyed with it.
  ChildProcess holder([&](ChildChannel& channel) {
    PagedFile file;
    openTable(file, path, c.held);
    channel.send('o');
    channel.receive();
  });
  // Without this wait the open below could run before the child holds the file, and a case that
  // must be refused would pass or fail by timing.
  ASSERT_EQ(holder.receive(), 'o');
  PagedFile file;
  if (c.allowed) {
    openTable(file, path, c.requested);
    EXPECT_EQ(file.countRecords(), 2);
  } else {
    try {
      openTable(file, path, c.requested);
      // ADD_FAILURE notes the failure and carries on, so the child still gets its 'q' and is
      // waited for.
      ADD_FAILURE() << "open allowed";
    } catch (const FileOpenError& e) {
      EXPECT_TRUE(e.sharingConflict());
      EXPECT_STREQ(e.what(), ("Impossible d'ouvrir le fichier " + path).c_str());
    }
    // A refused open leaves the object closed with its requested mode intact.
    EXPECT_FALSE(file.active());
    EXPECT_EQ(file.mode(), c.requested);
  }
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(readBytes(path), "HEADER..r001r002");  // a refused create truncates nothing
}

// Shared and exclusive modes shut each other out whichever comes first. pmReadOnly and pmNone
// stand beside an exclusive holder, and a read-only holder does not stop an exclusive open.
INSTANTIATE_TEST_SUITE_P(
    Table, PagedFileModes,
    ::testing::Values(
        ModeCase{"ExclusiveWhileWriting", pmSharedOpen, pmExclusiveOpen, false},
        ModeCase{"ExclusiveCreateWhileWriting", pmSharedOpen, pmExclusiveCreate, false},
        ModeCase{"SharedWhileExclusive", pmExclusiveOpen, pmSharedOpen, false},
        ModeCase{"SharedCreateWhileExclusive", pmExclusiveOpen, pmSharedCreate, false},
        ModeCase{"ReadOnlyBesideExclusive", pmExclusiveOpen, pmReadOnly, true},
        ModeCase{"ReadOnlyBesideShared", pmSharedOpen, pmReadOnly, true},
        ModeCase{"NoneBesideExclusive", pmExclusiveOpen, pmNone, true},
        ModeCase{"SharedBesideShared", pmSharedOpen, pmSharedOpen, true},
        ModeCase{"ExclusiveBesideReadOnly", pmReadOnly, pmExclusiveOpen, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// --- record locks ---

TEST(PagedFileLocks, RecordLockRefusedToAnotherProcessUntilReleasedWhileReadsGoOn) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001r002r003");
  ChildProcess editor([&](ChildChannel& channel) {
    PagedFile file;
    openTable(file, path, pmSharedOpen);
    if (!file.lockRecordSlot(2, false)) return;
    channel.send('l');
    channel.receive();
    // The child keeps the file open until 'q', so the slot is freed by this call and not by a
    // close.
    file.unlockRecordSlot(2);
    channel.send('u');
    channel.receive();
  });
  ASSERT_EQ(editor.receive(), 'l');
  PagedFile file;
  openTable(file, path, pmSharedOpen);
  // With false as second argument the call answers at once instead of waiting. Slot 3 is still
  // granted, which shows that the child's lock covers one record and not the file.
  EXPECT_FALSE(file.lockRecordSlot(2, false));
  EXPECT_TRUE(file.lockRecordSlot(3, false));
  char record[4];
  // Record locks do not stop reads: the locked record 2 is still read in full.
  ASSERT_EQ(file.readPage(2, record), 4);
  EXPECT_EQ(std::string(record, 4), "r002");
  editor.send('r');
  ASSERT_EQ(editor.receive(), 'u');
  EXPECT_TRUE(file.lockRecordSlot(2, false));
  editor.send('q');
  EXPECT_EQ(editor.wait(), 0);
}

// Three processes take part: the holder locks slot 0, the waiter asks for the same slot with
// waiting on, and the test decides when the holder lets go.
TEST(PagedFileLocks, WaitingLockIsGrantedWhenTheOtherProcessLetsGo) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  ChildProcess holder([&](ChildChannel& channel) {
    PagedFile file;
    openTable(file, path, pmSharedOpen);
    if (!file.lockRecordSlot(0, true)) return;
    channel.send('l');
    channel.receive();
    file.unlockRecordSlot(0);
    // Keeps the file open after the unlock, so the waiter is served by the unlock itself.
    channel.receive();
  });
  ASSERT_EQ(holder.receive(), 'l');
  ChildProcess waiter([&](ChildChannel& channel) {
    PagedFile file;
    openTable(file, path, pmSharedOpen);
    // The answer is sent after the lock call returns, so silence from the waiter means that the
    // call is still blocked.
    channel.send(file.lockRecordSlot(0, true) ? 'y' : 'n');
  });
  EXPECT_FALSE(waiter.readyWithin(200));  // still waiting on the header lock
  holder.send('r');
  EXPECT_EQ(waiter.receive(), 'y');
  EXPECT_EQ(waiter.wait(), 0);
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
}

struct LockPlaceCase {
  const char* name;
  bool virtualLocks;
  std::int32_t page;
  // Together with length this is the byte range expected to be locked, counted from the start of
  // the file.
  std::int64_t offset;  // where the lock lies
  std::int64_t length;
};

class PagedFileLockPlace : public ::testing::TestWithParam<LockPlaceCase> {};

TEST_P(PagedFileLockPlace, LockBytesWhereOtherProgramsLookForThem) {
  const LockPlaceCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001r002r003");
  PagedFile file;
  // Chosen before the open and the first lock, because it decides where the lock bytes lie.
  file.setVirtualLocks(c.virtualLocks);
  openTable(file, path, pmSharedOpen);
  ASSERT_TRUE(file.lockRecordSlot(c.page, false));
  // The first probe reports a lock that overlaps the range; the free bytes just before and after
  // it show that the lock does not spill over. For the real bytes of page 2 the probes are 12 to
  // 15, then 11, then 16.
  EXPECT_EQ(lockSeen(path, c.offset, c.length), F_WRLCK);
  EXPECT_EQ(lockSeen(path, c.offset - 1), F_UNLCK);
  EXPECT_EQ(lockSeen(path, c.offset + c.length), F_UNLCK);
  file.unlockRecordSlot(c.page);
  EXPECT_EQ(lockSeen(path, c.offset, c.length), F_UNLCK);
}

// Virtual locks count down from 0xEFFFFFFE by page number: page 0 is there, page 1 at 0xEFFFFFFD
// and page 3 at 0xEFFFFFFB. A lock may lie past the end of a file, so these small files need no
// such bytes. Real locks cover the page itself: page 2 starts at 8 + 1 * 4 = 12 and is 4 bytes
// long.
INSTANTIATE_TEST_SUITE_P(Places, PagedFileLockPlace,
                         ::testing::Values(LockPlaceCase{"HeaderLock", true, 0, 0xEFFFFFFELL, 1},
                                           LockPlaceCase{"Record1", true, 1, 0xEFFFFFFDLL, 1},
                                           LockPlaceCase{"Record3", true, 3, 0xEFFFFFFBLL, 1},
                                           LockPlaceCase{"RealBytesOfPage2", false, 2, 12, 4}),
                         [](const ::testing::TestParamInfo<LockPlaceCase>& info) {
                           return info.param.name;
                         });

TEST(PagedFileLocks, ExclusiveAndMemoryFilesLockNothing) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  {
    PagedFile file;
    openTable(file, path, pmExclusiveOpen);
    EXPECT_FALSE(file.needsLocks());
    // Success here means that no lock was needed, not that one was placed. The probe below looks
    // where the Record1 case above finds its lock and sees nothing.
    EXPECT_TRUE(file.lockRecordSlot(1, false));
    EXPECT_EQ(lockSeen(path, 0xEFFFFFFDLL), F_UNLCK);
    EXPECT_NO_THROW(file.requireExclusive());
  }
  // A read-only process holding record 1's lock does not stop an exclusive file.
  PagedFile reader;
  openTable(reader, path, pmReadOnly);
  ASSERT_TRUE(reader.lockRecordSlot(1, false));
  PagedFile exclusive;
  openTable(exclusive, path, pmExclusiveOpen);
  EXPECT_TRUE(exclusive.lockRecordSlot(1, false));
  // A memory file has no other users, so it grants the lock and counts as exclusive without a
  // path.
  PagedFile memory;
  memory.setMode(pmMemoryCreate);
  memory.openStream();
  EXPECT_TRUE(memory.lockRecordSlot(1, false));
  EXPECT_NO_THROW(memory.requireExclusive());
}

// Read-only access is refused as well as shared access, since neither keeps other programs out.
TEST(PagedFileLocks, RequireExclusiveRefusesSharedAndReadOnlyFiles) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..");
  for (PagedFileMode mode : {pmSharedOpen, pmReadOnly}) {
    PagedFile file;
    openTable(file, path, mode);
    try {
      file.requireExclusive();
      ADD_FAILURE() << "mode " << mode;
    } catch (const DbfError& e) {
      EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
    }
  }
}

// --- temporary exclusive access ---

TEST(PagedFileExclusive, EnterAndLeaveReturnToSharedOpen) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  PagedFile file;
  // Starts in a create mode on purpose: going back to that mode after the exclusive period would
  // empty the file and lose record 1.
  openTable(file, path, pmSharedCreate);
  char record[4] = {'r', '0', '0', '1'};
  file.writePage(1, record);
  file.enterExclusive();
  EXPECT_EQ(file.mode(), pmExclusiveOpen);
  EXPECT_FALSE(file.needsLocks());
  {
    // A second PagedFile in the same process is refused too, so the exclusive period is real on
    // the file and not just a changed mode value.
    PagedFile other;
    EXPECT_THROW(openTable(other, path, pmSharedOpen), FileOpenError);
  }
  file.leaveExclusive();
  EXPECT_EQ(file.mode(), pmSharedOpen);
  EXPECT_TRUE(file.needsLocks());
  EXPECT_EQ(file.countRecords(), 1);  // not truncated again
  file.closeStream();
  // The close keeps pmSharedOpen and does not bring back the create mode the file began with.
  EXPECT_EQ(file.mode(), pmSharedOpen);
}

TEST(PagedFileExclusive, StaysSharedWhileAnotherProcessHoldsTheFile) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  ChildProcess holder([&](ChildChannel& channel) {
    PagedFile file;
    openTable(file, path, pmSharedOpen);
    channel.send('o');
    channel.receive();
  });
  ASSERT_EQ(holder.receive(), 'o');
  PagedFile file;
  openTable(file, path, pmSharedOpen);
  // Failing to get exclusive access raises nothing and leaves the file open and shared. A caller
  // has to look at the mode or at inExclusivePeriod before relying on being alone.
  EXPECT_NO_THROW(file.enterExclusive());
  EXPECT_TRUE(file.active());
  EXPECT_EQ(file.mode(), pmSharedOpen);
  EXPECT_TRUE(file.needsLocks());
  EXPECT_FALSE(file.inExclusivePeriod());
  EXPECT_EQ(file.countRecords(), 1);
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
}

// --- open and close ---

TEST(PagedFileOpen, MissingFileWithoutAutoCreate) {
  TempDir dir;
  std::string path = dir.file("brelvane.DBF");
  for (PagedFileMode mode : {pmSharedOpen, pmReadOnly, pmExclusiveOpen, pmNone}) {
    PagedFile file;
    file.assignFileName(path);
    file.setMode(mode);
    try {
      file.openStream();
      ADD_FAILURE() << "opened in mode " << mode;
    } catch (const DbfError&) {
      // Handlers are tried in order, so a DbfError lands here even if it is a std::runtime_error
      // as well. The plain error expected for a missing file goes on to the next handler.
      ADD_FAILURE() << "a missing file is not a table error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), ("Open: file not found: \"" + path + "\".").c_str());
    }
    EXPECT_FALSE(file.active());
    EXPECT_EQ(file.mode(), mode);
  }
}

struct AutoCreateCase {
  PagedFileMode requested;
  // The mode reported while the newly created file is open.
  PagedFileMode opened;
};

class PagedFileAutoCreate : public ::testing::TestWithParam<AutoCreateCase> {};

// The create mode lasts for one open. Were it kept after the close, the next open would be in a
// create mode again and could empty the new file.
TEST_P(PagedFileAutoCreate, CreatesAndReturnsToTheRequestedModeOnClose) {
  TempDir dir;
  std::string path = dir.file("new.mdx");
  PagedFile file;
  file.setAutoCreate(true);
  file.assignFileName(path);
  file.setMode(GetParam().requested);
  file.openStream();
  EXPECT_EQ(file.mode(), GetParam().opened);
  EXPECT_TRUE(Env::System()->fileExists(path));
  file.closeStream();
  EXPECT_EQ(file.mode(), GetParam().requested);
}

// Read-only becomes a shared create, because a file cannot be made through read-only access.
INSTANTIATE_TEST_SUITE_P(Modes, PagedFileAutoCreate,
                         ::testing::Values(AutoCreateCase{pmExclusiveOpen, pmExclusiveCreate},
                                           AutoCreateCase{pmSharedOpen, pmSharedCreate},
                                           AutoCreateCase{pmReadOnly, pmSharedCreate}));

TEST(PagedFileOpen, CreateModeTruncatesAndRemoveFileWaitsForClose) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "old contents");
  PagedFile file;
  openTable(file, path, pmExclusiveCreate);
  EXPECT_EQ(file.countRecords(), 0);
  // An empty result shows that the old contents are gone and that opening writes no header by
  // itself.
  EXPECT_EQ(readBytes(path), "");
  // While the stream is open this call leaves the file in place. It is made again after the close,
  // and the file is gone after that second call.
  file.removeFile();
  EXPECT_TRUE(Env::System()->fileExists(path));
  file.closeStream();
  EXPECT_EQ(file.mode(), pmExclusiveCreate);
  file.removeFile();
  EXPECT_FALSE(Env::System()->fileExists(path));
}

// --- record count and header ---

struct CountCase {
  const char* name;
  // True when page 1 starts right after the header; false when pages are counted from the start of
  // the file.
  bool byHeader;
  std::int32_t headerSize;
  std::int32_t recordSize;
  std::size_t fileSize;
  std::int32_t count;
};

class PagedFileCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PagedFileCount, CountFromTheFileSize) {
  const CountCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, std::string(c.fileSize, 'x'));
  for (PagedFileMode mode : {pmSharedOpen, pmExclusiveOpen}) {
    PagedFile file;
    file.changeAddressing(c.byHeader);
    openTable(file, path, mode, c.headerSize, c.recordSize);
    EXPECT_EQ(file.countRecords(), c.count) << "mode " << mode;
    // For the cases with a count of 0 this asks for page 0, the header page, which is reported as
    // present even in an empty file.
    EXPECT_TRUE(file.hasRecord(c.count));
    EXPECT_FALSE(file.hasRecord(c.count + 1));
    EXPECT_FALSE(file.hasRecord(-1));
  }
}

// By header the count is (file size - header) / record size, rounded down: (58 - 32) / 10 gives 2.
// A file shorter than its header gives 0, not a negative count, and a record size of 0 gives 0
// without a division. Without the header offset the whole file counts: 1636 / 512 gives 3, the
// first page included.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PagedFileCount,
    ::testing::Values(
        // header 32 + 2.5 records of 10 + the end-of-file byte
        CountCase{"PartialRecordAndEofByte", true, 32, 10, 32 + 25 + 1, 2},
        CountCase{"ExactRecords", true, 32, 10, 32 + 30, 3},
        CountCase{"HeaderOnly", true, 32, 10, 32, 0},
        CountCase{"ShorterThanHeader", true, 32, 10, 20, 0}, CountCase{"Empty", true, 32, 10, 0, 0},
        CountCase{"ZeroRecordSize", true, 32, 0, 100, 0},
        CountCase{"PagesWithoutHeaderOffset", false, 512, 512, 512 * 3 + 100, 3}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(PagedFileHeader, ShortFileReadsAsHeaderPaddedWithZeros) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "abc");
  PagedFile file;
  openTable(file, path, pmReadOnly, 8, 4);
  // Both strings are built with an explicit length of 8; without it they would end at the first
  // zero byte and the padding would go unchecked.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.header()), 8),
            std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(file.countRecords(), 0);
}

// Others may read a shared file at any moment, so headerChanged writes through. An exclusive file
// keeps the change in memory until closeStream, and a separate reader sees the old header until
// then.
TEST(PagedFileHeader, WrittenAtOnceWhenSharedAndAtCloseWhenExclusive) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  {
    PagedFile file;
    openTable(file, path, pmSharedOpen);
    file.header()[0] = 'S';
    file.headerChanged();
    EXPECT_EQ(readBytes(path), "SEADER..r001");
  }
  {
    PagedFile file;
    openTable(file, path, pmExclusiveOpen);
    file.header()[1] = 'X';
    file.headerChanged();
    EXPECT_EQ(readBytes(path), "SEADER..r001");
    file.closeStream();
    EXPECT_EQ(readBytes(path), "SXADER..r001");
  }
}

TEST(PagedFileRecords, SharedFileSeesRecordsAppendedByAnotherProcess) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  PagedFile file;
  openTable(file, path, pmSharedOpen);
  EXPECT_TRUE(file.hasRecord(1));
  EXPECT_FALSE(file.hasRecord(2));
  // No messages are needed here: the child's exit, awaited below, means that both records have
  // been written.
  ChildProcess appender([&](ChildChannel&) {
    PagedFile other;
    openTable(other, path, pmSharedOpen);
    other.writePage(2, "r002");
    other.writePage(3, "r003");
  });
  EXPECT_EQ(appender.wait(), 0);
  // The same object answered false for record 2 above, so a shared file must not rely on the size
  // it saw earlier. The file is now 20 bytes, and (20 - 8) / 4 gives 3.
  EXPECT_TRUE(file.hasRecord(3));
  EXPECT_EQ(file.countRecords(), 3);
  char record[4];
  ASSERT_EQ(file.readPage(3, record), 4);
  EXPECT_EQ(std::string(record, 4), "r003");
}

TEST(PagedFileRecords, ReadPastTheEndReadsNothingAndCountsNothing) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001r0");
  for (PagedFileMode mode : {pmExclusiveOpen, pmSharedOpen}) {
    PagedFile file;
    openTable(file, path, mode);
    char record[4] = {'.', '.', '.', '.'};
    // Page 2 starts at 12 and the file ends at 14, so two bytes arrive and the rest of the buffer
    // keeps its dots. Page 9 would start at 40, so nothing is read and the buffer stays as it was.
    EXPECT_EQ(file.readPage(2, record), 2);
    EXPECT_EQ(std::string(record, 4), "r0..");
    EXPECT_EQ(file.readPage(9, record), 0);
    EXPECT_EQ(std::string(record, 4), "r0..");
    // Asking for page 9 must not raise the count. The two stray bytes do not count as a record
    // either: (14 - 8) / 4 gives 1.
    EXPECT_EQ(file.countRecords(), 1) << "mode " << mode;
    EXPECT_FALSE(file.hasRecord(9));
  }
}

TEST(PagedFileRecords, AppendsAreCountedAndResizeToRecordsCutsTheFile) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001\x1a");
  PagedFile file;
  openTable(file, path, pmExclusiveOpen);
  EXPECT_EQ(file.countRecords(), 1);
  // Page 2 starts at 12, so the write replaces the old 0x1a byte. That is why a new one is written
  // afterwards.
  file.writePage(2, "r002");
  EXPECT_EQ(file.countRecords(), 2);
  EXPECT_TRUE(file.hasRecord(2));
  file.writeByte(0x1a);  // right after the page just written
  // The read is made to move the file position to 12, the start of page 2. The temporary vector
  // lives until the end of the statement, long enough to serve as the buffer.
  EXPECT_EQ(file.readPage(1, std::vector<char>(4).data()), 4);
  EXPECT_EQ(file.readByte(), 'r');  // the first byte of page 2 follows page 1
  EXPECT_EQ(readBytes(path), "HEADER..r001r002\x1a");
  // Cuts the file to 8 + 1 * 4 = 12 bytes, which drops the trailing 0x1a as well as record 2.
  file.resizeToRecords(1);
  EXPECT_EQ(file.countRecords(), 1);
  EXPECT_EQ(readBytes(path), "HEADER..r001");
  // Growing works too: the file becomes 8 + 3 * 4 = 20 bytes, with zeros in the new part.
  file.resizeToRecords(3);
  EXPECT_EQ(readBytes(path), std::string("HEADER..r001\0\0\0\0\0\0\0\0", 20));
  EXPECT_FALSE(file.writeError());
}

// Needs no open stream, as offsets follow from the sizes alone. By header, page 3 is at 32 + 2 *
// 10 = 52, and the highest page number needs 64-bit arithmetic. Otherwise the offset is page
// number times page size, 3 * 512 = 1536, and a record of 1024 spans two pages.
TEST(PagedFileAddressing, PageOffsets) {
  PagedFile file;
  file.changeHeaderSize(32);
  file.changeRecordSize(10);
  EXPECT_EQ(file.pageOffset(0), 0);
  EXPECT_EQ(file.pageOffset(1), 32);
  EXPECT_EQ(file.pageOffset(3), 52);
  EXPECT_EQ(file.pageOffset(0x7FFFFFFF), 32 + std::int64_t{0x7FFFFFFE} * 10);
  file.changeAddressing(false);
  file.changeRecordSize(1024);
  file.changePageSize(512);
  EXPECT_EQ(file.pagesPerRecord(), 2);
  EXPECT_EQ(file.pageOffset(0), 0);
  EXPECT_EQ(file.pageOffset(3), 1536);
}

// --- write failures ---

struct WriteFailureCase {
  const char* name;
  // Takes ownership of the file really opened and returns the one that PagedFile will use in its
  // place.
  std::function<std::unique_ptr<File>(std::unique_ptr<File>)> wrap;
};

class PagedFileWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(PagedFileWriteFailure, SetsTheStickyFlagAndRaisesNothing) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  PagedFile file;
  // The opener captures its own copy of the function, so it does not depend on this local
  // variable.
  auto wrap = GetParam().wrap;
  file.setEnv(EnvWithOpener([wrap](const std::string& name, FileOpenMode mode, bool create) {
    return wrap(Env::System()->openFile(name, mode, create));
  }));
  openTable(file, path, pmSharedOpen);
  file.writePage(1, "w001");  // write 1 succeeds
  EXPECT_FALSE(file.writeError());
  EXPECT_NO_THROW(file.writePage(2, "w002"));  // write 2 fails
  EXPECT_TRUE(file.writeError());
  file.writePage(1, "x001");  // write 3 succeeds; the flag stays
  EXPECT_TRUE(file.writeError());
  // Compares the header and record 1 and leaves out what follows, since a short write may have
  // left part of record 2 behind.
  EXPECT_EQ(readBytes(path).substr(0, 12), "HEADER..x001");
  file.clearWriteError();
  EXPECT_FALSE(file.writeError());
}

// The first two wrappers fail the second write by count. The full disk fails it by size: page 1
// ends at byte 12, within the 14 given, while page 2 would end at 16. Rewriting page 1 afterwards
// succeeds in the three cases.
INSTANTIATE_TEST_SUITE_P(
    Files, PagedFileWriteFailure,
    ::testing::Values(WriteFailureCase{"NothingStored",
                                       [](std::unique_ptr<File> inner) -> std::unique_ptr<File> {
                                         return std::make_unique<FailingWriteFile>(
                                             std::move(inner), 2, WriteFault::wfNothingStored);
                                       }},
                      WriteFailureCase{"ShortWrite",
                                       [](std::unique_ptr<File> inner) -> std::unique_ptr<File> {
                                         return std::make_unique<FailingWriteFile>(
                                             std::move(inner), 2, WriteFault::wfShortWrite);
                                       }},
                      WriteFailureCase{"DiskFull",
                                       [](std::unique_ptr<File> inner) -> std::unique_ptr<File> {
                                         return std::make_unique<FullDiskFile>(std::move(inner),
                                                                               14);
                                       }}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return info.param.name; });

TEST(PagedFileWriteFailures, FailedHeaderWriteAndReadOnlyWritesSetTheFlag) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "HEADER..r001");
  {
    PagedFile file;
    file.setEnv(EnvWithOpener([](const std::string& name, FileOpenMode mode, bool create) {
      // Fails the first write, which here is the header written by headerChanged, as opening
      // writes nothing.
      return std::make_unique<FailingWriteFile>(Env::System()->openFile(name, mode, create), 1,
                                                WriteFault::wfNothingStored);
    }));
    openTable(file, path, pmSharedOpen);
    file.header()[0] = 'Z';
    file.headerChanged();
    EXPECT_TRUE(file.writeError());
  }
  PagedFile reader;
  openTable(reader, path, pmReadOnly);
  reader.header()[0] = 'Z';
  // A read-only file reports the refused write through the same flag as a failed one and raises
  // nothing, so callers have to ask writeError.
  EXPECT_NO_THROW(reader.headerChanged());
  EXPECT_TRUE(reader.writeError());
  EXPECT_EQ(readBytes(path), "HEADER..r001");
}

TEST(PagedFileWriteFailures, WriteBeyondTwoGigabytesStoresNothing) {
  PagedFile file;
  file.setMode(pmMemoryCreate);
  file.openStream();
  // Four bytes from 0x7FFFFFFE would end beyond 0x7FFFFFFF, the highest 32-bit signed value. The
  // write is refused as a whole, and the size of 0 shows that the stream did not grow.
  file.writeAt("abcd", 4, 0x7FFFFFFE);
  EXPECT_TRUE(file.writeError());
  EXPECT_EQ(file.stream()->size(), 0);
}

// --- memory modes ---

TEST(PagedFileMemory, GivenStreamIsUsedAsItIsAndOutlivesTheFile) {
  // The test owns the stream and PagedFile borrows it, so the stream must be declared outside the
  // block. Its bytes are compared after the PagedFile is destroyed.
  MemoryFile stream(std::vector<std::uint8_t>{'H', 'H', 'a', 'b', 'c', 'd'});
  {
    PagedFile file;
    file.assignStream(&stream);
    file.setMode(pmMemoryOpen);
    file.openStream();
    file.changeHeaderSize(2);
    file.changeRecordSize(2);
    EXPECT_EQ(file.mode(), pmMemoryOpen);
    EXPECT_FALSE(file.needsLocks());
    EXPECT_EQ(file.countRecords(), 2);
    // Page 3 starts at 2 + 2 * 2 = 6, the end of the stream, so this write extends it.
    file.writePage(3, "ef");
    EXPECT_EQ(file.countRecords(), 3);
    file.header()[0] = 'M';
    file.headerChanged();
  }
  std::string bytes(stream.bytes().begin(), stream.bytes().end());
  EXPECT_EQ(bytes, "MHabcdef");
}

TEST(PagedFileMemory, WithoutStreamAnEmptyOneIsCreated) {
  PagedFile file;
  file.setMode(pmMemoryOpen);
  file.openStream();
  // With no stream assigned, pmMemoryOpen turns into pmMemoryCreate for this open, and the close
  // below restores the requested mode.
  EXPECT_EQ(file.mode(), pmMemoryCreate);
  file.changeHeaderSize(4);
  file.changeRecordSize(3);
  EXPECT_EQ(file.countRecords(), 0);
  file.writePage(1, "abc");
  EXPECT_EQ(file.countRecords(), 1);
  file.closeStream();
  EXPECT_EQ(file.mode(), pmMemoryOpen);
}

}  // namespace
}  // namespace brelvane
