// The main window's commands at the table's level on a shared exam table: Modifier and
// Supprimer must reach the row on screen even after another workstation has added rows
// before it in name order, and a Valider whose write-back is refused keeps the new row with
// what was typed and writes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "platform/data/data_source.h"
#include "platform/os/child_process.h"
#include "platform/os/failing_file.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::ErrorOf;
using testing::TempDir;
using Strings = std::vector<std::string>;

void AppendExam(DbfDataset& dbf, const std::string& name, int heartRate) {
  dbf.append();
  dbf.fieldByName("NOM").setAsString(name);
  dbf.fieldByName("FREQUENCE").setAsInteger(heartRate);
  dbf.fieldByName("MAXIMAL").setAsInteger(400);
  dbf.post();
}

// Every row in name order as "NAME:heart rate", read by a dataset of its own.
Strings RowsInNameOrder(const std::string& folder) {
  DbfDataset dbf;
  ConfigureDbf1(dbf, folder);
  dbf.open();
  Strings rows;
  for (; !dbf.eof(); dbf.next())
    rows.push_back(dbf.fieldByName("NOM").asString() + ":" +
                   dbf.fieldByName("FREQUENCE").asString());
  return rows;
}

class ExamWorkflow : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    dbf1.open();
  }
  TempDir dir;
  DbfDataset dbf1;
};

// What the user does with the row on screen once another workstation has put "ABEL" before
// it in name order, and what the file holds afterwards.
struct CommandCase {
  const char* label;
  std::function<void(DbfDataset&)> command;
  Strings rowsAfter;
};

TEST_F(ExamWorkflow, CommandsReachTheRowOnScreenAfterAnotherStationAddsRowsBeforeIt) {
  const std::vector<CommandCase> cases = {
      {"Modifier, Valider",
       [](DbfDataset& dbf) {
         dbf.edit();
         EXPECT_EQ(dbf.fieldByName("NOM").asString(), "MARTIN");
         dbf.fieldByName("FREQUENCE").setAsInteger(99);
         EXPECT_EQ(dbf.fieldByName("RR").asString(), "606");
         dbf.post();
         EXPECT_EQ(dbf.fieldByName("NOM").asString(), "MARTIN");
         EXPECT_EQ(dbf.fieldByName("RR").asString(), "606");
       },
       {"ABEL:70", "DUPONT:60", "MARTIN:99"}},
      {"Supprimer",
       [](DbfDataset& dbf) {
         dbf.deleteRecord();
         // The last row went: its neighbour in name order is shown.
         EXPECT_EQ(dbf.fieldByName("NOM").asString(), "DUPONT");
       },
       {"ABEL:70", "DUPONT:60"}},
      {"previous arrow",
       [](DbfDataset& dbf) {
         dbf.prior();
         EXPECT_EQ(dbf.fieldByName("NOM").asString(), "DUPONT");
         dbf.prior();
         EXPECT_EQ(dbf.fieldByName("NOM").asString(), "ABEL");
       },
       {"ABEL:70", "DUPONT:60", "MARTIN:84"}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    CreateExamTableFile(folder.path());
    DbfDataset dbf;
    ConfigureDbf1(dbf, folder.path());
    dbf.open();
    AppendExam(dbf, "MARTIN", 84);
    AppendExam(dbf, "DUPONT", 60);
    dbf.first();
    dbf.next();
    ASSERT_EQ(dbf.fieldByName("NOM").asString(), "MARTIN");
    ChildProcess other([&](ChildChannel&) {
      DbfDataset station;
      ConfigureDbf1(station, folder.path());
      station.open();
      AppendExam(station, "ABEL", 70);
    });
    ASSERT_EQ(other.wait(), 0);
    // The next arrow on the last row finds nothing after it: the row on screen stays.
    dbf.next();
    ASSERT_TRUE(dbf.eof());
    ASSERT_EQ(dbf.fieldByName("NOM").asString(), "MARTIN");
    c.command(dbf);
    dbf.close();
    EXPECT_EQ(RowsInNameOrder(folder.path()), c.rowsAfter);
  }
}

// The spin boxes write their values back when Valider posts the row; a value that the table
// cannot hold must leave the new row in insert state with everything typed, and the file as
// it was.
struct RefusedWriteBack {
  const char* field;
  const char* value;
  const char* error;
};

TEST_F(ExamWorkflow, ValiderWhoseWriteBackIsRefusedKeepsTheNewRow) {
  const std::vector<RefusedWriteBack> cases = {
      {"FREQUENCE", "12345", "Dbf1: Value 12345 does not fit field \"FREQUENCE\"."},
      {"SEXE", "女", "Dbf1: Field \"SEXE\": character \"女\" cannot be stored in code page 850."},
  };
  AppendExam(dbf1, "MARTIN", 84);
  for (const RefusedWriteBack& c : cases) {
    SCOPED_TRACE(c.field);
    DataSource source;
    source.setDataSet(&dbf1);
    source.onUpdateData = [&](DataSource&) { dbf1.fieldByName(c.field).setAsString(c.value); };
    dbf1.insert();
    dbf1.fieldByName("NOM").setAsString("DURAND");
    dbf1.fieldByName("PRENOM").setAsString("Anne");
    dbf1.fieldByName("MAXIMAL").setAsInteger(400);
    dbf1.fieldByName("FREQUENCE").setAsInteger(60);
    EXPECT_EQ(ErrorOf([&] { dbf1.post(); }), c.error);
    EXPECT_EQ(dbf1.state(), dsInsert);
    EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DURAND");
    EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "Anne");
    EXPECT_EQ(dbf1.fieldByName("FREQUENCE").asString(), "60");
    EXPECT_EQ(dbf1.fieldByName("RR").asString(), "1000");
    EXPECT_EQ(RowsInNameOrder(dir.path()), (Strings{"MARTIN:84"}));
    // Once the box holds a value that fits, the same row posts.
    source.onUpdateData = nullptr;
    dbf1.post();
    EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DURAND");
    dbf1.deleteRecord();
    EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "MARTIN");
  }
  EXPECT_EQ(RowsInNameOrder(dir.path()), (Strings{"MARTIN:84"}));
}

}  // namespace
}  // namespace brelvane

