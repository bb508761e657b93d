// brelvane-report run as a process, without a display, on a data folder filled by
// brelvane-table: every kind of both reports, the exam chosen by name, relative folders, and
// the errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace {

using brelvane::testing::ReadFile;
using brelvane::testing::TempDir;

// The fixture builds a small exam table with brelvane-table, and the tests then run
// brelvane-report on it from a working folder, checking the exit status, the error text and the
// files written. Both tools go through RunTool, which keeps error output and discards standard
// output. The table must be created before the import, and both must succeed before a report has
// anything to read. Status 2 stands for a command line that is refused, 1 for a valid request that
// cannot be carried out.
struct ToolRun {
  std::string err;
  int status;
};

// Runs a tool of the build in `cwd`, with no display and no data folder in the environment.
ToolRun RunTool(const TempDir& dir, const std::string& tool, const std::string& args,
                const std::string& cwd) {
  // Each run overwrites this file, so its text has to be read before the next tool starts. It lies
  // outside the work folder, away from the reports.
  const std::string errPath = dir.file("stderr.txt");
  const std::string cmd = "cd '" + cwd + "' && env -u BRELVANE_DATA_DIR -u DISPLAY " +
                          std::string(BRELVANE_BINARY_DIR) + "/tools/" + tool + " " + args +
                          " >/dev/null 2>" + errPath;
  const int st = std::system(cmd.c_str());
  return {ReadFile(errPath), WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

class BrelvaneReport : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts from these three exams in its
  // own temporary folder, and rows imported by one test are not seen by another.
  void SetUp() override {
#ifndef BRELVANE_REPORT_TOOL
    // The skip returns from SetUp at once, and gtest then does not run the test body, so no test
    // tries to start a tool that was not built.
    GTEST_SKIP() << "brelvane-report is built with the desktop side only";
#endif
    std::filesystem::create_directory(dir.file("work"));
    ASSERT_EQ(RunTool(dir, "brelvane-table", "create " + dir.file("work/data"), dir.path()).status,
              0);
    // The stream is a temporary that closes at the end of the statement, so the rows are on disk
    // before the import reads them. ÉTIENNE comes first here to show that reports sort by name,
    // and Marc precedes Jérôme to settle which DUPONT is found first.
    std::ofstream(dir.file("in.csv"), std::ios::binary)
        << "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;SEXE\n"
           "ÉTIENNE;Zoë;03/04/1970;15/10/2013;75;400;Féminin\n"
           "DUPONT;Marc;;01/02/2020;60;400;Masculin\n"
           "DUPONT;Jérôme;01/02/1960;15/10/2013;84;430;Masculin\n";
    ASSERT_EQ(RunTool(dir, "brelvane-table",
                      "import " + dir.file("in.csv") + " " + dir.file("work/data"), dir.path())
                  .status,
              0);
  }
  // Runs inside work, so the argument "data" means work/data and a relative output path lands
  // under work.
  ToolRun report(const std::string& args) {
    return RunTool(dir, "brelvane-report", args, dir.file("work"));
  }
  TempDir dir;
};

TEST_F(BrelvaneReport, EveryKindOfBothReportsFromARelativeFolder) {
  struct Kind {
    const char* name;
    std::string magic;
  };
  const Kind kinds[] = {{"csv", "\xEF\xBB\xBF\""},   {"doc", "{\\rtf1"},
                        {"html", "<!DOCTYPE html>"}, {"pdf", "%PDF-1.4"},
                        {"rtf", "{\\rtf1"},          {"txt", "\xEF\xBB\xBF"},
                        {"xls", "\xD0\xCF\x11\xE0"}, {"xml", "<?xml"}};
  for (const char* which : {"list", "sheet"}) {
    for (const Kind& k : kinds) {
      // the kind decides the content, whatever the name says
      std::string output = std::string("out/") + which + "." + k.name + ".bin";
      // The folder has to exist beforehand because the tool refuses an output whose folder is
      // missing; repeating the call on an existing folder does nothing.
      std::filesystem::create_directories(dir.file("work/out"));
      ToolRun r =
          report(std::string(which) + " --kind " + k.name + " --output " + output + " data");
      ASSERT_EQ(r.status, 0) << which << " " << k.name << ": " << r.err;
      // rfind with position 0 tests the start of the file alone, so a match further in does not
      // count.
      EXPECT_EQ(ReadFile(dir.file("work/" + output)).rfind(k.magic, 0), 0u)
          << which << " " << k.name;
    }
  }
  std::string list = ReadFile(dir.file("work/out/list.csv.bin"));
  EXPECT_LT(list.find("\"DUPONT\""), list.find("\"ÉTIENNE\""));
  EXPECT_NE(list.find("\"Zoë\""), std::string::npos);
}

TEST_F(BrelvaneReport, SheetOfTheFirstExamInNameOrderMatchingTheName) {
  struct Case {
    std::string args;
    const char* first;
    const char* absent;
  };
  // The sheet search ignores case in both names: dupont and 'jérôme' find DUPONT Jérôme. The
  // history report is stricter about the first name.
  const Case cases[] = {
      {"", "Marc", "Jérôme"},  // the first in name order: of the two DUPONT, Marc came first
      {"--name dupont --first 'jérôme'", "Jérôme", "Marc"},
      {"--name ÉTIENNE", "Zoë", "DUPONT"},
  };
  for (const Case& c : cases) {
    ToolRun r = report("sheet --kind txt --output fiche.txt " + c.args + " data");
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    std::string text = ReadFile(dir.file("work/fiche.txt"));
    EXPECT_NE(text.find(c.first), std::string::npos) << c.args << "\n" << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.args << "\n" << text;
  }
  // The worked example's values on its sheet.
  ASSERT_EQ(report("sheet --kind csv --output fiche.csv --name DUPONT --first Jérôme data").status,
            0);
  // Jérôme's exam has rate 84 and QT 430: 60000 / 84 gives 714 ms, and 480 and 508 are the
  // FRIDERICIA and BAZETT values that brelvane-qtc prints for the same input.
  std::string csv = ReadFile(dir.file("work/fiche.csv"));
  for (const char* value :
       {"\"84 bats/min\"", "\"714 ms\"", "\"480 ms\"", "\"508 ms\"", "\"Jérôme\""}) {
    EXPECT_NE(csv.find(value), std::string::npos) << value << "\n" << csv;
  }
}

TEST_F(BrelvaneReport, ErrorsAreNamedAndEndWithAFailingStatus) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // The first five cases fail on the arguments alone. The last three are well formed and fail on
  // the data or the output folder; the MARTIN message names the data folder by its full path
  // although it was given as a relative one.
  const Case cases[] = {
      {"list --kind odt --output x data", 2, "unknown kind \"odt\""},
      {"list --output x data", 2, "--kind is missing"},
      {"sheet --kind pdf data", 2, "--output is missing"},
      {"list --kind pdf --output x --name DUPONT data", 2, "--name and --first choose"},
      {"summary --kind pdf --output x data", 2, "unknown report \"summary\""},
      {"sheet --kind pdf --output x.pdf --name MARTIN data", 1,
       "no exam named \"MARTIN\" in " + dir.file("work/data/")},
      {"list --kind pdf --output x.pdf missing", 1, "file not found"},
      {"list --kind pdf --output absent/x.pdf data", 1,
       "Impossible de créer le fichier absent/x.pdf : le dossier absent n'existe pas"},
  };
  for (const Case& c : cases) {
    ToolRun r = report(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // A failed run must leave no output file, not even an empty one; these are the names used by the
  // cases above.
  EXPECT_FALSE(std::filesystem::exists(dir.file("work/x.pdf")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("work/x")));
  ToolRun help = report("--help");
  EXPECT_EQ(help.status, 0);
}

TEST_F(BrelvaneReport, HistoryOfOnePatientAndItsStatuses) {
  // At 60 beats/min RR is 1000 ms, so the corrected value equals the QT. The 2015 exam is
  // therefore 505, which passes the 500 limit and is 505 - 480 = +25 over the 2013 exam: both
  // alerts fire on it.
  std::ofstream(dir.file("more.csv"), std::ios::binary)
      << "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;SEXE\n"
         "DUPONT;Jérôme;01/02/1960;15/01/2015;60;505;Masculin\n"
         "DUPONT;Jérôme;01/02/1960;;60;400;Masculin\n";
  ASSERT_EQ(RunTool(dir, "brelvane-table", "import " + dir.file("more.csv") + " " +
                                               dir.file("work/data"),
                    dir.path())
                .status,
            0);
  ToolRun r = report("history --name DUPONT --first 'Jérôme' --kind csv --output h.csv data");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = ReadFile(dir.file("work/h.csv"));
  // The patient's three exams (Marc is another patient), the one without a date first; the
  // exam of 15/01/2015 at 505 ms with both alerts.
  for (const char* expected : {"\"Évolution du QTc\"", "\"Jérôme\"", "\"01/02/1960\"",
                               "\"15/10/2013\"", "\"15/01/2015\"", "\"480\"", "\"505\"",
                               "\"QTc > 500 ms\"", "\"+25\""})
    EXPECT_NE(csv.find(expected), std::string::npos) << expected << "\n" << csv;
  EXPECT_EQ(csv.find("Marc"), std::string::npos) << csv;
  // With Marc's exam left out, "400" can only come from the undated exam, so its position before
  // the first date shows that undated exams lead.
  EXPECT_LT(csv.find("\"400\""), csv.find("\"15/10/2013\""));
  ASSERT_EQ(report("history --name DUPONT --first 'Jérôme' --kind pdf --output h.pdf data").status,
            0);
  EXPECT_EQ(ReadFile(dir.file("work/h.pdf")).rfind("%PDF-1.4", 0), 0u);

  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // DUPON shows that the beginning of a name is not enough, and marc that the first name is
  // case-sensitive here. Leaving out either name is refused with status 2 before any search.
  const Case cases[] = {
      // The name as the name index compares it, the first name exactly.
      {"history --name DUPONT --first Marcel --kind pdf --output x.pdf data", 1,
       "no exam of \"DUPONT Marcel\" in " + dir.file("work/data/")},
      {"history --name DUPON --first Marc --kind pdf --output x.pdf data", 1, "no exam of"},
      {"history --name DUPONT --first marc --kind pdf --output x.pdf data", 1, "no exam of"},
      {"history --name DUPONT --kind pdf --output x.pdf data", 2,
       "the history needs --name and --first"},
      {"history --first Marc --kind pdf --output x.pdf data", 2, "--first goes with --name"},
      {"history --name DUPONT --first Marc --output x.pdf data", 2, "--kind is missing"},
  };
  for (const Case& c : cases) {
    ToolRun run = report(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("work/x.pdf")));
  // Trailing spaces in either name do not prevent a match: this finds Marc's exam and succeeds.
  EXPECT_EQ(report("history --name 'DUPONT ' --first 'Marc  ' --kind txt --output m.txt data")
                .status,
            0);
}

}  // namespace
