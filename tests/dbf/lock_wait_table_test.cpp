// A writer of a table that waits for another process's lock: the lock stamp of a table with a
// "_DBASELOCK" field names the workstation and since when, and a wait the observer stops
// fails as on a locked record with nothing written.
#include <gtest/gtest.h>

#include <string>

#include "dbf/dbf_file.h"
#include "platform/os/child_process.h"
#include "platform/os/env.h"
#include "platform/os/lock_wait.h"
#include "row_test_support.h"

namespace brelvane {
namespace {

using namespace rowtest;
using testing::ChildChannel;
using testing::ChildProcess;

// Stops every wait once it has lasted a little, noting who was said to hold the lock.
class StoppingObserver : public LockWaitObserver {
 public:
  bool stillWaiting(const LockWait& wait) override {
    if (wait.waitedMilliseconds() < 100) return true;
    holder = wait.holder();
    ++stops;
    return false;
  }
  LockWaitHolder holder;
  int stops = 0;
};

TEST(LockWaitTable, TheAppendersLockStampNamesItAndAStoppedWaitWritesNothing) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 10);
  defs.add("_DBASELOCK", 'C', 24);
  CreateTable(path, DbfVersion::xBaseIV, defs);
  DbfFile table;
  table.assignFileName(path);
  table.setMode(pmSharedOpen);
  table.openTable();
  // Another workstation in the middle of a run of appends: its row is written and stamped,
  // the count not yet, and the table's append lock held.
  ChildProcess other([&](ChildChannel& channel) {
    DbfFile writer;
    writer.assignFileName(path);
    writer.setMode(pmSharedOpen);
    writer.openTable();
    writer.beginAppendBatch();
    Bytes row = Row(writer, "AUTRE");
    writer.appendRecord(row);
    channel.send('h');
    channel.receive();
    writer.endAppendBatch();
    writer.closeTable();
  });
  ASSERT_EQ(other.receive(), 'h');
  const Bytes before = ReadAll(path);
  StoppingObserver observer;
  {
    ScopedLockWaitObserver observing(&observer);
    Bytes row = Row(table, "MOI");
    try {
      table.appendRecord(row);
      ADD_FAILURE() << "the append did not wait";
    } catch (const LockWaitStoppedError& e) {
      EXPECT_STREQ(e.what(), "Record locked.");
    }
  }
  EXPECT_EQ(observer.stops, 1);
  EXPECT_EQ(observer.holder.host, Env::System()->hostName().substr(0, 16));
  ASSERT_TRUE(observer.holder.since.has_value());
  const LocalDateTime now = Env::System()->localNow();
  EXPECT_EQ(observer.holder.since->year, now.year);
  EXPECT_EQ(observer.holder.since->month, now.month);
  EXPECT_EQ(observer.holder.since->day, now.day);
  EXPECT_EQ(ReadAll(path), before);
  other.send('g');
  EXPECT_EQ(other.wait(), 0);
  table.closeTable();
}

}  // namespace
}  // namespace brelvane
