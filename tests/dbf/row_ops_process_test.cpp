// Row operations of several processes on one shared table file: concurrent appenders, an
// appender beside another process's claimed number, and an editor against a locked row.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "dbf/dbf_file.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "row_test_support.h"
#include "support/spawn.h"

namespace brelvane {
namespace {

using namespace rowtest;

// A record is 48 bytes here: the deletion flag, then 1 + 6 + 40 bytes of fields.
DbfFieldDefs ProcessRowFields() {
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("QUI", 'C', 1);
  defs.add("NUMERO", 'N', 6);
  defs.add("TEXTE", 'C', 40);
  return defs;
}

// Each process opens the table through its own DbfFile, so the processes meet in the file and its
// locks and share no table object.
void OpenShared(DbfFile& table, const std::string& path) {
  table.assignFileName(path);
  table.setMode(pmSharedOpen);
  table.openTable();
}

using testing::Spawn;
using testing::Wait;

// One byte through a pipe, to hand over between processes.
void Signal(int fd) {
  char c = 'x';
  ASSERT_EQ(write(fd, &c, 1), 1);
}
// Blocks until a byte arrives. One byte releases one reader; end of file or a read error gives
// false.
bool Await(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1;
}

// Builds the whole 48-byte record: the blank flag of a live row, then 47 bytes of field text
// padded with spaces. Expected('A', 7) is " A000007process A, row 7" and spaces. Tests cut the
// flag off with substr(1) before they pass the text to Row.
std::string Expected(char who, int i) {
  char text[64];
  std::snprintf(text, sizeof text, "%c%06dprocess %c, row %d", who, i, who, i);
  std::string row(text);
  row.resize(47, ' ');
  return " " + row;
}

TEST(DbfProcesses, ConcurrentAppendersGetDistinctNumbersAndEveryRowIsWhole) {
  constexpr int kAppends = 300;
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, ProcessRowFields());

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto appender = [&](char who) {
    // `who` is copied because the parameter is gone once appender returns; the pipe and the path
    // outlive both processes' bodies and are taken by reference.
    return [&, who]() -> int {
      DbfFile table;
      OpenShared(table, path);
      // A result other than 0 reaches the parent through Wait. 3 means that the start byte never
      // came.
      if (!Await(go[0])) return 3;
      for (int i = 0; i < kAppends; ++i) {
        Bytes row = Row(table, Expected(who, i).substr(1));
        table.appendRecord(row);
      }
      return 0;
    };
  };
  pid_t a = Spawn(appender('A'));
  pid_t b = Spawn(appender('B'));
  // Both start together, once both have the table open.
  Signal(go[1]);
  // Each Await takes one byte, so two processes need two. A byte written early stays in the pipe
  // until it is read.
  Signal(go[1]);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  close(go[0]);
  close(go[1]);

  const Bytes file = ReadAll(path);
  // The count is taken from the raw file before the table is opened again, since an open may
  // itself correct the header.
  EXPECT_EQ(Le32(file, 4), static_cast<std::uint32_t>(2 * kAppends));
  DbfFile table;
  OpenShared(table, path);
  ASSERT_EQ(table.countRecords(), 2 * kAppends);
  std::set<std::string> expected;
  for (int i = 0; i < kAppends; ++i) {
    expected.insert(Expected('A', i));
    expected.insert(Expected('B', i));
  }
  std::set<std::string> seen;
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  for (std::int32_t recNo = 1; recNo <= 2 * kAppends; ++recNo) {
    // A short read would give fewer bytes than recordSize.
    ASSERT_EQ(table.readPage(recNo, row.data()), table.recordSize());
    std::string text(row.begin(), row.end());
    // A row mixed from two writers matches none of the expected texts, as letter and number appear
    // twice in each.
    EXPECT_TRUE(expected.count(text)) << "record " << recNo << ": " << text;
    seen.insert(text);
  }
  // No row was written over another: each of the 600 is there once.
  EXPECT_EQ(seen, expected);
}

TEST(DbfProcesses, AppendSkipsTheNumberAnotherProcessIsAppending) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, ProcessRowFields());
  DbfFile table;
  OpenShared(table, path);
  for (int i = 0; i < 3; ++i) {
    Bytes row = Row(table, Expected('P', i).substr(1));
    table.appendRecord(row);
  }

  // `held` tells the parent that the slot is locked; `done` tells the other process that it may
  // let go.
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t other = Spawn([&]() -> int {
    DbfFile mine;
    OpenShared(mine, path);
    // What an appender holds while it claims number count + 1.
    if (!mine.lockRecordSlot(mine.countRecords() + 1, false)) return 3;
    Signal(held[1]);
    // Returning would end the process and its lock with it, so it waits until the parent's append
    // is over.
    return Await(done[0]) ? 0 : 4;
  });
  ASSERT_TRUE(Await(held[0]));
  Bytes row = Row(table, Expected('P', 3).substr(1));
  // Three rows exist and number 4 is held elsewhere, so the append moves on to 5.
  EXPECT_EQ(table.appendRecord(row), 5);
  Signal(done[1]);
  EXPECT_EQ(Wait(other), 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
  Bytes got(row.size());
  ASSERT_EQ(table.readPage(5, got.data()), table.recordSize());
  EXPECT_EQ(got, row);
}

