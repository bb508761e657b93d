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

#include "platform/os/temp_dir.h"

namespace {

using brelvane::testing::TempDir;

struct ToolRun {
  std::string out;
  std::string err;
  int status;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

ToolRun RunTool(const TempDir& dir, const std::string& args) {
  const std::string errPath = dir.file("stderr.txt");
  const std::string cmd = "env -u BRELVANE_DATA_DIR " + std::string(BRELVANE_BINARY_DIR) +
                          "/tools/brelvane-table " + args + " 2>" + errPath;
  ToolRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", "", -1};
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = ReadFile(errPath);
  return r;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const char kHeader[] =
    "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE;RR;BAZETT;FRIDERICIA;HODGES;"
    "RAUTAHARJU;SAGIE;TABO\n";

TEST(BrelvaneTable, ImportThenDumpGivesTheRowsBackWithTheirComputedValues) {
  TempDir dir;
  const std::string data = dir.file("data");
  ToolRun created = RunTool(dir, "create " + data);
  ASSERT_EQ(created.status, 0) << created.err;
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
  EXPECT_EQ(dumped.out,
            std::string(kHeader) +
                "DUPONT;Éric;12/05/1970;15/01/2026;84;430;;Masculin;714;508;480;472;483;474;490\n"
                "LEFÈVRE-NUÑEZ;Zoé;29/02/2000;01/03/2026;120;350;Contrôle à 3 mois;Féminin;500;"
                "494;439;455;461;427;457\n"
                "VIDE;;;;;;;;;;;;;;\n"
                "DUPONT;Marc;;;60;400;;Masculin;1000;400;400;400;400;400;400\n");

  // The same rows, read by a reader nobody here wrote.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      Capture("/usr/bin/python3 -c 'import dbfread; print(1)' 2>&1").rfind("1", 0) != 0) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  const std::string script =
      "import dbfread\n"
      "t = dbfread.DBF(\"" +
      data + "/brelvane.DBF" +
      "\", encoding=\"cp850\", char_decode_errors=\"strict\")\n"
      "for r in t:\n"
      "    print(\"|\".join(str(v) for v in r.values()))\n";
  EXPECT_EQ(Capture("/usr/bin/python3 -c '" + script + "' 2>&1"),
            "DUPONT|Éric|1970-05-12|2026-01-15|84|430||Masculin\n"
            "LEFÈVRE-NUÑEZ|Zoé|2000-02-29|2026-03-01|120|350|Contrôle à 3 mois|Féminin\n"
            "VIDE||None|None|None|None||\n"
            "DUPONT|Marc|None|None|60|400||Masculin\n");
}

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
                ": line 5: Dbf1: Value 12345 does not fit field \"FREQUENCE\".\n" +
                "brelvane-table: " + file +
                ": line 6: Dbf1: Field \"PRENOM\": character \"€\" cannot be stored in code "
                "page 850.\n" +
                "brelvane-table: " + file + ": line 7: 3 values for 4 columns\n" +
                "brelvane-table: 2 rows imported, 5 refused\n");
  const std::string after = ReadFile(dir.file("brelvane.DBF"));
  // Two rows of 570 bytes, nothing of the refused lines; the file ends with the last row.
  EXPECT_EQ(after.size(), before.size() - 1 + 2 * 570);
  EXPECT_EQ(RunTool(dir, "dump " + data).out,
            std::string(kHeader) + "BON;A;01/01/1990;;70;;;;857;;;;;;\nFIN;E;;;80;;;;750;;;;;;\n");
}

TEST(BrelvaneTable, ErrorsGoToStandardErrorWithAFailingStatus) {
  TempDir dir;
  const std::string data = dir.path();
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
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
                "brelvane-table: cannot read \"" + dir.file("none.csv") + "\"\n"},
           Case{"import " + dir.file("bad.csv") + " " + data, 1,
                "brelvane-table: " + dir.file("bad.csv") + ": line 1: unknown column \"POIDS\"\n"},
           Case{"import " + dir.file("twice.csv") + " " + data, 1,
                "brelvane-table: " + dir.file("twice.csv") +
                    ": line 1: column \"NOM\" given twice\n"},
       }) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("usage: brelvane-table", 0), 0u);
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Nothing was written by the refused imports.
  EXPECT_EQ(RunTool(dir, "dump " + data).out, kHeader);
}

}  // namespace
