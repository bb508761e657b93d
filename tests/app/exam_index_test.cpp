// The exam table Dbf1 in the order of its index NOM_IND: rows in name order whatever the order
// they were added in, the row kept after an edit of its name, the production index or one of
// its tags rebuilt at open, and a second process appending while the first browses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/child_process.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TempDir;

class ExamIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path() + "/");
  }
  // Appends rows (NOM, PRENOM) through Dbf1.
  void add(const std::vector<std::pair<std::string, std::string>>& rows) {
    const bool wasActive = dbf1.active();
    if (!wasActive) dbf1.open();
    for (const auto& [nom, prenom] : rows) {
      dbf1.append();
      dbf1.fieldByName("NOM").setAsString(nom);
      dbf1.fieldByName("PRENOM").setAsString(prenom);
      dbf1.post();
    }
    if (!wasActive) dbf1.close();
  }
  std::string rows(DbfDataset& dbf) {
    std::string out;
    for (dbf.first(); !dbf.eof(); dbf.next())
      out += dbf.fieldByName("NOM").asString() + "/" + dbf.fieldByName("PRENOM").asString() + " ";
    return out;
  }

  TempDir dir;
  DbfDataset dbf1;
};

TEST_F(ExamIndex, BrowsesInNameOrderAndKeepsAnEditedRowCurrent) {
  add({{"MOREAU", "1"}, {"ÉTIENNE", "2"}, {"DUBOIS", "3"}, {"MOREAU", "4"}, {"ZOLA", "5"}});
  dbf1.open();
  EXPECT_EQ(dbf1.indexName(), "NOM_IND");
  EXPECT_EQ(rows(dbf1), "DUBOIS/3 ÉTIENNE/2 MOREAU/1 MOREAU/4 ZOLA/5 ");
  ASSERT_TRUE(dbf1.locate("PRENOM", {std::string("4")}));
  dbf1.edit();
  dbf1.fieldByName("NOM").setAsString("ARNAUD");
  dbf1.fieldByName("FREQUENCE").setAsInteger(60);
  dbf1.post();
  // Still on the row, now first in the order, with its computed fields.
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "4");
  EXPECT_EQ(dbf1.fieldByName("RR").asInteger(), 1000);
  dbf1.prior();
  EXPECT_TRUE(dbf1.bof());
  dbf1.next();
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "3");
  // A new row is current at its place.
  dbf1.append();
  dbf1.fieldByName("NOM").setAsString("MARTIN");
  dbf1.fieldByName("PRENOM").setAsString("6");
  dbf1.post();
  dbf1.next();
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "1");
  // Deleted: hidden, its neighbour current.
  dbf1.prior();
  dbf1.deleteRecord();
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "1");
  EXPECT_EQ(rows(dbf1), "ARNAUD/4 DUBOIS/3 ÉTIENNE/2 MOREAU/1 ZOLA/5 ");
}

TEST_F(ExamIndex, ADeletedIndexFileIsBuiltAgainWithBothTags) {
  add({{"MOREAU", "1"}, {"BRUN", "2"}});
  ASSERT_TRUE(std::filesystem::remove(dir.file("brelvane.mdx")));
  dbf1.open();
  EXPECT_EQ(dbf1.dbfFile()->indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
  EXPECT_EQ(rows(dbf1), "BRUN/2 MOREAU/1 ");
  dbf1.setIndexName("NOMINDEX");
  EXPECT_EQ(rows(dbf1), "BRUN/2 MOREAU/1 ");
  dbf1.close();
  EXPECT_EQ(ReadFile(dir.file("brelvane.DBF"))[28], 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("brelvane.mdx")));
}

TEST_F(ExamIndex, AMissingTagIsAddedAndBuiltFromTheRows) {
  add({{"MOREAU", "1"}, {"BRUN", "2"}, {"DUVAL", "3"}});
  {
    // Another program dropped NOM_IND.
    IndexedDbfFile table;
    table.assignFileName(dir.file("brelvane.DBF"));
    table.setMode(pmExclusiveOpen);
    table.openTable();
    ASSERT_NE(table.productionIndex(), nullptr);
    table.productionIndex()->removeTag("NOM_IND");
    table.closeTable();
  }
  dbf1.open();
  EXPECT_EQ(dbf1.dbfFile()->indexNames(), (std::vector<std::string>{"NOMINDEX", "NOM_IND"}));
  EXPECT_EQ(dbf1.indexName(), "NOM_IND");
  EXPECT_EQ(rows(dbf1), "BRUN/2 DUVAL/3 MOREAU/1 ");
}

TEST_F(ExamIndex, ABrowserSeesTheRowsAnotherProcessAppendsAtItsNextStep) {
  add({{"BRUN", "1"}, {"MOREAU", "2"}});
  dbf1.open();
  dbf1.first();
  ChildProcess other([&](ChildChannel& channel) {
    DbfDataset dbf;
    ConfigureDbf1(dbf, dir.path() + "/");
    dbf.open();
    for (const char* name : {"LEROY", "CARON"}) {
      dbf.append();
      dbf.fieldByName("NOM").setAsString(name);
      dbf.fieldByName("PRENOM").setAsString("x");
      dbf.post();
    }
    channel.send('a');
    channel.receive();
  });
  ASSERT_EQ(other.receive(), 'a');
  // From BRUN: CARON and LEROY are met in their places.
  dbf1.next();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "CARON");
  dbf1.next();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "LEROY");
  dbf1.next();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "MOREAU");
  other.send('q');
  EXPECT_EQ(other.wait(), 0);
}

// Another workstation's append puts its keys in the index an instant before its row reaches
// the file. A workstation browsing at that instant passes over the entry, and the rows after
// it are still shown.
TEST_F(ExamIndex, AnEntryWhoseRowIsNotYetInTheFileIsPassedOver) {
  add({{"ABEL", "1"}, {"ZOLA", "2"}, {"MARTIN", "3"}});
  const std::string table = dir.path() + "/brelvane.DBF";
  {
    IndexedDbfFile file;
    file.assignFileName(table);
    file.setMode(pmReadOnly);
    file.openTable();
    // The file as it stands while MARTIN's append is under way: header and two rows.
    const auto size = file.pageOffset(3);
    file.closeTable();
    std::filesystem::resize_file(table, static_cast<std::uintmax_t>(size));
  }
  dbf1.open();
  EXPECT_EQ(rows(dbf1), "ABEL/1 ZOLA/2 ");
  dbf1.last();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "ZOLA");
  dbf1.prior();
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "ABEL");
}

// The same in both orders for a row whose number another workstation holds while a later row
// is already written: the file covers it, but its bytes are still zero.
TEST_F(ExamIndex, ARowNotYetWrittenIsPassedOverInBothOrders) {
  add({{"ABEL", "1"}, {"MARTIN", "2"}, {"ZOLA", "3"}});
  const std::string table = dir.path() + "/brelvane.DBF";
  {
    IndexedDbfFile file;
    file.assignFileName(table);
    file.setMode(pmExclusiveOpen);
    file.openTable();
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(file.recordSize()), 0);
    file.writePage(2, zeros.data());
    file.closeTable();
  }
  for (const char* index : {"NOM_IND", ""}) {
    SCOPED_TRACE(*index ? index : "physical order");
    dbf1.setIndexName(index);
    dbf1.open();
    EXPECT_EQ(rows(dbf1), "ABEL/1 ZOLA/3 ");
    dbf1.last();
    dbf1.prior();
    EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "ABEL");
    dbf1.close();
  }
}

}  // namespace
}  // namespace brelvane
