/*
 * Tests the File classes: DiskFile on real files, MemoryFile, and the wrappers that make writes
 * fail or run out of space. Sharing and lock rules between processes are tested with a forked
 * ChildProcess, and one-byte messages over its pipes fix the order of the steps. Other tests open
 * the same file twice in one process, where each open must count as a separate holder. Failed
 * reads, writes and locks show in the returned count or result, while a failed open throws
 * FileOpenError.
 */
#include "platform/os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/failing_file.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;

// Replaces any earlier content. The stream closes on return, so the bytes are in the file before
// the next open.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads through an ordinary stream and not through File, so the content is checked independently
// of the class under test. The stream-buffer iterators keep white space and zero bytes.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works for any File. The string is sized first and filled with zeros, so bytes that a short read
// did not deliver would show up as zeros.
std::string readAll(File& file) {
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  file.readAt(bytes.data(), file.size(), 0);
  return bytes;
}

// --- sharing rules, one open in another process and one here ---

struct SharingCase {
  // Also becomes the last part of the test name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  FileOpenMode held;       // by the child process
  FileOpenMode requested;  // by the test
  bool allowed;
};

class SharingRules : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingRules, SecondOpenFromAnotherProcess) {
  const SharingCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "abcdef");
  // The child is forked before this process opens the file, so it makes an open of its own and
  // does not inherit one.
  ChildProcess holder([&](ChildChannel& channel) {
    DiskFile file(path, c.held, false);
    channel.send('o');
    // Keeps the file open until the test sends a byte. The DiskFile is closed when the body
    // returns.
    channel.receive();
  });
  // The second open must not be tried before the child reports its own, or it would meet no
  // holder. If the child fails, its pipe closes, receive gives 0 and the test stops here.
  ASSERT_EQ(holder.receive(), 'o');
  if (c.allowed) {
    DiskFile file(path, c.requested, false);
    char buffer[6];
    EXPECT_EQ(file.readAt(buffer, 6, 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
  } else {
    try {
      DiskFile file(path, c.requested, false);
      ADD_FAILURE() << "open allowed";
    } catch (const FileOpenError& e) {
      // A refusal by another holder must be marked as such, because the message text is the same
      // as for a missing file.
      EXPECT_TRUE(e.sharingConflict());
      EXPECT_STREQ(e.what(), ("Impossible d'ouvrir le fichier " + path).c_str());
    }
  }
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
  // Once the holder is gone every open is allowed.
  DiskFile after(path, c.requested, false);
}

// Each case gives the mode held by the child first and the requested mode second. Two writers get
// along only when both are shared, and a plain reader conflicts with neither kind, whichever of
// the two comes first.
INSTANTIATE_TEST_SUITE_P(
    Modes, SharingRules,
    ::testing::Values(SharingCase{"ExclusiveBesideWriter", FileOpenMode::fmReadWriteShared,
                                  FileOpenMode::fmReadWriteExclusive, false},
                      SharingCase{"ExclusiveBesideExclusive", FileOpenMode::fmReadWriteExclusive,
                                  FileOpenMode::fmReadWriteExclusive, false},
                      SharingCase{"SharedBesideExclusive", FileOpenMode::fmReadWriteExclusive,
                                  FileOpenMode::fmReadWriteShared, false},
                      SharingCase{"SharedBesideShared", FileOpenMode::fmReadWriteShared,
                                  FileOpenMode::fmReadWriteShared, true},
                      SharingCase{"ReaderBesideExclusive", FileOpenMode::fmReadWriteExclusive,
                                  FileOpenMode::fmRead, true},
                      SharingCase{"ReaderBesideShared", FileOpenMode::fmReadWriteShared,
                                  FileOpenMode::fmRead, true},
                      SharingCase{"ExclusiveBesideReader", FileOpenMode::fmRead,
                                  FileOpenMode::fmReadWriteExclusive, true},
                      SharingCase{"SharedBesideReader", FileOpenMode::fmRead,
                                  FileOpenMode::fmReadWriteShared, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return info.param.name; });

TEST(DiskFile, TwoOpensInOneProcessFollowTheSharingRulesToo) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "x");
  DiskFile shared(path, FileOpenMode::fmReadWriteShared, false);
  // Classic fcntl locks belong to the process and would not stop a second open in the same one, so
  // the rule has to hold for each open.
  EXPECT_THROW(DiskFile(path, FileOpenMode::fmReadWriteExclusive, false), FileOpenError);
  DiskFile reader(path, FileOpenMode::fmRead, false);
}

TEST(DiskFile, MissingFileIsNotASharingConflict) {
  TempDir dir;
  std::string path = dir.file("missing.dbf");
  try {
    DiskFile file(path, FileOpenMode::fmRead, false);
    ADD_FAILURE() << "opened a missing file";
  } catch (const FileOpenError& e) {
    EXPECT_FALSE(e.sharingConflict());
    EXPECT_EQ(e.osError(), ENOENT);
    EXPECT_STREQ(e.what(), ("Impossible d'ouvrir le fichier " + path).c_str());
  }
  // A folder cannot be opened as a file, even for reading.
  EXPECT_THROW(DiskFile(dir.path(), FileOpenMode::fmRead, false), FileOpenError);
}

TEST(DiskFile, CreateKeepsAnExistingFileAndMakesAMissingOne) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  {
    // The inner block closes this open before the exclusive one below, which would otherwise be
    // refused.
    DiskFile created(path, FileOpenMode::fmReadWriteShared, true);
    EXPECT_EQ(created.size(), 0);
    // Writing past the end of an empty file fills the gap: three zeros and five letters make 8
    // bytes.
    EXPECT_EQ(created.writeAt("hello", 5, 3), 5);
  }
  EXPECT_EQ(readBytes(path), std::string("\0\0\0hello", 8));
  DiskFile again(path, FileOpenMode::fmReadWriteExclusive, true);
  EXPECT_EQ(again.size(), 8);
  EXPECT_TRUE(again.resize(4));
  EXPECT_EQ(readAll(again), std::string("\0\0\0h", 4));
  char buffer[4] = {'.', '.', '.', '.'};
  // Only bytes 2 and 3 exist after the resize to 4, so the read returns 2. At the end itself it
  // returns 0.
  EXPECT_EQ(again.readAt(buffer, 4, 2), 2);
  EXPECT_EQ(again.readAt(buffer, 4, 4), 0);
}

TEST(DiskFile, ReaderCannotWrite) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "abc");
  DiskFile reader(path, FileOpenMode::fmRead, false);
  EXPECT_FALSE(reader.writable());
  // Writing through a read-only open stores nothing and reports 0, without throwing.
  EXPECT_EQ(reader.writeAt("z", 1, 0), 0);
  EXPECT_FALSE(reader.resize(0));
  EXPECT_EQ(readBytes(path), "abc");
}

// --- byte-range locks ---

// What F_OFD_GETLK sees from a fresh open of the file: the type of the lock that would block an
// exclusive lock of the byte, F_UNLCK when none would.
short lockSeenAt(const std::string& path, std::int64_t offset) {
  // A separate open is needed, since a lock does not conflict with requests made through the open
  // that holds it.
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock fl;
  // The F_OFD commands require l_pid to be 0, which the zero fill takes care of.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  // The kernel overwrites l_type in place: it describes the blocking lock, or becomes F_UNLCK when
  // the byte is free.
  int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  return rc == 0 ? fl.l_type : -1;
}

TEST(DiskFile, LockHeldByAnotherProcessIsBusyUntilReleasedAndNeverBlocksReads) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "0123456789");
  // This is 4026531835, far past the end of the ten-byte file and above the signed 32-bit range. A
  // lock may cover bytes that do not exist.
  constexpr std::int64_t kFar = 0xEFFFFFFELL - 3;
  ChildProcess holder([&](ChildChannel& channel) {
    DiskFile file(path, FileOpenMode::fmReadWriteShared, false);
    // Returning without a message closes the pipe, so the test's receive gives 0 and its ASSERT
    // fails instead of waiting forever.
    if (file.lock(kFar, 1) != LockResult::lrGranted) return;
    if (file.lock(2, 3) != LockResult::lrGranted) return;
    channel.send('l');
    channel.receive();
    file.unlock(kFar, 1);
    file.unlock(2, 3);
    channel.send('u');
    // The file stays open after the unlocks, so the locks granted to the test next are due to
    // unlock and not to the file being closed.
    channel.receive();
  });
  ASSERT_EQ(holder.receive(), 'l');
  DiskFile file(path, FileOpenMode::fmReadWriteShared, false);
  EXPECT_EQ(file.lock(kFar, 1), LockResult::lrBusy);
  EXPECT_EQ(file.lock(kFar - 1, 3), LockResult::lrBusy);  // overlaps the held byte
  // The byte right after the held one is free, so ranges that merely touch do not conflict.
  EXPECT_EQ(file.lock(kFar + 1, 1), LockResult::lrGranted);
  // The child holds bytes 2 to 4, and this asks for the last of them.
  EXPECT_EQ(file.lock(4, 1), LockResult::lrBusy);
  char buffer[10];
  EXPECT_EQ(file.readAt(buffer, 10, 0), 10);  // a plain read ignores every lock
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  holder.send('r');
  ASSERT_EQ(holder.receive(), 'u');
  EXPECT_EQ(file.lock(kFar, 1), LockResult::lrGranted);
  EXPECT_EQ(file.lock(2, 3), LockResult::lrGranted);
  // The probe opens and closes the same file. Classic fcntl locks would be dropped by that close,
  // but these belong to the open that took them and stay.
  EXPECT_EQ(lockSeenAt(path, kFar), F_WRLCK);
  EXPECT_TRUE(file.unlock(kFar, 1));
  EXPECT_EQ(lockSeenAt(path, kFar), F_UNLCK);
  holder.send('q');
  EXPECT_EQ(holder.wait(), 0);
}