TEST(DbfProcesses, EditingARowLockedElsewhereFailsAtOnceWhileReadingWorks) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, ProcessRowFields());
  DbfFile table;
  OpenShared(table, path);
  for (int i = 0; i < 3; ++i) {
    Bytes row = Row(table, Expected('P', i).substr(1));
    table.appendRecord(row);
  }

  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t editor = Spawn([&]() -> int {
    DbfFile mine;
    OpenShared(mine, path);
    Bytes row(static_cast<std::size_t>(mine.recordSize()));
    // Takes the row's lock and fills `row` with the record as it stands.
    mine.lockRecordForEdit(2, row);
    Signal(locked[1]);
    if (!Await(release[0])) return 4;
    const std::string changed = Expected('E', 2);
    std::copy(changed.begin(), changed.end(), row.begin());
    mine.writeEditedRecord(2, row);
    return 0;
  });
  ASSERT_TRUE(Await(locked[0]));

  Bytes row(static_cast<std::size_t>(table.recordSize()));
  // The editor lets go only after the byte sent further down, so a lockRecordForEdit that waited
  // for the lock would hang here. It has to throw instead.
  try {
    table.lockRecordForEdit(2, row);
    ADD_FAILURE() << "the row was locked by another process";
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  ASSERT_EQ(table.readPage(2, row.data()), table.recordSize());
  // Rows were appended from i = 0, so record 2 holds number 1. The editor has changed nothing on
  // disk yet.
  EXPECT_EQ(std::string(row.begin(), row.end()), Expected('P', 1));

  Signal(release[1]);
  EXPECT_EQ(Wait(editor), 0);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
  // Written and unlocked by the editor.
  table.lockRecordForEdit(2, row);
  EXPECT_EQ(std::string(row.begin(), row.end()), Expected('E', 2));
  table.unlockRecord(2);
}

// Two processes append, edit and delete their own rows of one shared table at the same time,
// with the production index kept in step: no row is lost or written over, every edit and
// deletion is where its process left it, the header counts every row, and the tag agrees.
TEST(DbfProcesses, InterleavedAppendsEditsAndDeletesKeepEveryRowAndTheCount) {
  constexpr int kRounds = 150;
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  CreateTable(path, DbfVersion::xBaseIV, ProcessRowFields());
  {
    // The tag is built under exclusive access. The block closes the table before the two processes
    // open it shared.
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveOpen);
    table.openTable();
    table.attachIndex("TEXTE_IND", "TEXTE", true, TagOptions{});
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Each process ends by writing what its rows must hold: record number, then the row.
  auto worker = [&](char who) {
    return [&, who]() -> int {
      IndexedDbfFile table;
      OpenShared(table, path);
      if (!Await(go[0])) return 3;
      // Seeding with the letter makes each process's random draws repeatable; how the two
      // interleave still varies from run to run.
      std::mt19937 random(static_cast<unsigned>(who));
      std::map<std::int32_t, std::string> mine;
      for (int i = 0; i < kRounds; ++i) {
        Bytes row = Row(table, Expected(who, i).substr(1));
        const std::int32_t recNo = table.appendRecord(row);
        // A number already in `mine` would mean that this append was put over one of the process's
        // own rows.
        if (mine.count(recNo) != 0) return 4;
        mine[recNo] = Expected(who, i);
        // The row just added is in the map, so its size is at least 1 and the modulo is defined.
        auto it = std::next(mine.begin(), static_cast<long>(random() % mine.size()));
        // Deleted rows are left as they are. Of the live ones picked, about a third stay
        // untouched, a third are edited and a third deleted.
        if (it->second[0] == '*' || random() % 3 == 0) continue;
        Bytes edit(static_cast<std::size_t>(table.recordSize()));
        table.lockRecordForEdit(it->first, edit);
        // The locked row must be exactly what this process last left there; anything else was
        // written by the other one.
        if (std::string(edit.begin(), edit.end()) != it->second) return 5;
        if (random() % 2 == 0) {
          // Adding 1000 keeps edited texts apart from appended ones, which use 0 to 149, so a lost
          // edit shows as an old number.
          const std::string changed = Expected(who, 1000 + i);
          std::copy(changed.begin(), changed.end(), edit.begin());
        } else {
          edit[0] = '*';
          // The indexes hear of the deletion before the row is written.
          table.recordMarkedDeleted(it->first, edit);
        }
        table.writeEditedRecord(it->first, edit);
        it->second.assign(edit.begin(), edit.end());
      }
      // The map lives in the child's memory, so it goes to the parent through a file, two lines a
      // row.
      std::ofstream out(dir.file(std::string(1, who) + ".txt"));
      for (const auto& [recNo, text] : mine) out << recNo << '\n' << text << '\n';
      return 0;
    };
  };
  pid_t a = Spawn(worker('A'));
  pid_t b = Spawn(worker('B'));
  Signal(go[1]);
  Signal(go[1]);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  close(go[0]);
  close(go[1]);

  std::map<std::int32_t, std::string> expected;
  for (const char* who : {"A", "B"}) {
    std::ifstream in(dir.file(std::string(who) + ".txt"));
    std::string number, text;
    while (std::getline(in, number) && std::getline(in, text)) {
      // emplace refuses a number that is already there, which would mean that both processes claim
      // the same record.
      EXPECT_TRUE(expected.emplace(std::stoi(number), text).second) << "record " << number;
    }
  }
  ASSERT_EQ(expected.size(), 2u * kRounds);
  EXPECT_EQ(Le32(ReadAll(path), 4), 2u * kRounds);
  IndexedDbfFile table;
  OpenShared(table, path);
  ASSERT_EQ(table.countRecords(), 2 * kRounds);
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  for (const auto& [recNo, text] : expected) {
    ASSERT_EQ(table.readPage(recNo, row.data()), table.recordSize());
    EXPECT_EQ(std::string(row.begin(), row.end()), text) << "record " << recNo;
  }
  // An empty list means that the check found no disagreement between the tag and the rows.
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvane
