// brelvane-table run as a process on a temporary data folder: create, import, dump, and the
// table it writes read by an outside reader.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/exam_table.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/child_process.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::ChildChannel;
using brelvane::testing::ChildProcess;
using brelvane::testing::TempDir;
using namespace brelvane::testing;

// Runs the command-line tool through RunTool on a fresh temporary folder per test and compares its
// exit status, its two output streams and the bytes it leaves on disk. Tests generally create a
// table, import CSV text put in place by Write, then read it back with dump or check. Some go past
// the tool: they read header bytes directly, edit through the dataset class, or open the table in
// a child process. The parameterised test joins these ways: ChangeTable and SetName alter a table
// without updating its index, check must report the mismatch, and reindex must mend it where the
// rows can still be trusted as its source.
void Write(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // tool process opens the file. Binary mode keeps the bytes and line ends as given.
  std::ofstream(path, std::ios::binary) << text;
}

// The first eight columns are stored fields and can be imported; the seven from RR on are worked
// out by dump, so they are missing from the table file itself.
const char kHeader[] =
    "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE;RR;BAZETT;FRIDERICIA;HODGES;"
    "RAUTAHARJU;SAGIE;TABO\n";

// Expected values follow from the rate and the measured interval: at 84 beats RR is 60000 / 84 =
// 714, and HODGES is 430 + 1.75 * (84 - 60) = 472. At 60 beats RR is 1000 and each correction
// gives back the measured 400.
TEST(BrelvaneTable, ImportThenDumpGivesTheRowsBackWithTheirComputedValues) {
  TempDir dir;
  const std::string data = dir.file("data");
  ToolRun created = RunTool(dir, "create " + data);
  ASSERT_EQ(created.status, 0) << created.err;
  // An empty table still dumps its header line, so the output equals the header exactly.
  EXPECT_EQ(RunTool(dir, "dump " + data).out, kHeader);

  // Columns in another order and fewer of them; an empty value is an empty field.
  Write(dir.file("in.csv"),
        "SEXE;NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE\n"
        "Masculin;DUPONT;Éric;12/05/1970;15/01/2026;84;430;\n"
        "Féminin;LEFÈVRE-NUÑEZ;Zoé;29/02/2000;01/03/2026;120;350;Contrôle à 3 mois\n"
        ";VIDE;;;;;;\n"
        "Masculin;DUPONT;Marc;;;60;400;\n");
  ToolRun imported = RunTool(dir, "import " + dir.file("in.csv") + " " + data);
  EXPECT_EQ(imported.status, 0) << imported.err;

  ToolRun dumped = RunTool(dir, "dump " + data);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  // In the order of the names; the two DUPONT in the order they were added.
  EXPECT_EQ(dumped.out,
            std::string(kHeader) +
                "DUPONT;Éric;12/05/1970;15/01/2026;84;430;;Masculin;714;508;480;472;483;474;490\n"
                "DUPONT;Marc;;;60;400;;Masculin;1000;400;400;400;400;400;400\n"
                "LEFÈVRE-NUÑEZ;Zoé;29/02/2000;01/03/2026;120;350;Contrôle à 3 mois;Féminin;500;"
                "494;439;455;461;427;457\n"
                "VIDE;;;;;;;;;;;;;;\n");

  // The same rows, read by a reader nobody here wrote.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      Capture("/usr/bin/python3 -c 'import dbfread; print(1)' 2>&1").rfind("1", 0) != 0) {
    // The skip leaves the test here, after the dump comparisons above have already run; only the
    // cross-check by the outside reader is lost.
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  // The script uses double quotes only, because the shell command below wraps it in single quotes.
  const std::string script =
      "import dbfread\n"
      "t = dbfread.DBF(\"" +
      data + "/brelvane.DBF" +
      "\", encoding=\"cp850\", char_decode_errors=\"strict\")\n"
      "for r in t:\n"
      "    print(\"|\".join(str(v) for v in r.values()))\n";
  // This reader follows the records as they lie in the file and not the name index, so Marc comes
  // last, as imported, whereas dump puts him second.
  EXPECT_EQ(Capture("/usr/bin/python3 -c '" + script + "' 2>&1"),
            "DUPONT|Éric|1970-05-12|2026-01-15|84|430||Masculin\n"
            "LEFÈVRE-NUÑEZ|Zoé|2000-02-29|2026-03-01|120|350|Contrôle à 3 mois|Féminin\n"
            "VIDE||None|None|None|None||\n"
            "DUPONT|Marc|None|None|60|400||Masculin\n");
}

// A refused line does not stop the import: the good lines before and after it, BON and FIN, are
// stored, while the exit status still tells that something was refused.
TEST(BrelvaneTable, LinesThatCannotBeStoredAreReportedAndLeftOut) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  Write(dir.file("in.csv"),
        "NOM;NAISSANCE;FREQUENCE;PRENOM\n"
        "BON;01/01/1990;70;A\n"
        "DATE;31/02/1990;70;B\n"
        "NOMBRE;;7x;C\n"
        "LARGE;;12345;D\n"
        "EURO;;70;5 €\n"
        "COURTE;;70\n"
        "FIN;;80;E\n");
  // The empty table ends with one byte that is no longer there once rows follow the header. Two
  // rows of 570 bytes therefore make the file grow by 1139 bytes, not 1140.
  const std::string before = ReadFile(dir.file("brelvane.DBF"));
  ToolRun imported = RunTool(dir, "import " + dir.file("in.csv") + " " + data);
  EXPECT_NE(imported.status, 0);
  const std::string file = dir.file("in.csv");
  EXPECT_EQ(imported.err,
            "brelvane-table: " + file + ": line 3: '31/02/1990' n'est pas une date correcte\n" +
                "brelvane-table: " + file +
                ": line 4: '7x' n'est pas une valeur entière correcte pour le champ "
                "'FREQUENCE'\n" +
                "brelvane-table: " + file +
                ": line 5: the value 12345 of FREQUENCE is outside what the field holds (-999 "
                "to 9999)\n" +
                "brelvane-table: " + file +
                ": line 6: Dbf1: Field \"PRENOM\": character \"€\" cannot be stored in code "
                "page 850.\n" +
                "brelvane-table: " + file + ": line 7: 3 values for 4 columns\n" +
                "brelvane-table: 2 rows imported, 5 refused\n");
  const std::string after = ReadFile(dir.file("brelvane.DBF"));
  // Two rows of 570 bytes, nothing of the refused lines; the file ends with the last row.
  EXPECT_EQ(after.size(), before.size() - 1 + 2 * 570);
  // With a rate but no MAXIMAL, only RR can be computed (60000 / 70 = 857, 60000 / 80 = 750); the
  // corrections stay empty.
  EXPECT_EQ(RunTool(dir, "dump " + data).out,
            std::string(kHeader) + "BON;A;01/01/1990;;70;;;;857;;;;;;\nFIN;E;;;80;;;;750;;;;;;\n");
}

TEST(BrelvaneTable, ErrorsGoToStandardErrorWithAFailingStatus) {
  TempDir dir;
  const std::string data = dir.path();
  // Status 2 stands for a wrong command line and status 1 for a command that failed. For status 2
  // the err member is left empty and is not compared.
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  // The table must exist first: the create case needs it to collide with, and the import cases
  // must get as far as the CSV file.
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  Write(dir.file("bad.csv"), "NOM;POIDS\nA;1\n");
  Write(dir.file("twice.csv"), "NOM;NOM\nA;B\n");
  const std::string table = data + "/brelvane.DBF";
  for (const Case& c : {
           Case{"", 2, ""},
           Case{"list", 2, ""},
           Case{"dump a b", 2, ""},
           Case{"create " + data, 1, "brelvane-table: Table already exists: \"" + table + "\".\n"},
           Case{"dump " + dir.file("nowhere"), 1,
                "brelvane-table: Open: file not found: \"" + dir.file("nowhere") +
                    "/brelvane.DBF\".\n"},
           Case{"import " + dir.file("none.csv") + " " + data, 1,
                "brelvane-table: cannot read \"" + dir.file("none.csv") +
                    "\": No such file or directory\n"},
           Case{"import " + dir.file("bad.csv") + " " + data, 1,
                "brelvane-table: " + dir.file("bad.csv") +
                    ": line 1: unknown column \"POIDS\"; the columns are NOM, PRENOM, "
                    "NAISSANCE, EXAMEN, FREQUENCE, MAXIMAL, REMARQUE and SEXE\n"},
           Case{"import " + dir.file("twice.csv") + " " + data, 1,
                "brelvane-table: " + dir.file("twice.csv") +
                    ": line 1: column \"NOM\" given twice\n"},
       }) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Only the start of the usage text is checked: rfind with position 0 can match nowhere but at
    // the beginning.
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("usage: brelvane-table", 0), 0u);
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Nothing was written by the refused imports.
  EXPECT_EQ(RunTool(dir, "dump " + data).out, kHeader);
}

