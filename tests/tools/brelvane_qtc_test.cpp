// The command-line tool, run as a process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

namespace {

// Each test passes an argument string to run(), which starts the tool through the shell and hands
// back its standard output and exit status. The expected statuses separate three outcomes: 0 for a
// result or the help, 2 for arguments that are refused, and 1 for a heart rate that is accepted as
// an argument but yields no result.
struct ToolRun {
  std::string out;
  int status;
};

// The shell splits args, so a case can quote a value or pass an empty one as ''. Error output is
// dropped; a status of -1 means the pipe could not be opened or the process did not exit normally.
ToolRun run(const std::string& args) {
  const std::string cmd =
      std::string(BRELVANE_BINARY_DIR) + "/tools/brelvane-qtc " + args + " 2>/dev/null";
  ToolRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  std::array<char, 512> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // Output is read to its end first, since closing the pipe early could stop a tool that is still
  // writing.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(BrelvaneQtc, PrintsTheFormValuesAndTheClass) {
  // RR is 60000 / 84 = 714 ms, and HODGES gives 430 + 1.75 x (84 - 60) = 472. The class follows
  // FRIDERICIA: 480 is above the 440 limit for Masculin, hence long.
  const ToolRun r = run("84 430 Masculin");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Intervalle RR: 714 ms\n"
            "Formule de BAZETT: 508 ms\n"
            "Formule de FRIDERICIA: 480 ms\n"
            "Formule de HODGES: 472 ms\n"
            "Formule de RAUTAHARJU: 483 ms\n"
            "Formule de SAGIE: 474 ms\n"
            "Formule de TABO: 490 ms\n"
            "Intervalle QT long\n");
  EXPECT_NE(run("120 350 Féminin").out.find("\nIntervalle QT normal\n"), std::string::npos);
  // without a sex, no class line
  const ToolRun plain = run("60 400");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("Intervalle QT "), std::string::npos);
}

// At 60 beats/min RR is 1000 ms and the Fridericia value is the QT itself: the limits of the
// classes are reached exactly.
TEST(BrelvaneQtc, ClassLineAtEachLimitAndForEachSexText) {
  // Normal runs from 350 to 440 for Masculin and from 350 to 460 for Féminin, both ends included.
  // A sex text that is not matched exactly, lower case or empty included, leaves the title without
  // a class.
  const struct {
    const char* args;
    const char* title;
  } cases[] = {
      {"60 345 Masculin", "Intervalle QT court"},  {"60 349 Masculin", "Intervalle QT court"},
      {"60 350 Masculin", "Intervalle QT normal"}, {"60 351 Masculin", "Intervalle QT normal"},
      {"60 440 Masculin", "Intervalle QT normal"}, {"60 441 Masculin", "Intervalle QT long"},
      {"60 349 Féminin", "Intervalle QT court"},   {"60 350 Féminin", "Intervalle QT normal"},
      {"60 441 Féminin", "Intervalle QT normal"},  {"60 460 Féminin", "Intervalle QT normal"},
      {"60 461 Féminin", "Intervalle QT long"},    {"60 450 masculin", "Intervalle QT"},
      {"60 450 Autre", "Intervalle QT"},           {"60 450 ''", "Intervalle QT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 0);
    // The leading newline makes the title match a whole last line. The size check before substr
    // keeps the unsigned subtraction from wrapping on short output.
    const std::string last = "\n" + std::string(c.title) + "\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  }
}

TEST(BrelvaneQtc, RefusesBadArguments) {
  for (const char* args : {"", "84", "abc 430", "84 abc", "0 430", "-5 430", "84 0", "84 -1",
                           "84.5 430", "84 430x", "40000 430", "84 430 Masculin extra"}) {
    SCOPED_TRACE(args);
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

TEST(BrelvaneQtc, HelpIsTheUsageOnStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const ToolRun r = run(option);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: brelvane-qtc HEART_RATE QT [SEXE]\n", 0), 0u);
    EXPECT_NE(r.out.find("  SEXE "), std::string::npos);
  }
  // Help is accepted as the sole argument; with another one beside it the command line is refused.
  EXPECT_EQ(run("--help 430").status, 2);
}

TEST(BrelvaneQtc, HeartRateOfOneIsAnError) {
  const ToolRun r = run("1 400");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
