// The exam table component Dbf1 on a table made as brelvane-table makes it: the road of one
// exam with the data events its data source hears, the computed fields of every row, the
// record lock seen from a second process, and the data folder.
#include "app/exam_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/exam_qtc.h"
#include "app/exam_record.h"
#include "dbf/codec/common.h"
#include "dbf/index/table_index_file.h"
#include "lists/exam_rows.h"
#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"
#include "platform/os/child_process.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using testing::ChildChannel;
using testing::ChildProcess;
using testing::ErrorOf;
using testing::ReadFile;
using testing::TempDir;
using Strings = std::vector<std::string>;

// The computed fields of the current row, "RR/BAZETT/FRIDERICIA/HODGES/RAUTAHARJU/SAGIE/TABO",
// an empty field as nothing.
std::string Computed(DataSet& dbf) {
  std::string out;
  for (const char* name : {"RR", "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"}) {
    if (!out.empty() || std::string(name) != "RR") out += '/';
    out += dbf.fieldByName(name).asString();
  }
  return out;
}

class ExamTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path = CreateExamTableFile(dir.path());
    ConfigureDbf1(dbf1, dir.path());
    source.setDataSet(&dbf1);
    source.onDataChange = [this](DataSource&, Field* field) {
      events.push_back(field ? "data:" + field->fieldName() : std::string("data"));
    };
    source.onStateChange = [this](DataSource& s) {
      events.push_back("state:" + std::to_string(static_cast<int>(s.state())));
    };
  }
  // Appends rows of (name, heart rate, QT) through a dataset of its own; "" leaves a field
  // empty.
  void addRows(const std::vector<std::vector<std::string>>& rows) {
    DbfDataset other;
    ConfigureDbf1(other, dir.path());
    other.open();
    for (const auto& row : rows) {
      other.append();
      other.fieldByName("NOM").setAsString(row[0]);
      other.fieldByName("FREQUENCE").setAsString(row[1]);
      other.fieldByName("MAXIMAL").setAsString(row[2]);
      other.post();
    }
  }

  TempDir dir;
  std::string path;
  DbfDataset dbf1;
  DataSource source;
  Strings events;
};

std::string State(DataSetState state) {
  return "state:" + std::to_string(static_cast<int>(state));
}

// What the windows rely on in Dbf1, seen in what it does: the fields of the exam record in
// their order, errors named after the component, the table of its folder written in place
// while another process has it open too, both name tags built again as a new table has them
// when the index file is lost, browsing in name order through either, and no table made in a
// folder without one.
TEST_F(ExamTable, Dbf1IsTheSharedExamTableOfItsFolderInNameOrder) {
  const std::string newIndex = ReadFile(dir.file("brelvane.mdx"));
  ASSERT_TRUE(std::filesystem::remove(dir.file("brelvane.mdx")));
  dbf1.open();
  std::string names;
  std::string computed;
  for (std::size_t i = 0; i < dbf1.fieldCount(); ++i) {
    names += dbf1.field(i).fieldName() + " ";
    if (dbf1.field(i).calculated()) computed += dbf1.field(i).fieldName() + " ";
  }
  EXPECT_EQ(names,
            "NOM PRENOM NAISSANCE EXAMEN FREQUENCE RR MAXIMAL BAZETT FRIDERICIA HODGES TABO "
            "RAUTAHARJU SAGIE REMARQUE SEXE ");
  EXPECT_EQ(computed, "RR BAZETT FRIDERICIA HODGES TABO RAUTAHARJU SAGIE ");
  EXPECT_EQ(ErrorOf([&] { dbf1.fieldByName("POIDS"); }), "Dbf1: Champ 'POIDS' non trouvé");
  dbf1.close();
  EXPECT_EQ(ReadFile(dir.file("brelvane.mdx")), newIndex);

  dbf1.open();
  // Another workstation opens the table and reads it while Dbf1 has it open.
  ChildProcess other([&](ChildChannel& channel) {
    channel.receive();
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmSharedOpen);
    table.openTable();
    channel.send(table.countRecords() == 3 ? 'y' : 'n');
  });
  for (const char* name : {"MOREAU", "ÉTIENNE", "BRUN"}) {
    dbf1.append();
    dbf1.fieldByName("NOM").setAsString(name);
    dbf1.post();
  }
  other.send('g');
  EXPECT_EQ(other.receive(), 'y');
  EXPECT_EQ(other.wait(), 0);
  auto order = [&] {
    std::string out;
    for (dbf1.first(); !dbf1.eof(); dbf1.next()) out += dbf1.fieldByName("NOM").asString() + " ";
    return out;
  };
  EXPECT_EQ(order(), "BRUN ÉTIENNE MOREAU ");
  dbf1.setIndexName("NOMINDEX");
  EXPECT_EQ(order(), "BRUN ÉTIENNE MOREAU ");
  dbf1.close();
  EXPECT_NE(ReadFile(path).find(" MOREAU"), std::string::npos);

  TempDir empty;
  DbfDataset none;
  ConfigureDbf1(none, empty.path());
  EXPECT_EQ(ErrorOf([&] { none.open(); }),
            "Open: file not found: \"" + empty.file("brelvane.DBF") + "\".");
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST_F(ExamTable, CreateMakesTheDeclaredLayoutAndNeverOverwrites) {
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 32u + 8 * 32 + 1 + 1);  // header, 8 descriptors, 0x0D, 0x1A
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x0E);
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8,
            1 + 100 + 150 + 8 + 8 + 4 + 4 + 245 + 50);
  std::string layout;
  for (int i = 0; i < 8; ++i) {
    const std::string d = bytes.substr(32 + 32 * i, 32);
    layout += d.substr(0, d.find('\0')) + ":" + d[11] +
              std::to_string(static_cast<unsigned char>(d[16])) + " ";
  }
  EXPECT_EQ(layout,
            "NOM:C100 PRENOM:C150 NAISSANCE:D8 EXAMEN:D8 FREQUENCE:N4 MAXIMAL:N4 "
            "REMARQUE:C245 SEXE:C50 ");
  EXPECT_EQ(ErrorOf([&] { CreateExamTableFile(dir.path()); }),
            "Table already exists: \"" + path + "\".");
  // Another program's upper-case name counts as the table too.
  TempDir other;
  std::ofstream(other.file("BRELVANE.DBF")) << "keep";
  EXPECT_NE(ErrorOf([&] { CreateExamTableFile(other.path()); }), "(no error)");
  EXPECT_EQ(ReadFile(other.file("BRELVANE.DBF")), "keep");
}