TEST(BrelvaneTable, HelpIsTheUsageOnStandardOutput) {
  TempDir dir;
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const ToolRun r = RunTool(dir, option);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: brelvane-table create [DIR]\n", 0), 0u);
    EXPECT_NE(r.out.find("\n       brelvane-table reindex [DIR]\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // Only alone: with more words it is a wrong command line.
  EXPECT_EQ(RunTool(dir, "--help dump").status, 2);
}

TEST(BrelvaneTable, CreateWritesTheProductionIndexWithBothTags) {
  TempDir dir;
  ASSERT_EQ(RunTool(dir, "create " + dir.path()).status, 0);
  const std::string table = ReadFile(dir.file("brelvane.DBF"));
  // These size checks are assertions that end the test, so the byte offsets read after them stay
  // inside the string.
  ASSERT_GE(table.size(), 32u);
  EXPECT_EQ(table[28], 1);
  const std::string mdx = ReadFile(dir.file("brelvane.mdx"));
  ASSERT_GE(mdx.size(), 2048u);
  EXPECT_EQ(mdx[0], 2);  // level 4
  // The explicit length keeps the closing zero byte in the comparison; built from the literal
  // alone, the string would stop before it.
  EXPECT_EQ(mdx.substr(4, 9), std::string("brelvane\0", 9));
  EXPECT_EQ(mdx[28], 2);  // tags in use
  EXPECT_EQ(mdx[29], 0);
  EXPECT_EQ(static_cast<unsigned char>(mdx[31]), 0x0E);  // the table's language driver
  // Tag entries are 32 bytes each from offset 544, so the second starts at 576. The name comes
  // after the entry's first 4 bytes, which hold a page number.
  EXPECT_EQ(mdx.substr(544 + 4, 9), std::string("NOMINDEX\0", 9));
  EXPECT_EQ(mdx.substr(576 + 4, 8), std::string("NOM_IND\0", 8));
  EXPECT_EQ(mdx[544 + 4 + 11], 0x00);  // key format: an expression
  EXPECT_EQ(mdx[544 + 4 + 16], 'C');   // character key
  EXPECT_EQ(RunTool(dir, "check " + dir.path()).out,
            dir.file("brelvane.DBF") + ": no problem found\n");
}

// Surnames with accents and repeats, imported in a shuffled order; PRENOM tells the order in
// which equal names were added.
TEST(BrelvaneTable, RowsImportedInAnyOrderAreDumpedInTheOrderOfTheNames) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  // LEGRAND and LÉGER part at the second letter: É weighs more than E, so LÉGER comes last even
  // though its fourth letter, E, is lower than R. An order that ignored accents would swap them.
  Write(dir.file("in.csv"),
        "NOM;PRENOM\n"
        "MARTINEZ;1\nÉVRARD;1\nMARTIN;1\nLEFÈVRE;1\nZOLA;1\nÉTIENNE;1\nFRANÇOIS;1\n"
        "MARTIN;2\nLEGRAND;1\nEMERY;1\nLEFEBVRE;1\nANDRÉ;1\nLÉGER;1\nFOURNIER;1\n"
        "MARTIN;3\nBONNET;1\nÇAVIN;1\nCOTY;1\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  std::string names;
  const std::string out = RunTool(dir, "dump " + data).out;
  // Starts after the header line. The loop relies on each row ending with a newline.
  std::size_t line = out.find('\n') + 1;
  while (line < out.size()) {
    const std::size_t end = out.find('\n', line);
    const std::string row = out.substr(line, end - line);
    // Finds the second semicolon, so the row is cut after PRENOM: in "MARTIN;2;;" it is at 8,
    // which leaves "MARTIN;2".
    const std::size_t second = row.find(';', row.find(';') + 1);
    names += row.substr(0, second) + " ";
    line = end + 1;
  }
  // The French weights of the driver: an accented capital comes right after its letter (C 2B,
  // Ç 2D, D 2F; E 33, É 35, F 3D), as other dBase programs with this driver order them.
  EXPECT_EQ(names,
            "ANDRÉ;1 BONNET;1 COTY;1 ÇAVIN;1 EMERY;1 ÉTIENNE;1 ÉVRARD;1 FOURNIER;1 FRANÇOIS;1 "
            "LEFEBVRE;1 LEFÈVRE;1 LEGRAND;1 LÉGER;1 MARTIN;1 MARTIN;2 MARTIN;3 MARTINEZ;1 "
            "ZOLA;1 ");
  EXPECT_EQ(RunTool(dir, "check " + data).status, 0);
}

TEST(BrelvaneTable, DeletedAndEditedRowsKeepBothTagsConsistent) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  Write(dir.file("in.csv"), "NOM;PRENOM\nMOREAU;a\nBRUN;b\nDUVAL;c\nBRUN;d\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  {
    // The dataset lives in its own block and is closed there, so the check below runs on a table
    // that this process no longer holds.
    brelvane::DbfDataset dbf1;
    brelvane::ConfigureDbf1(dbf1, data + "/");
    dbf1.open();
    ASSERT_TRUE(dbf1.locate("NOM", {std::string("DUVAL")}));
    dbf1.deleteRecord();
    // The search goes by PRENOM because two rows are named BRUN; a search by NOM could not tell b
    // from d.
    ASSERT_TRUE(dbf1.locate("PRENOM", {std::string("b")}));
    dbf1.edit();
    dbf1.fieldByName("NOM").setAsString("ROUX");
    dbf1.post();
    dbf1.close();
  }
  const ToolRun checked = RunTool(dir, "check " + data);
  EXPECT_EQ(checked.out, data + "/brelvane.DBF: no problem found\n");
  EXPECT_EQ(checked.status, 0);
  // The deleted DUVAL is no longer listed, and row b has moved from the front to the end with its
  // new name.
  EXPECT_EQ(RunTool(dir, "dump " + data).out.substr(std::string(kHeader).size()),
            "BRUN;d;;;;;;;;;;;;;\nMOREAU;a;;;;;;;;;;;;;\nROUX;b;;;;;;;;;;;;;\n");
}

// Damages made behind the engine's back, and what check says of each.
struct Damage {
  // Also becomes the name of the test instance, and the value "count" makes the test stop before
  // the reindex step.
  std::string name;
  std::function<void(const TempDir&)> make;
  std::string report;  // lines after the table path and ": "
};

// Opens the table exclusively with its index attached and hands it to the callback. Changes made
// there with writePage do not touch the tag keys, which is how the rows and the index come to
// disagree.
void ChangeTable(const TempDir& dir, const std::function<void(brelvane::DbfFile&)>& change) {
  brelvane::IndexedDbfFile table;
  table.assignFileName(dir.file("brelvane.DBF"));
  table.setMode(brelvane::pmExclusiveOpen);
  table.openTable();
  change(table);
  table.closeTable();
}

// Record numbers start at 1. Byte 0 of a row is its deletion mark and NOM fills bytes 1 to 100, so
// a name must not exceed 100 bytes.
void SetName(brelvane::DbfFile& table, int recNo, const std::string& name) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  table.readPage(recNo, row.data());
  // Blanks the field first; otherwise ZOLA written over MOREAU would leave "ZOLAAU".
  std::fill(row.begin() + 1, row.begin() + 101, ' ');
  std::copy(name.begin(), name.end(), row.begin() + 1);
  table.writePage(recNo, row.data());
}

