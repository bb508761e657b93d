// Several processes changing one shared exam table through its row operations at the same
// time (appends, name edits, deletion marks), with another process walking a cursor over the
// name tag meanwhile. Afterwards the index must agree with the rows: the table check finds
// nothing, every tag walks the live rows in the French order, and the trees themselves are
// sound (parent keys the largest key below, leaves at one depth, no block reached twice).
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <random>

#include "dbf/codec/collation.h"
#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

// A handful of surnames, so that equal keys run over several leaves, some with accents whose
// place T11 decides.
std::string RandomName(std::mt19937& rng, int process, int step) {
  static const char* const kNames[] = {"DUPONT", "Dupont", "dupont", "Éric",   "ERIC",
                                       "MARTIN", "Zoé",    "ANDRÉ",  "andre",  "Bernard",
                                       "Ève",    "DURAND", "Émile",  "LEFÈVRE"};
  std::string name = kNames[rng() % std::size(kNames)];
  // Half the names are one of the few above, the other half unique.
  if (rng() % 2 == 0) name += " " + std::to_string(process) + "-" + std::to_string(step);
  return name;
}

void SetName(DbfFile& table, Bytes& row, const std::string& name) {
  table.setFieldText(*table.findFieldDef("NOM"), row, name);
}

// One writer: appends, renames and deletion marks in random order; a row another process
// holds is simply passed over.
int Writer(const std::string& path, int process, int steps) {
  IndexedDbfFile table;
  Open(table, path, pmSharedOpen);
  if (table.productionIndex() == nullptr) return 3;
  AttachExamTags(table);
  std::mt19937 rng(1234u + static_cast<unsigned>(process));
  for (int step = 0; step < steps; ++step) {
    const std::int32_t count = table.countRecords();
    const unsigned kind = count < 5 ? 0 : rng() % 5;
    if (kind <= 1) {
      Bytes row = Row(table, "");
      SetName(table, row, RandomName(rng, process, step));
      table.appendRecord(row);
      continue;
    }
    const std::int32_t recNo = 1 + static_cast<std::int32_t>(rng() % count);
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    try {
      table.lockRecordForEdit(recNo, row);
    } catch (const DbfError& e) {
      if (std::string(e.what()) == kRecordLocked) continue;
      throw;
    }
    if (kind <= 3 || row[0] == '*') {
      SetName(table, row, RandomName(rng, process, step));
    } else {
      row[0] = '*';
      table.recordMarkedDeleted(recNo, row);
    }
    table.writeEditedRecord(recNo, row);
  }
  return 0;
}

// An importer: batches of appends, each batch under one hold of the locks, its keys kept in
// memory and written at the batch's end, with edits of its own rows between the batches.
int BatchAppender(const std::string& path, int process, int batches, int rowsPerBatch) {
  IndexedDbfFile table;
  Open(table, path, pmSharedOpen);
  if (table.productionIndex() == nullptr) return 3;
  AttachExamTags(table);
  std::mt19937 rng(4321u + static_cast<unsigned>(process));
  for (int b = 0; b < batches; ++b) {
    table.beginAppendBatch();
    std::int32_t last = 0;
    for (int i = 0; i < rowsPerBatch; ++i) {
      Bytes row = Row(table, "");
      SetName(table, row, RandomName(rng, process, b * rowsPerBatch + i));
      last = table.appendRecord(row);
    }
    table.endAppendBatch();
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.lockRecordForEdit(last, row);
    SetName(table, row, RandomName(rng, process, -b));
    table.writeEditedRecord(last, row);
  }
  return 0;
}

// A reader walking the name tag to and fro while the writers work: every walk must end, and
// every row it meets must be one of the table's, or one an appender is adding (its keys go in
// before its row).
int Walker(const std::string& path, int walks, int appenders) {
  IndexedDbfFile table;
  Open(table, path, pmSharedOpen);
  if (table.productionIndex() == nullptr) return 3;
  IndexCursor cursor(ProductionFile(table));
  if (!cursor.selectTag("NOM_IND")) return 4;
  for (int w = 0; w < walks; ++w) {
    const bool forward = w % 2 == 0;
    if (forward) {
      cursor.moveBeforeFirst();
    } else {
      cursor.moveAfterLast();
    }
    int steps = 0;
    while (forward ? cursor.moveNext() : cursor.movePrior()) {
      const std::int32_t recNo = cursor.recordNumber();
      if (recNo < 1 || recNo > table.countRecords() + appenders) return 5;
      if (++steps > 100000) return 6;  // going round in circles
    }
  }
  return 0;
}

// The live rows' names in T11 order, and the record numbers they belong to.
struct Rows {
  std::vector<std::string> keys;      // in tag order
  std::vector<std::int32_t> records;  // sorted
};

Rows ExpectedRows(DbfFile& table) {
  std::vector<std::string> keys;
  Rows rows;
  for (std::int32_t r = 1; r <= table.countRecords(); ++r) {
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.readPage(r, row.data());
    keys.emplace_back(row.begin() + 1, row.begin() + 101);
    rows.records.push_back(r);
  }
  const Collation& t11 = CollationForIndex(0x0E);
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return CompareKeyText(t11, a.data(), 100, b.data(), 100) < 2;
  });
  rows.keys = keys;
  return rows;
}

// Checks both tags against the rows and their trees' blocks, and walks them.
void ExpectIndexMatchesRows(const std::string& path) {
  IndexedDbfFile table;
  Open(table, path, pmSharedOpen);
  ASSERT_NE(table.productionIndex(), nullptr);
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
  const Rows expected = ExpectedRows(table);
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) {
    SCOPED_TRACE(tag);
    const std::vector<std::int32_t> walked = Walk(table, tag);
    std::vector<std::string> keys;
    for (std::int32_t r : walked) {
      Bytes row(static_cast<std::size_t>(table.recordSize()));
      table.readPage(r, row.data());
      keys.emplace_back(row.begin() + 1, row.begin() + 101);
    }
    EXPECT_EQ(keys, expected.keys);
    std::vector<std::int32_t> sorted = walked;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected.records);
  }
  table.closeTable();
}

class SharedIndexStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("brelvane.DBF");
    CreateExamTable(path_);
    IndexedDbfFile table;
    Open(table, path_, pmSharedOpen);
    AttachExamTags(table);
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(SharedIndexStressTest, WritersAppendingEditingAndDeletingKeepBothTagsSound) {
  constexpr int kWriters = 4;
  constexpr int kSteps = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kWriters; ++p) {
    children.push_back(Spawn([&, p] { return Writer(path_, p, kSteps); }));
  }
  children.push_back(Spawn([&] { return Walker(path_, 30, kWriters); }));
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  ExpectIndexMatchesRows(path_);
}

// Importers writing their keys a batch at a time beside writers changing rows one by one and a
// walker: nobody sees a tree half written, and the trees end sound.
TEST_F(SharedIndexStressTest, BatchAppendersBesideRowWritersKeepBothTagsSound) {
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(Spawn([&, p] { return BatchAppender(path_, 10 + p, 8, 40); }));
  }
  for (int p = 0; p < 2; ++p) {
    children.push_back(Spawn([&, p] { return Writer(path_, p, 150); }));
  }
  children.push_back(Spawn([&] { return Walker(path_, 30, 4); }));
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  ExpectIndexMatchesRows(path_);
}

// A batch keeps the locks of the rows it appends until its end; a row locked for an edit in the
// meantime keeps the edit's lock after it, and the others are free again.
TEST_F(SharedIndexStressTest, ARowLockedForEditDuringABatchStaysLockedAfterIt) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  AttachExamTags(table);
  table.beginAppendBatch();
  Bytes first = Row(table, "MARTIN");
  Bytes second = Row(table, "DURAND");
  const std::int32_t edited = table.appendRecord(first);
  const std::int32_t other = table.appendRecord(second);
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(edited, row);
  table.endAppendBatch();
  const pid_t child = Spawn([&] {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    Bytes buffer(static_cast<std::size_t>(mine.recordSize()));
    try {
      mine.lockRecordForEdit(edited, buffer);
      return 1;
    } catch (const DbfError& e) {
      if (std::string(e.what()) != kRecordLocked) return 2;
    }
    mine.lockRecordForEdit(other, buffer);
    SetName(mine, buffer, "BERNARD");
    mine.writeEditedRecord(other, buffer);
    return 0;
  });
  EXPECT_EQ(Wait(child), 0);
  SetName(table, row, "LEFEVRE");
  table.writeEditedRecord(edited, row);
  table.closeTable();
  ExpectIndexMatchesRows(path_);
}

// A tag added while the table is open shared takes its blocks where the file ends now, not
// where it ended when this process last looked: another process may have grown the trees
// in between.
TEST_F(SharedIndexStressTest, ATagAddedWhileOpenTakesBlocksAfterAnotherProcesssGrowth) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  AttachExamTags(table);
  Append(table, "MARTIN");
  const pid_t other = Spawn([&] {
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    AttachExamTags(mine);
    // Enough rows to split both trees into several leaves and a root.
    for (int i = 0; i < 30; ++i) Append(mine, "N" + std::to_string(100 + i));
    return 0;
  });
  ASSERT_EQ(Wait(other), 0);
  // Nobody else holds the table now: the new tag is made under exclusive access.
  table.attachIndex("SEXE_IX", "SEXE", false, ExpressionOption());
  EXPECT_EQ(table.indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND", "SEXE_IX"}));
  for (int i = 0; i < 10; ++i) Append(table, "M" + std::to_string(100 + i));
  table.closeTable();
  ExpectIndexMatchesRows(path_);
}

}  // namespace
}  // namespace brelvane

namespace brelvane {
namespace {

using namespace tabletest;

// A split that stops on a damaged header must not keep the blocks it had locked: the other
// workstations would wait for them for as long as this program runs.
TEST_F(SharedIndexStressTest, ASplitStoppedByDamageLeavesNoBlockLocked) {
  IndexedDbfFile table;
  Open(table, path_, pmSharedOpen);
  AttachExamTags(table);
  // Ten keys make a root over two leaves of five; four more fill the right one.
  for (int i = 0; i < 14; ++i) Append(table, "N" + std::to_string(100 + i));
  {
    // The next free page now points into the file header.
    const std::string mdx = dir_.file("brelvane.mdx");
    Bytes bytes = ReadAll(mdx);
    bytes[32] = 2;
    bytes[33] = bytes[34] = bytes[35] = 0;
    WriteAll(mdx, bytes);
  }
  const std::string damaged = "Index file \"" + dir_.file("brelvane.mdx") + "\" is damaged.";
  std::string error;
  try {
    Append(table, "Z");  // sorts last: the full leaf splits under the root
  } catch (const DbfError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, damaged);
  const pid_t other = Spawn([&] {
    alarm(20);  // a process still waiting for a block by then waits for ever
    IndexedDbfFile mine;
    Open(mine, path_, pmSharedOpen);
    try {
      Append(mine, "Z2");
    } catch (const DbfError& e) {
      return std::string(e.what()) == damaged ? 0 : 4;
    }
    return 5;
  });
  EXPECT_EQ(Wait(other), 0);
}

}  // namespace
}  // namespace brelvane