TEST(DiskFile, ReaderLocksKeepWritersOut) {
  TempDir dir;
  std::string path = dir.file("t.dbf");
  writeBytes(path, "0123456789");
  DiskFile reader(path, FileOpenMode::fmRead, false);
  // fcntl gives no write lock on a descriptor opened only for reading, yet the lock taken here
  // must still refuse a writer's.
  ASSERT_EQ(reader.lock(100, 1), LockResult::lrGranted);
  DiskFile writer(path, FileOpenMode::fmReadWriteShared, false);
  EXPECT_EQ(writer.lock(100, 1), LockResult::lrBusy);
  EXPECT_EQ(reader.lock(-1, 1), LockResult::lrFailed);
  // To fcntl a length of 0 means everything up to the end of the file and beyond, so an empty
  // range is refused. The result is lrFailed and not lrBusy, as trying again would not help.
  EXPECT_EQ(reader.lock(0, 0), LockResult::lrFailed);
}

TEST(DiskFile, SharedReadWaitsForAnotherProcessToFinishItsLockedRewrite) {
  TempDir dir;
  std::string path = dir.file("t.mdx");
  writeBytes(path, "oooooooooo");
  ChildProcess writer([&](ChildChannel& channel) {
    DiskFile file(path, FileOpenMode::fmReadWriteShared, false);
    if (file.lock(2, 6) != LockResult::lrGranted) return;
    // Bytes 2 to 4 are new and 5 to 7 still old, so a read that did not wait would see
    // "ooNNNooooo".
    file.writeAt("NNN", 3, 2);  // half of the block rewritten
    channel.send('l');
    channel.receive();
    file.writeAt("NNN", 3, 5);
    file.unlock(2, 6);
    channel.receive();
  });
  ASSERT_EQ(writer.receive(), 'l');
  ChildProcess reader([&](ChildChannel& channel) {
    DiskFile file(path, FileOpenMode::fmReadWriteShared, false);
    char buffer[10];
    std::int64_t n = file.readAtShared(buffer, 10, 0);
    // The verdict travels as a byte, because a failed expectation in a forked child is not seen by
    // the test's process.
    channel.send(n == 10 && std::string(buffer, 10) == "ooNNNNNNoo" ? 'y' : 'n');
  });
  // No answer within 200 ms shows that the reader is held up by the lock, which the writer keeps
  // until it receives 'w'.
  EXPECT_FALSE(reader.readyWithin(200));  // still waiting for the writer
  writer.send('w');
  EXPECT_EQ(reader.receive(), 'y');
  EXPECT_EQ(reader.wait(), 0);
  writer.send('q');
  EXPECT_EQ(writer.wait(), 0);
}