// GoogleTest finds this function by argument lookup and uses it to show the parameter in its
// messages.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class BrelvaneTableCheck : public ::testing::TestWithParam<Damage> {};

TEST_P(BrelvaneTableCheck, ReportsTheDamageChangesNothingAndReindexRepairsIt) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  Write(dir.file("in.csv"), "NOM\nBRUN\nDUVAL\nMOREAU\n");
  ASSERT_EQ(RunTool(dir, "import " + dir.file("in.csv") + " " + data).status, 0);
  GetParam().make(dir);
  // Both files are read after the damage is made and compared again after check, which proves that
  // check only reads.
  const std::string table = ReadFile(dir.file("brelvane.DBF"));
  const std::string index = ReadFile(dir.file("brelvane.mdx"));

  const ToolRun checked = RunTool(dir, "check " + data);
  EXPECT_EQ(checked.status, 1);
  std::string expected;
  std::size_t start = 0;
  const std::string& report = GetParam().report;
  // Puts the table path before each report line, keeping its newline. A report must end with a
  // newline: without one, find gives npos, end + 1 wraps to 0 and the loop starts over.
  while (start < report.size()) {
    const std::size_t end = report.find('\n', start);
    expected += data + "/brelvane.DBF: " + report.substr(start, end - start + 1);
    start = end + 1;
  }
  EXPECT_EQ(checked.out, expected);
  EXPECT_EQ(ReadFile(dir.file("brelvane.DBF")), table);
  EXPECT_EQ(ReadFile(dir.file("brelvane.mdx")), index);

  if (GetParam().name == "count") return;  // the rows themselves are what reindex builds from
  const ToolRun rebuilt = RunTool(dir, "reindex " + data);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(RunTool(dir, "check " + data).out, data + "/brelvane.DBF: no problem found\n");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, BrelvaneTableCheck,
    ::testing::Values(
        Damage{"count",
               [](const TempDir& dir) {
                 // Opening for both input and output keeps the existing contents; output alone
                 // would truncate the table.
                 std::fstream f(dir.file("brelvane.DBF"),
                                std::ios::in | std::ios::out | std::ios::binary);
                 // Offset 4 holds the low byte of the record count; the higher bytes are already
                 // zero, so the header now reads 7.
                 f.seekp(4);
                 f.put(7);
               },
               "The header counts 7 records; the file holds 3.\n"},
        Damage{"renamed",
               [](const TempDir& dir) {
                 ChangeTable(dir, [](brelvane::DbfFile& t) { SetName(t, 3, "ZOLA"); });
               },
               "Tag NOMINDEX: the key of record 3 differs from its row.\n"
               "Tag NOM_IND: the key of record 3 differs from its row.\n"},
        Damage{"reordered",
               [](const TempDir& dir) {
                 // The two names are swapped, so the index still holds the same keys in the right
                 // order. Only comparing each key with the row it points to shows the damage.
                 ChangeTable(dir, [](brelvane::DbfFile& t) {
                   SetName(t, 1, "MOREAU");
                   SetName(t, 3, "BRUN");
                 });
               },
               "Tag NOMINDEX: the key of record 1 differs from its row.\n"
               "Tag NOMINDEX: the key of record 3 differs from its row.\n"
               "Tag NOM_IND: the key of record 1 differs from its row.\n"
               "Tag NOM_IND: the key of record 3 differs from its row.\n"},
        Damage{"appended",
               [](const TempDir& dir) {
                 ChangeTable(dir, [](brelvane::DbfFile& t) {
                   // The blank row is written first because SetName reads a record before changing
                   // it. The header count is then raised to 4, so that record 4 belongs to the
                   // table while neither tag knows it.
                   std::vector<std::uint8_t> row(static_cast<std::size_t>(t.recordSize()), ' ');
                   t.writePage(4, row.data());
                   SetName(t, 4, "ARNAUD");
                   t.header()[4] = 4;
                   t.headerChanged();
                 });
               },
               "Tag NOMINDEX: record 4 is missing.\nTag NOM_IND: record 4 is missing.\n"},
        Damage{"tag dropped",
               [](const TempDir& dir) {
                 ChangeTable(
                     dir, [](brelvane::DbfFile& t) { t.productionIndex()->removeTag("NOM_IND"); });
               },
               "Tag NOM_IND is missing.\n"},
        Damage{"index gone",
               [](const TempDir& dir) { std::filesystem::remove(dir.file("brelvane.mdx")); },
               "The production index is not open.\n"}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      // GoogleTest allows only letters, digits and underscores in instance names, so "tag dropped"
      // becomes "tag_dropped".
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

TEST(BrelvaneTable, ReindexIsRefusedWhileAnotherProgramHasTheTableOpen) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
  // The child reports 'o' once the table is open, then blocks in receive, which keeps it open
  // until the parent sends a byte.
  ChildProcess other([&](ChildChannel& channel) {
    brelvane::DbfDataset dbf1;
    brelvane::ConfigureDbf1(dbf1, data + "/");
    dbf1.open();
    channel.send('o');
    channel.receive();
  });
  // Waiting for this byte ensures that the table is held before reindex starts; without it the two
  // processes would race.
  ASSERT_EQ(other.receive(), 'o');
  const ToolRun refused = RunTool(dir, "reindex " + data);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "brelvane-table: " + data +
                             "/brelvane.DBF is open in another program; close it there, then "
                             "run reindex again\n");
  other.send('q');
  // The child must have ended before the second reindex, or that one could be refused as well.
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(RunTool(dir, "reindex " + data).out,
            data + "/brelvane.DBF: 2 tags rebuilt from 0 rows\n");
}

}  // namespace
