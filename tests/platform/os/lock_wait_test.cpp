// Lock waits: the shared reads that do not block, who holds a lock as the system can tell it,
// the retry loop that reports to the observer and stops when told, and the notice's words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os/child_process.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "platform/os/lock_wait.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::TempDir;
using testing::WriteFile;

// A classic record lock, as other dBase programs take them: it belongs to the process.
bool ProcessLock(int fd, off_t offset, off_t length) {
  // Clears the whole structure first, so fields not set below do not reach the kernel with stray
  // values.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  // F_SETLK returns at once instead of waiting, so a range that another process holds gives false
  // rather than a test that hangs.
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

TEST(LockWaitFile, SharedReadsDoNotBlockAndTheHolderIsNamedWhateverItsKindOfLock) {
  TempDir dir;
  const std::string path = dir.file("t.mdx");
  WriteFile(path, std::string(4096, 'x'));
  DiskFile reader(path, FileOpenMode::fmRead, false);
  for (const bool processLock : {false, true}) {
    // The lock has to be taken in another process, because record locks never conflict within the
    // process that owns them. The child takes bytes 1024 to 2047, says 'h' once it has them and
    // then stays in receive, so the lock is held during the checks below.
    ChildProcess holder([&](ChildChannel& channel) {
      if (processLock) {
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || !ProcessLock(fd, 1024, 1024)) ::_exit(4);
        channel.send('h');
        channel.receive();
      } else {
        DiskFile writer(path, FileOpenMode::fmReadWriteShared, false);
        if (writer.lock(1024, 1024) != LockResult::lrGranted) ::_exit(4);
        channel.send('h');
        channel.receive();
      }
    });
    ASSERT_EQ(holder.receive(), 'h');
    char buffer[16] = {};
    std::int64_t read = -1;
    // Bytes 1500 to 1515 lie wholly inside the held range.
    EXPECT_EQ(reader.tryReadAtShared(buffer, 16, 1500, read), LockResult::lrBusy);
    // A partial overlap is enough: 1000 to 1099 reaches the held range from byte 1024 on.
    EXPECT_EQ(reader.tryHoldShared(1000, 100), LockResult::lrBusy);
    // Outside the held range both go on.
    EXPECT_EQ(reader.tryReadAtShared(buffer, 16, 0, read), LockResult::lrGranted);
    EXPECT_EQ(read, 16);
    // Bytes 0 to 1023 end just before the held range; touching it is no conflict.
    EXPECT_EQ(reader.tryHoldShared(0, 1024), LockResult::lrGranted);
    reader.releaseShared();
    const int pid = reader.lockHolderProcess(1500, 1);
    // For an open-file lock F_GETLK gives -1 as the owner, so a positive number here requires
    // another way of finding the process.
    EXPECT_GT(pid, 0) << (processLock ? "process lock" : "open-file lock");
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(ProcessName(pid), ProcessName(::getpid()));  // the forked test program
    EXPECT_EQ(reader.lockHolderProcess(0, 1024), 0);
    // Lets the child leave receive and finish. Its lock ends with it, so after wait the read that
    // was busy above is granted.
    holder.send('g');
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(reader.tryReadAtShared(buffer, 16, 1500, read), LockResult::lrGranted);
  }
}

// Tells the waiter to go on until call number stopAt: with 3, calls one and two return true and
// the third returns false.
class CountingObserver : public LockWaitObserver {
 public:
  explicit CountingObserver(int stopAt) : stopAt_(stopAt) {}
  bool stillWaiting(const LockWait& wait) override {
    file = wait.fileName();
    return ++calls < stopAt_;
  }
  void waitEnded(const LockWait&) override { ++ended; }
  int calls = 0;
  int ended = 0;
  std::string file;

 private:
  int stopAt_;
};

TEST(LockWaiterTest, ReportsEveryRetryStopsWhenToldAndEndsOnce) {
  CountingObserver observer(3);
  ScopedLockWaitObserver observing(&observer);
  int described = 0;
  {
    // The waiter lives in an inner block so that its destructor has run before the count of ended
    // waits is checked. It is not given the observer, which it finds through the scoped
    // registration above.
    LockWaiter waiter(*Env::System(), "/data/brelvane.mdx", 1, [&] {
      ++described;
      return LockWaitHolder{};
    });
    EXPECT_TRUE(waiter.keepWaiting());
    EXPECT_TRUE(waiter.keepWaiting());
    EXPECT_FALSE(waiter.keepWaiting());
    // Stopped stays stopped, without asking again.
    EXPECT_FALSE(waiter.keepWaiting());
    // Four questions were put to the waiter, but the fourth was answered without the observer.
    EXPECT_EQ(observer.calls, 3);
    EXPECT_EQ(observer.ended, 0);
  }
  EXPECT_EQ(observer.ended, 1);
  EXPECT_EQ(observer.file, "/data/brelvane.mdx");
  // Nobody asked who holds the lock: it is not looked for.
  EXPECT_EQ(described, 0);
  // A wait that never had to wait tells nobody.
  { LockWaiter unused(*Env::System(), "x", 1, {}); }
  // The count is still the one left by the first wait.
  EXPECT_EQ(observer.ended, 1);
}

TEST(LockWaitTextTest, NamesTheFileTheWorkstationOrThatItCannotBeKnownAndSinceWhen) {
  const LocalDateTime started{2026, 12, 21, 10, 42, 5, 0, 1};
  // The holders go from best known to unknown: one with a lock time of its own, one with a process
  // but no time, and one with nothing. Without a lock time the text falls back on the start of the
  // wait, hence "depuis au moins".
  const struct {
    LockWaitHolder holder;
    std::string first;
  } cases[] = {
      {{"POSTE-7", LocalDateTime{2026, 12, 21, 9, 3, 58, 0, 1}, 0, ""},
       "Le fichier « brelvane.DBF » est verrouillé par le poste « POSTE-7 » depuis le "
       "21/12/2026 à 09:03:58."},
      {{"cabinet", std::nullopt, 4321, "brelvane-table"},
       "Le fichier « brelvane.DBF » est verrouillé par le poste « cabinet » (brelvane-table, "
       "programme n° 4321) depuis au moins le 21/12/2026 à 10:42:05."},
      {{},
       "Le fichier « brelvane.DBF » est verrouillé par un autre poste, dont le nom ne peut pas "
       "être connu (la table ne porte pas de marque de verrou) depuis au moins le 21/12/2026 à "
       "10:42:05."},
  };
  for (const auto& c : cases) {
    const LockWait wait("/data/brelvane.DBF", started, [&] { return c.holder; });
    const std::string text = LockWaitText(wait);
    // The first line varies with the holder; what follows the line break is the same advice in
    // each case.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "BRELVANE attend que ce poste libère la table. S'il est arrêté ou bloqué, "
              "redémarrez-le, ou cessez d'attendre : l'opération en cours sera abandonnée.");
  }
}

}  // namespace
}  // namespace brelvane