namespace brelvane {
namespace {

// Supprimer whose row write does not reach the disk: the error is shown, the exam stays on
// screen and in the file, and no other workstation is locked out of it afterwards.
TEST(ExamWorkflowFailure, SupprimerWhoseWriteFailsKeepsTheExamAndReleasesItsLock) {
  // The same steps twice: once to count the table's writes before Supprimer, once with the
  // write after them failing.
  int writesBeforeDelete = 0;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing delete" : "counting run");
    TempDir folder;
    CreateExamTableFile(folder.path());
    FailingWriteFile* table = nullptr;
    DbfDataset dbf;
    ConfigureDbf1(dbf, folder.path());
    dbf.setEnv(EnvWithOpener([&](const std::string& p, FileOpenMode m, bool create) {
      std::unique_ptr<File> opened = Env::System()->openFile(p, m, create);
      // The index files go through the same Env; only the table's writes are counted.
      if (!p.ends_with(".DBF")) return opened;
      auto f = std::make_unique<FailingWriteFile>(std::move(opened),
                                                  failing ? writesBeforeDelete + 1 : 1 << 30,
                                                  WriteFault::wfNothingStored);
      table = f.get();
      return std::unique_ptr<File>(std::move(f));
    }));
    dbf.open();
    AppendExam(dbf, "DUPONT", 60);
    ASSERT_NE(table, nullptr);
    if (!failing) {
      writesBeforeDelete = table->writes();
      continue;
    }
    ASSERT_EQ(table->writes(), writesBeforeDelete);

    EXPECT_EQ(ErrorOf([&] { dbf.deleteRecord(); }),
              "Dbf1: Error while writing occurred. (Disk full?)");
    EXPECT_EQ(dbf.state(), dsBrowse);
    EXPECT_EQ(dbf.fieldByName("NOM").asString(), "DUPONT");
    EXPECT_EQ(dbf.fieldByName("RR").asString(), "1000");
    EXPECT_EQ(RowsInNameOrder(folder.path()), (Strings{"DUPONT:60"}));

    ChildProcess other([&](ChildChannel&) {
      DbfDataset station;
      ConfigureDbf1(station, folder.path());
      station.open();
      if (station.fieldByName("NOM").asString() != "DUPONT") throw std::runtime_error("row");
      station.edit();  // "Dbf1: Record locked." while the failed delete held the row
      station.fieldByName("FREQUENCE").setAsInteger(75);
      station.post();
    });
    EXPECT_EQ(other.wait(), 0);
    dbf.close();
    EXPECT_EQ(RowsInNameOrder(folder.path()), (Strings{"DUPONT:75"}));
  }
}

}  // namespace
}  // namespace brelvane
