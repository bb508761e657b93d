// brelvane-table export as a spreadsheet user meets it: the CSV read by Python's csv module,
// the .xlsx by openpyxl and opened by LibreOffice; and the files of dump and export imported
// again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

// Binary mode keeps line ends and UTF-8 bytes exactly as given. The temporary stream closes at the
// end of the statement, so the text is on disk before a later command reads it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The script travels inside single quotes, so it must not contain one itself; the scripts below
// quote with double quotes for that reason. Standard error is merged in, so a Python traceback
// appears in the failed comparison.
std::string Python(const std::string& script, const std::string& file) {
  return Capture("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '" + script + "' '" + file + "' 2>&1");
}

// A failed import prints a traceback instead of 1, and rfind from position 0 tests only how the
// output begins.
bool HavePython(const char* module) {
  return Capture(std::string("/usr/bin/python3 -c 'import ") + module + "; print(1)' 2>&1")
             .rfind("1", 0) == 0;
}

// MARTIN comes before DUPONT here so that the name order of the export shows. The rows also bring
// a separator and doubled quotes inside values, a missing birth date, and an exam with nothing but
// a name. REMARQUE is left out, yet the export must still have its column.
const char kRows[] =
    "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;SEXE\n"
    "MARTIN;Éloïse;29/02/2000;01/03/2026;120;350;Féminin\n"
    "\"DUPONT; fils\";\"Jean \"\"Jo\"\"\";;15/01/2026;84;430;Masculin\n"
    "VIDE;;;;;;\n";

const char kHeadings[] =
    "NOM|PRENOM|NAISSANCE|EXAMEN|FREQUENCE|MAXIMAL|REMARQUE|SEXE|RR|BAZETT|FRIDERICIA|HODGES|"
    "RAUTAHARJU|SAGIE|TABO|CLASSE\n";

// Each test gets its own folder with a new table holding the three exams of kRows. A failed
// assertion in SetUp keeps the test body from running on a half-made table.
class TableExport : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.file("data");
    ASSERT_EQ(RunTool(dir, "create " + data).status, 0);
    Write(dir.file("in.txt"), kRows);
    ToolRun imported = RunTool(dir, "import " + dir.file("in.txt") + " " + data);
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  TempDir dir;
  std::string data;
};

TEST_F(TableExport, CsvHasEveryFieldAndTheClassInNameOrderForFrenchSpreadsheets) {
  ToolRun r = RunTool(dir, "export --format csv --output " + dir.file("examens.csv") + " " + data);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "brelvane-table: 3 exams exported to " + dir.file("examens.csv") + "\n");
  const std::string raw = ReadFile(dir.file("examens.csv"));
  // The byte order mark must be the very first bytes, directly before the first heading.
  EXPECT_EQ(raw.rfind("\xEF\xBB\xBFNOM;PRENOM;", 0), 0u);
  EXPECT_NE(raw.find("\r\n"), std::string::npos);
  // The utf-8-sig encoding drops the byte order mark, which would otherwise stick to NOM. With
  // strict=True, bad quoting raises an error instead of being read leniently.
  const char script[] =
      "import csv, sys\n"
      "with open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\") as f:\n"
      "    for row in csv.reader(f, delimiter=\";\", strict=True): print(\"|\".join(row))\n";
  // For DUPONT, RR is 60000 / 84 = 714 and BAZETT is 430 / sqrt(0.714) = 508.9, expected as 508:
  // the fraction is cut, not rounded. VIDE has no rate, so its computed columns and class stay
  // empty rather than 0.
  EXPECT_EQ(Python(script, dir.file("examens.csv")),
            std::string(kHeadings) +
                "DUPONT; fils|Jean \"Jo\"||15/01/2026|84|430||Masculin|714|508|480|472|483|474|490|"
                "Intervalle QT long\n"
                "MARTIN|Éloïse|29/02/2000|01/03/2026|120|350||Féminin|500|494|439|455|461|427|457|"
                "Intervalle QT normal\n"
                "VIDE|||||||||||||||\n");
}

TEST_F(TableExport, XlsxHoldsDatesAndNumbersThatOpenpyxlAndLibreOfficeRead) {
  if (!HavePython("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  ToolRun r =
      RunTool(dir, "export --format xlsx --output " + dir.file("examens.xlsx") + " " + data);
  ASSERT_EQ(r.status, 0) << r.err;
  // Printing the type with each value tells a real number or date from text that only looks like
  // one. An empty cell prints nothing.
  const char script[] =
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(ws.title)\n"
      "for row in ws.iter_rows():\n"
      "    print(\"|\".join(\"\" if c.value is None else type(c.value).__name__ + \":\" + "
      "(c.value.strftime(\"%d/%m/%Y\") + \"=\" + c.number_format if c.is_date else str(c.value)) "
      "for c in row))\n";
  const std::string cells = Python(script, dir.file("examens.xlsx"));
  EXPECT_EQ(cells.substr(0, cells.find('\n')), "Examens");
  EXPECT_NE(cells.find("str:DUPONT; fils|str:Jean \"Jo\"||datetime:15/01/2026=dd/mm/yyyy|int:84|"
                       "int:430||str:Masculin|int:714|int:508|int:480|int:472|int:483|int:474|"
                       "int:490|str:Intervalle QT long\n"),
            std::string::npos)
      << cells;
  EXPECT_NE(cells.find("str:MARTIN|str:Éloïse|datetime:29/02/2000=dd/mm/yyyy|"), std::string::npos)
      << cells;
  // Skipping the whole test here would hide that the openpyxl checks above have already run.
  if (Capture("command -v soffice").empty()) {
    std::cout << "[ SKIPPED  ] LibreOffice is not installed: the .xlsx file is not opened\n";
    return;
  }
  // The profile inside the temporary folder keeps the run apart from the user's own LibreOffice
  // settings. The conversion writes examens.csv into the current directory, hence the cd.
  const std::string office =
      Capture("cd '" + dir.path() + "' && soffice -env:UserInstallation=file://" + dir.path() +
              "/.office-profile --headless --convert-to csv:Text\\ -\\ txt\\ -\\ csv\\ "
              "\\(StarCalc\\):59,34,76 "
              "examens.xlsx 2>&1");
  const std::string converted = ReadFile(dir.file("examens.csv"));
  EXPECT_NE(converted.find("MARTIN;Éloïse;29/02/2000;01/03/2026;120;350;;Féminin;500;"),
            std::string::npos)
      << office << converted;
}

TEST_F(TableExport, DumpAndExportImportAgainAndAWrongStoredFieldIsStillRefused) {
  Write(dir.file("dump.txt"), RunTool(dir, "dump " + data).out);
  ASSERT_EQ(
      RunTool(dir, "export --format csv --output " + dir.file("export.csv") + " " + data).status,
      0);
  for (const char* file : {"dump.txt", "export.csv"}) {
    SCOPED_TRACE(file);
    const std::string copy = dir.file(std::string("copy-") + file);
    ASSERT_EQ(RunTool(dir, "create " + copy).status, 0);
    ToolRun imported = RunTool(dir, "import " + dir.file(file) + " " + copy);
    EXPECT_EQ(imported.status, 0) << imported.err;
    // Equal dumps mean that the stored fields came through and that the computed columns came out
    // the same again.
    EXPECT_EQ(RunTool(dir, "dump " + copy).out, ReadFile(dir.file("dump.txt")));
  }
  // The computed columns are read and left; the stored ones are checked as ever.
  Write(dir.file("bad.txt"), ReadFile(dir.file("dump.txt")) +
                                 "LEGRAND;Luc;31/02/2001;;84;430;;Masculin;1;2;3;4;5;6;7\n");
  ToolRun bad = RunTool(dir, "import " + dir.file("bad.txt") + " " + dir.file("copy-dump.txt"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("line 5: "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("3 rows imported, 1 refused"), std::string::npos) << bad.err;
}

TEST_F(TableExport, WrongCommandLinesAreRefused) {
  // In turn: no format, no output file, and a format the tool does not know. Status 2 sets these
  // apart from the status 1 of refused data.
  for (const char* args : {"export --output x.csv", "export --format csv",
                           "export --format ods "
                           "--output x.ods"}) {
    ToolRun r = RunTool(dir, std::string(args) + " " + data);
    EXPECT_EQ(r.status, 2) << args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.csv")));
}

}  // namespace