TEST(DiskFile, SharedReadOfItsOwnLockedBytesDoesNotWaitNorLoseTheLock) {
  TempDir dir;
  std::string path = dir.file("t.mdx");
  writeBytes(path, "0123456789");
  DiskFile file(path, FileOpenMode::fmReadWriteShared, false);
  // Covers bytes 2 to 5, so the shared read below runs over locked and free bytes alike.
  ASSERT_EQ(file.lock(2, 4), LockResult::lrGranted);
  char buffer[10];
  EXPECT_EQ(file.readAtShared(buffer, 10, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Still held exclusively: another open can neither lock nor read-lock those bytes.
  EXPECT_EQ(lockSeenAt(path, 3), F_WRLCK);
  // Byte 1 was read but not locked beforehand, and nothing may stay locked on it after the read.
  EXPECT_EQ(lockSeenAt(path, 1), F_UNLCK);
}

// A hold keeps every other open's exclusive lock out of the range until it is released, and
// leaves this file's own exclusive locks as they are.
TEST(DiskFile, SharedHoldKeepsWritersOutUntilReleased) {
  TempDir dir;
  std::string path = dir.file("t.mdx");
  writeBytes(path, "0123456789");
  DiskFile reader(path, FileOpenMode::fmReadWriteShared, false);
  DiskFile writer(path, FileOpenMode::fmReadWriteShared, false);
  ASSERT_EQ(reader.lock(8, 2), LockResult::lrGranted);
  // The hold spans bytes 8 and 9, which this open already locks exclusively. fcntl replaces a lock
  // when the same open locks the range again, so a plain read lock over all ten bytes would weaken
  // those two.
  ASSERT_TRUE(reader.holdShared(0, 10));
  EXPECT_EQ(writer.lock(0, 4), LockResult::lrBusy);
  EXPECT_EQ(lockSeenAt(path, 2), F_RDLCK);
  EXPECT_EQ(lockSeenAt(path, 9), F_WRLCK);
  // Takes no range: bytes 0 to 7 become free, while 8 and 9 keep their exclusive lock.
  reader.releaseShared();
  EXPECT_EQ(lockSeenAt(path, 2), F_UNLCK);
  EXPECT_EQ(lockSeenAt(path, 9), F_WRLCK);
  EXPECT_EQ(writer.lock(0, 4), LockResult::lrGranted);
}

// --- the lock bookkeeping ---

struct RangesCase {
  const char* name;
  // Pairs are offset and length, not offset and end.
  std::vector<std::pair<std::int64_t, std::int64_t>> added;
  std::vector<std::pair<std::int64_t, std::int64_t>> removed;
  std::pair<std::int64_t, std::int64_t> asked;
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
};

class LockedRangesGaps : public ::testing::TestWithParam<RangesCase> {};

// All additions are made before the removals. The gaps are the parts of the asked range that no
// remaining entry covers, in rising order.
TEST_P(LockedRangesGaps, GapsOfTheAskedRange) {
  const RangesCase& c = GetParam();
  LockedRanges ranges;
  for (auto [offset, length] : c.added) ranges.add(offset, length);
  for (auto [offset, length] : c.removed) ranges.remove(offset, length);
  EXPECT_EQ(ranges.gaps(c.asked.first, c.asked.second), c.gaps);
}

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// In AdjacentMerge the entries cover bytes 10 to 13 and bytes 9 to 14 are asked, which leaves 9
// and 14, one byte each. In HoleFromRemove, taking 13 and 14 out of 10 to 19 leaves exactly that
// hole as the gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockedRangesGaps,
    ::testing::Values(
        RangesCase{"Empty", {}, {}, {10, 5}, Ranges{{10, 5}}},
        RangesCase{"Covered", {{0, 100}}, {}, {10, 5}, Ranges{}},
        RangesCase{"Middle", {{12, 2}}, {}, {10, 6}, Ranges{{10, 2}, {14, 2}}},
        RangesCase{"AdjacentMerge", {{10, 2}, {12, 2}}, {}, {9, 6}, Ranges{{9, 1}, {14, 1}}},
        RangesCase{"HoleFromRemove", {{10, 10}}, {{13, 2}}, {10, 10}, Ranges{{13, 2}}},
        RangesCase{"RemoveAll", {{10, 2}, {20, 2}}, {{0, 100}}, {10, 12}, Ranges{{10, 12}}},
        RangesCase{"Outside", {{0, 5}, {30, 5}}, {}, {10, 5}, Ranges{{10, 5}}}),
    [](const ::testing::TestParamInfo<RangesCase>& info) { return info.param.name; });

// --- memory file ---

TEST(MemoryFile, GrowsWithZerosAndReadsShortAtTheEnd) {
  MemoryFile file;
  EXPECT_EQ(file.writeAt("ab", 2, 3), 2);
  EXPECT_EQ(file.size(), 5);
  EXPECT_EQ(readAll(file), std::string("\0\0\0ab", 5));
  char buffer[4] = {'.', '.', '.', '.'};
  // Only two bytes remain from offset 3, and the rest of the buffer keeps its dots.
  EXPECT_EQ(file.readAt(buffer, 4, 3), 2);
  EXPECT_EQ(std::string(buffer, 4), "ab..");
  EXPECT_EQ(file.readAt(buffer, 4, 5), 0);
  // A negative offset reads nothing, just as an offset at the end does.
  EXPECT_EQ(file.readAt(buffer, 4, -1), 0);
  EXPECT_TRUE(file.resize(1));
  EXPECT_EQ(file.bytes(), std::vector<std::uint8_t>{0});
  EXPECT_FALSE(file.resize(-1));
  EXPECT_EQ(file.lock(0, 1), LockResult::lrGranted);
}

// --- failing files ---

struct FaultCase {
  const char* name;
  WriteFault fault;
  bool sticky;
  std::vector<std::int64_t> stored;  // bytes stored by writes 1..4 of "abcd"
};

class FailingWrites : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailingWrites, NthWriteFails) {
  const FaultCase& c = GetParam();
  // The fault strikes the second write. When sticky is set it goes on to strike the later ones
  // too.
  FailingWriteFile file(std::make_unique<MemoryFile>(), 2, c.fault, c.sticky);
  std::vector<std::int64_t> stored;
  // The offsets are 0, 4, 8 and 12 whatever was stored before, so a failed write leaves a gap and
  // does not move the next one.
  for (int i = 0; i < 4; ++i) stored.push_back(file.writeAt("abcd", 4, 4 * i));
  EXPECT_EQ(stored, c.stored);
  // Failed writes are counted as well.
  EXPECT_EQ(file.writes(), 4);
  std::string expected;
  for (std::int64_t n : c.stored) expected += std::string("abcd").substr(0, n);
  // What was stored, at the offsets of the writes that stored it.
  std::string all = readAll(file);
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    // substr throws when it starts past the end, and the file may be short: in StickyNothing it
    // ends after 4 bytes, so the later offsets are skipped.
    if (4 * i < static_cast<int>(all.size())) seen += all.substr(4 * i, c.stored[i]);
  }
  EXPECT_EQ(seen, expected);
}