TEST_F(ExamTable, RoadOfOneExam) {
  dbf1.open();
  EXPECT_EQ(events, (Strings{State(dsBrowse), "data"}));
  EXPECT_TRUE(dbf1.isEmpty());

  events.clear();
  dbf1.insert();
  dbf1.fieldByName("NOM").setAsString("DUPONT");
  dbf1.fieldByName("PRENOM").setAsString("Éric");
  dbf1.fieldByName("SEXE").setAsString("Masculin");
  dbf1.fieldByName("EXAMEN").setAsString("15/01/2026");
  dbf1.fieldByName("FREQUENCE").setAsInteger(84);
  EXPECT_EQ(Computed(dbf1), "714//////");  // no QT yet
  dbf1.fieldByName("MAXIMAL").setAsInteger(430);
  EXPECT_EQ(Computed(dbf1), "714/508/480/472/483/474/490");
  dbf1.post();
  EXPECT_EQ(events,
            (Strings{State(dsInsert), "data", "data:NOM", "data:PRENOM", "data:SEXE", "data:EXAMEN",
                     "data:FREQUENCE", "data:MAXIMAL", State(dsBrowse), "data"}));
  EXPECT_EQ(dbf1.state(), dsBrowse);
  EXPECT_EQ(dbf1.recNo(), 1);
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DUPONT");
  EXPECT_EQ(Computed(dbf1), "714/508/480/472/483/474/490");
  EXPECT_TRUE(dbf1.fieldByName("REMARQUE").isNull());
  dbf1.close();

  // The row is on disk with the inputs only, and reads back with its computed fields.
  const std::string bytes = ReadFile(path);
  const std::size_t header = 32 + 8 * 32 + 1;
  const std::string row = bytes.substr(header, 570);
  EXPECT_EQ(row.substr(0, 7), " DUPONT");
  EXPECT_EQ(row.substr(101, 4), "\x90ric");  // code page 850
  EXPECT_EQ(row.substr(251, 16), "        20260115");
  EXPECT_EQ(row.substr(267, 8), "  84 430");
  EXPECT_EQ(row.substr(275, 245), std::string(245, ' '));
  EXPECT_EQ(row.substr(520, 8), "Masculin");
  EXPECT_EQ(bytes[4], 1);
  dbf1.open();
  EXPECT_EQ(dbf1.fieldByName("PRENOM").asString(), "Éric");
  EXPECT_EQ(dbf1.fieldByName("EXAMEN").asString(), "15/01/2026");
  EXPECT_EQ(Computed(dbf1), "714/508/480/472/483/474/490");
}

