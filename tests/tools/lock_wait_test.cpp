// A workstation stopped (SIGSTOP) in the middle of an import, holding the table's and the
// index's locks: every other command waits for it, says so once on standard error (naming the
// workstation where it can be known), and with --wait gives up as on a locked record. Once the
// stopped one goes on, everything works again and nothing was lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/exam_table.h"
#include "platform/os/env.h"
#include "platform/os/lock_wait.h"
#include "support/stopped_writer.h"
#include "support/temp_dir.h"
#include "tool_run.h"
#include "tools/lock_wait_option.h"

namespace {

using namespace brelvane;
using namespace brelvane::testing;

const char kNotice[] = "est verrouillé par le poste « ";
const char kLocked[] = "Record locked.";

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void WriteCsv(const std::string& path, const std::string& name) {
  std::ofstream out(path);
  out << "NOM;PRENOM;NAISSANCE;EXAMEN;FREQUENCE;MAXIMAL;REMARQUE;SEXE\n"
      << name << ";Paul;01/02/1960;03/04/2020;70;400;;Masculin\n";
}

TEST(StoppedWorkstation, EveryCommandGivesUpAfterItsWaitNamingTheHolder) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  ASSERT_EQ(RunTool(dir, "create .").status, 0);
  WriteCsv(dir.file("one.csv"), "MARTIN");
  ASSERT_EQ(RunTool(dir, "import one.csv .").status, 0);
  WriteCsv(dir.file("two.csv"), "ZOLA");

  // The edit starts before the other workstation stops.
  auto dbf1 = CreateDbf1(folder);
  dbf1->open();
  dbf1->first();
  dbf1->edit();
  dbf1->fieldByName("NOM").setAsString("MARTINEZ");

  StoppedWriter stopped(folder);
  const std::string host = Env::System()->hostName();
  const struct {
    const char* what;
    bool report;
    const char* args;
  } commands[] = {
      {"dump", false, "dump --wait 1 ."},
      {"check", false, "check --wait 1 ."},
      {"import", false, "import two.csv --wait 1 ."},
      {"locate", true, "sheet --kind txt --output sheet.txt --name MARTIN --wait 1 ."},
  };
  for (const auto& c : commands) {
#ifndef BRELVANE_REPORT_TOOL
    if (c.report) continue;
#endif
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run =
        c.report ? RunBuiltTool(dir, "brelvane-report", c.args) : RunTool(dir, c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    EXPECT_EQ(Occurrences(run.err, kNotice + host + " »"), 1) << c.what << ": " << run.err;
    EXPECT_EQ(Occurrences(run.err, kLocked), 1) << c.what << ": " << run.err;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.what;
  }

  // An edit in this process: the post waits for the index, gives up, and the row stays in
  // edit state with what was typed.
  {
    ToolLockWaitObserver observer("test", 1.0, std::cerr);
    ScopedLockWaitObserver observing(&observer);
    try {
      dbf1->post();
      ADD_FAILURE() << "the post did not wait for the stopped workstation";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(kLocked), std::string::npos) << e.what();
    }
    EXPECT_EQ(dbf1->state(), dsEdit);
    EXPECT_EQ(dbf1->fieldByName("NOM").asString(), "MARTINEZ");
  }

  // The stopped workstation goes on: its row is in, the edit goes through, nothing is lost.
  EXPECT_EQ(stopped.finish(), 0);
  dbf1->post();
  dbf1->close();
  const ToolRun dump = RunTool(dir, "dump --wait 1 .");
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("MARTINEZ;"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("STOPPE;"), std::string::npos) << dump.out;
  const ToolRun check = RunTool(dir, "check .");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(StoppedWorkstation, WithoutWaitTheToolWaitsAndSaysSoOnce) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  ASSERT_EQ(RunTool(dir, "create .").status, 0);
  StoppedWriter stopped(folder);
  // The holder goes on after three seconds: the dump then lists its row.
  const pid_t resumer = ::fork();
  if (resumer == 0) {
    ::usleep(3000 * 1000);
    ::kill(stopped.pid(), SIGCONT);
    ::_exit(0);
  }
  const ToolRun dump = RunTool(dir, "dump .");
  int status = 0;
  ::waitpid(resumer, &status, 0);
  EXPECT_EQ(stopped.finish(), 0);
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(Occurrences(dump.err, kNotice), 1) << dump.err;
  EXPECT_EQ(Occurrences(dump.err, kLocked), 0) << dump.err;
  EXPECT_NE(dump.out.find("STOPPE;"), std::string::npos) << dump.out;
}

TEST(WaitOption, IsReadAndRefusedWhenItIsNoNumberOfSeconds) {
  const struct {
    std::vector<std::string> args;
    std::optional<double> seconds;
    bool refused;
    std::vector<std::string> left;
  } cases[] = {
      {{"dump", "--wait", "1.5", "DIR"}, 1.5, false, {"dump", "DIR"}},
      {{"--wait=0", "check"}, 0.0, false, {"check"}},
      {{"dump", "DIR"}, std::nullopt, false, {"dump", "DIR"}},
      {{"dump", "--wait"}, std::nullopt, true, {}},
      {{"dump", "--wait", "-1"}, std::nullopt, true, {}},
      {{"dump", "--wait", "deux"}, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    std::optional<double> seconds;
    const std::optional<std::string> problem = TakeWaitOption(args, seconds);
    EXPECT_EQ(problem.has_value(), c.refused) << c.args[1];
    if (c.refused) continue;
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(args, c.left);
  }
  TempDir dir;
  const ToolRun run = RunTool(dir, "dump --wait deux .");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--wait needs a number of seconds"), std::string::npos) << run.err;
}

}  // namespace