// A short write stores 2 of the 4 bytes. Without sticky, the third and fourth writes succeed in
// full again.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingWrites,
    ::testing::Values(FaultCase{"NothingStored", WriteFault::wfNothingStored, false, {4, 0, 4, 4}},
                      FaultCase{"ShortWrite", WriteFault::wfShortWrite, false, {4, 2, 4, 4}},
                      FaultCase{"StickyNothing", WriteFault::wfNothingStored, true, {4, 0, 0, 0}},
                      FaultCase{"StickyShort", WriteFault::wfShortWrite, true, {4, 2, 2, 2}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(FailingWriteFile, ResizeFailsOnlyWhenCounted) {
  // The last argument makes a resize count as a write, so here the resize is itself the first
  // write and fails.
  FailingWriteFile counted(std::make_unique<MemoryFile>(), 1, WriteFault::wfNothingStored, false,
                           true);
  EXPECT_FALSE(counted.resize(10));
  EXPECT_EQ(counted.size(), 0);
  FailingWriteFile uncounted(std::make_unique<MemoryFile>(), 1, WriteFault::wfNothingStored);
  EXPECT_TRUE(uncounted.resize(10));
  // The resize above did not use up the count, so this is still the first write and fails.
  EXPECT_EQ(uncounted.writeAt("a", 1, 0), 0);
}

TEST(FullDiskFile, StoresWhatFitsAndRewritesAllocatedBytes) {
  FullDiskFile file(std::make_unique<MemoryFile>(), 6);
  EXPECT_EQ(file.writeAt("abcd", 4, 0), 4);
  // With a capacity of 6, only offsets 4 and 5 are left, so "ef" is stored and "gh" is not.
  EXPECT_EQ(file.writeAt("efgh", 4, 4), 2);  // short write at the capacity
  EXPECT_EQ(file.writeAt("ijkl", 4, 6), 0);  // nothing left
  EXPECT_EQ(file.writeAt("XY", 2, 1), 2);    // rewriting needs no space
  EXPECT_EQ(readAll(file), "aXYdef");
  // Growing beyond the capacity is refused, while shrinking still works on a full file.
  EXPECT_FALSE(file.resize(7));
  EXPECT_TRUE(file.resize(3));
  EXPECT_EQ(readAll(file), "aXY");
}

}  // namespace
}  // namespace brelvane