TEST_F(ExamTable, EveryRowGetsItsOwnComputedFields) {
  addRows({{"A", "60", "400"},
           {"B", "120", "350"},
           {"C", "30", "100"},
           {"D", "500", "1000"},
           {"E", "", "400"},
           {"F", "0", "400"},
           {"G", "72", ""}});
  dbf1.open();
  Strings seen;
  for (; !dbf1.eof(); dbf1.next())
    seen.push_back(dbf1.fieldByName("NOM").asString() + ":" + Computed(dbf1));
  EXPECT_EQ(seen, (Strings{"A:1000/400/400/400/400/400/400", "B:500/494/439/455/461/427/457",
                           "C:2000/70/79/47/5/-54/76", "D:120/2886/2013/1770/1300/1135/2276",
                           "E://////", "F://////", "G:833//////"}));
  // Moving back computes again, from the row's own inputs.
  dbf1.first();
  EXPECT_EQ(Computed(dbf1), "1000/400/400/400/400/400/400");
}

// Another program may store a heart rate of 1, whose RR (60000) the 16-bit field cannot hold:
// that one row's computed values stay empty, and the rows around it are read, listed and
// reached from both sides as ever.
TEST_F(ExamTable, AHeartRateOfOneCostsItsRowsComputedValuesOnly) {
  {
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveOpen);
    table.openTable();
    int recNo = 0;
    for (std::string_view frequence : {"  60", "   1", "  60"}) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(table.recordSize()), ' ');
      const std::string name = recNo == 0 ? "A" : recNo == 1 ? "ONE" : "Z";
      std::copy(name.begin(), name.end(), record.begin() + 1);
      std::copy(frequence.begin(), frequence.end(), record.begin() + 267);
      const std::string qt = " 400";
      std::copy(qt.begin(), qt.end(), record.begin() + 271);
      table.writePage(++recNo, record.data());
    }
    table.closeTable();
  }
  // Written behind the index's back: the index is built again from the rows at the open.
  std::filesystem::remove(dir.file("brelvane.mdx"));
  ASSERT_EQ(ErrorOf([&] { dbf1.open(); }), "(no error)");
  Strings forward;
  for (dbf1.first(); !dbf1.eof(); dbf1.next())
    forward.push_back(dbf1.fieldByName("NOM").asString() + ":" + Computed(dbf1));
  EXPECT_EQ(forward, (Strings{"A:1000/400/400/400/400/400/400", "ONE://////",
                              "Z:1000/400/400/400/400/400/400"}));
  Strings backward;
  for (dbf1.last(); !dbf1.bof(); dbf1.prior())
    backward.push_back(dbf1.fieldByName("NOM").asString());
  EXPECT_EQ(backward, (Strings{"Z", "ONE", "A"}));
  EXPECT_EQ(dbf1.fieldByName("FREQUENCE").asInteger(), 60);

  // The table's check names the row.
  dbf1.close();
  IndexedDbfFile table;
  table.assignFileName(path);
  table.setMode(pmReadOnly);
  table.openTable();
  EXPECT_EQ(ExamRowProblems(table),
            Strings{"Record 2: FREQUENCE 1 gives an RR interval of 60000 ms, more than the 32767 "
                    "ms an exam can show; its RR and QTc values stay empty until the heart rate "
                    "is corrected."});
}

// The calculation stores its numbers straight into the fields: they must read back as the text
// of each whole number would have, for every heart rate and for QT values from 0 to the widest.
TEST(ExamCalcFields, EveryValueReadsBackAsTheTextOfItsWholeNumber) {
  MemoryDataset set("Dbf1");
  set.fieldDefs().add("FREQUENCE", ftSmallint);
  set.fieldDefs().add("MAXIMAL", ftSmallint);
  set.addField<SmallintField>("FREQUENCE");
  set.addField<SmallintField>("MAXIMAL");
  set.addField<SmallintField>("RR", fkCalculated);
  for (const char* name : {"BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"})
    set.addField<FloatField>(name, fkCalculated);
  // The component's own callback, handed to another dataset, fills that dataset's fields.
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, "/nonexistent/");
  set.onCalcFields = dbf1.onCalcFields;
  const int qts[] = {0, 1, 37, 400, 999, 9999, -9999};
  for (int f = 2; f <= 9999; f += f < 400 ? 1 : 97)
    for (const int qt : qts)
      set.addStoredRow({FieldValue{std::int64_t{f}}, FieldValue{std::int64_t{qt}}});
  set.open();
  for (; !set.eof(); set.next()) {
    const int f = set.fieldByName("FREQUENCE").asInteger();
    const int qt = set.fieldByName("MAXIMAL").asInteger();
    const long double rr = *ComputeRR(f);
    std::string expected = WholeNumberText(rr);
    const QtcValues values = ComputeQtc(f, qt, static_cast<int>(rr));
    for (const auto& value : {values.bazett, values.fridericia, values.hodges, values.rautaharju,
                              values.sagie, values.tabo})
      expected += "/" + (qt != 0 && value ? WholeNumberText(*value) : std::string());
    ASSERT_EQ(Computed(set), expected) << f << " " << qt;
  }
}

TEST_F(ExamTable, SecondProcessGetsRecordLockedWhileARowIsEdited) {
  addRows({{"MARTIN", "84", "430"}});
  dbf1.open();
  dbf1.edit();
  ChildProcess other([&](ChildChannel& channel) {
    DbfDataset dbf;
    ConfigureDbf1(dbf, dir.path());
    dbf.open();
    const std::string error = ErrorOf([&] { dbf.edit(); });
    channel.send(error == "Dbf1: Record locked." && dbf.state() == dsBrowse ? 'y' : 'n');
    channel.receive();
    channel.send(ErrorOf([&] { dbf.edit(); }) == "(no error)" ? 'y' : 'n');
  });
  EXPECT_EQ(other.receive(), 'y');
  dbf1.cancel();
  other.send('c');
  EXPECT_EQ(other.receive(), 'y');
  EXPECT_EQ(other.wait(), 0);
}

TEST(ExamDataFolder, OptionThenEnvironmentThenHome) {
  const char* savedEnv = std::getenv("BRELVANE_DATA_DIR");
  const std::string saved = savedEnv ? savedEnv : "";
  const char* home = std::getenv("HOME");
  ::setenv("BRELVANE_DATA_DIR", "/srv/partage", 1);
  EXPECT_EQ(ExamDataFolder(std::string("/tmp/x")), "/tmp/x/");
  EXPECT_EQ(ExamDataFolder(), "/srv/partage/");
  ::unsetenv("BRELVANE_DATA_DIR");
  EXPECT_EQ(ExamDataFolder(), std::string(home ? home : "") + "/Brelvane/");
  if (savedEnv) ::setenv("BRELVANE_DATA_DIR", saved.c_str(), 1);
}

// A search by name on the shared table, through NOM_IND and through a scan of the rows (a
// case-insensitive search), reads the row it finds once: the row shown is the one the search
// read, not read a second time. A lookup takes its values from the row as the search read it.
TEST_F(ExamTable, ASearchReadsTheRowItFindsOnce) {
  addRows({{"MARTIN", "60", "400"}, {"DUPONT", "72", "380"}, {"BLANC", "80", "410"}});
  testing::RowCounter counter;
  dbf1.setEnv(counter.env());
  dbf1.open();
  dbf1.first();
  ASSERT_EQ(dbf1.fieldByName("NOM").asString(), "BLANC");
  counter.reset();
  ASSERT_TRUE(dbf1.locate("NOM", {FieldValue(std::string("DUPONT"))}));
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "DUPONT");
  EXPECT_EQ(dbf1.fieldByName("FREQUENCE").asInteger(), 72);
  EXPECT_EQ(counter.rows(), 1);

  // The scan reads the rows before it in name order too, and the row found once.
  counter.reset();
  ASSERT_TRUE(dbf1.locate("NOM", {FieldValue(std::string("martin"))}, loCaseInsensitive));
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "MARTIN");
  EXPECT_EQ(counter.rows(), 3);

  counter.reset();
  const auto values = dbf1.lookup("NOM", {FieldValue(std::string("BLANC"))}, "FREQUENCE");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(std::get<std::int64_t>((*values)[0]), 80);
  EXPECT_EQ(dbf1.fieldByName("NOM").asString(), "MARTIN");
  // The found row, and the row of the position it goes back to (its key places it in the
  // order).
  EXPECT_EQ(counter.rows(), 2);
}

}  // namespace
}  // namespace brelvane
