// Importers of brelvane-table run as real processes on one table, some killed with SIGKILL at
// random moments; afterwards, without any reindex, the table, its tags and every reader agree,
// and no row saved before the kill is lost or shown twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

const std::string kTool = std::string(BRELVANE_BINARY_DIR) + "/tools/brelvane-table";

// brelvane-table with its output thrown away; the process id.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string tool = kTool;
  argv.push_back(tool.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Rows "w<importer>-<row>" with names that spread over the whole tree.
std::string WriteInput(const TempDir& dir, int importer, int rows) {
  const std::string path = dir.file("in" + std::to_string(importer) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << "NOM;PRENOM;FREQUENCE;MAXIMAL\n";
  std::mt19937 random(static_cast<unsigned>(importer * 7919 + rows));
  for (int r = 1; r <= rows; ++r) {
    out << "NOM" << (random() % 100000) << ";w" << importer << "-" << r << ";"
        << 40 + (random() % 100) << ";" << 300 + (random() % 200) << "\n";
  }
  return path;
}

bool HaveDbfread() {
  return std::filesystem::exists("/usr/bin/python3") &&
         Capture("/usr/bin/python3 -c 'import dbfread; print(1)' 2>&1").rfind("1", 0) == 0;
}

// PRENOM of every row an outside reader yields, in file order.
std::vector<std::string> ReadWithDbfread(const std::string& table) {
  const std::string script =
      "import dbfread\n"
      "for r in dbfread.DBF(\"" +
      table +
      "\", encoding=\"cp850\"):\n"
      "    print(r[\"PRENOM\"])\n";
  std::istringstream lines(Capture("/usr/bin/python3 -c '" + script + "' 2>&1"));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// PRENOM of every row that dump lists.
std::vector<std::string> ReadWithDump(const std::string& data, int* status) {
  const std::string out = Capture(kTool + " dump " + data + " 2>/dev/null; echo \"#$?\"");
  std::istringstream lines(out);
  std::vector<std::string> names;
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    if (line.rfind("#", 0) == 0) {
      *status = std::stoi(line.substr(1));
      break;
    }
    const std::size_t first = line.find(';');
    names.push_back(line.substr(first + 1, line.find(';', first + 1) - first - 1));
  }
  return names;
}

std::uint32_t HeaderCount(const std::string& table) {
  const std::string bytes = ReadFile(table);
  if (bytes.size() < 12) return 0;
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
}

std::int64_t RowsInFile(const std::string& table) {
  const std::string bytes = ReadFile(table);
  const auto u16 = [&](std::size_t i) {
    return static_cast<std::int64_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  return (static_cast<std::int64_t>(bytes.size()) - u16(8)) / u16(10);
}

struct Trial {
  int importers;
  int rows;
  bool kill;
  bool appendAfter;  // another import once the kill is over
};

// Runs one trial and checks everything a user could meet afterwards.
void RunTrial(const Trial& trial, std::mt19937& random) {
  TempDir dir;
  const std::string data = dir.path();
  ASSERT_EQ(Capture(kTool + " create " + data + " >/dev/null 2>&1; echo $?"), "0\n");
  const std::string table = data + "/brelvane.DBF";
  std::vector<pid_t> pids;
  for (int i = 0; i < trial.importers; ++i) {
    pids.push_back(Spawn({"import", WriteInput(dir, i, trial.rows), data}));
    ASSERT_GT(pids.back(), 0);
  }
  const int victim = static_cast<int>(random() % static_cast<unsigned>(trial.importers));
  if (trial.kill) {
    // Once the importers are at work, a moment anywhere in the next stretch of appends.
    const auto start = std::chrono::steady_clock::now();
    while (RowsInFile(table) < 5 + static_cast<std::int64_t>(random() % 40) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pids[static_cast<std::size_t>(victim)], SIGKILL);
  }
  std::vector<int> status;
  for (pid_t pid : pids) status.push_back(Wait(pid));
  int expectedRows = 0;
  for (int i = 0; i < trial.importers; ++i) {
    if (trial.kill && i == victim) continue;
    EXPECT_EQ(status[static_cast<std::size_t>(i)], 0) << "importer " << i;
    expectedRows += trial.rows;
  }
  if (trial.appendAfter) {
    // The next writer after the kill repairs what it left; its rows come in sound.
    ASSERT_EQ(Capture(kTool + " import " + WriteInput(dir, 9, 20) + " " + data +
                      " >/dev/null 2>&1; echo $?"),
              "0\n");
  }

  // No reindex: the tool's check and both readers see one and the same table.
  const std::string checked = Capture(kTool + " check " + data + " 2>/dev/null");
  EXPECT_EQ(checked, table + ": no problem found\n");
  EXPECT_EQ(HeaderCount(table), static_cast<std::uint32_t>(RowsInFile(table)));
  int dumpStatus = -1;
  const std::vector<std::string> dumped = ReadWithDump(data, &dumpStatus);
  EXPECT_EQ(dumpStatus, 0);
  std::map<std::string, int> seen;
  for (const std::string& name : dumped) ++seen[name];
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name << " listed " << n << " times";
  for (int i = 0; i < trial.importers; ++i) {
    // The killed importer's rows that made it are those it read first, and no other.
    int present = 0;
    for (int r = 1; r <= trial.rows; ++r)
      present += seen.count("w" + std::to_string(i) + "-" + std::to_string(r)) ? 1 : 0;
    if (trial.kill && i == victim) {
      for (int r = 1; r <= present; ++r) {
        EXPECT_TRUE(seen.count("w" + std::to_string(i) + "-" + std::to_string(r)))
            << "row " << r << " of the killed importer is missing, " << present << " are there";
      }
      expectedRows += present;
    } else {
      EXPECT_EQ(present, trial.rows) << "importer " << i;
    }
  }
  if (trial.appendAfter) expectedRows += 20;
  EXPECT_EQ(static_cast<int>(dumped.size()), expectedRows);
  if (HaveDbfread()) {
    std::vector<std::string> outside = ReadWithDbfread(table);
    std::vector<std::string> ours = dumped;
    std::sort(outside.begin(), outside.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(outside, ours) << "an outside reader sees other rows than dump";
  }
}

TEST(BrelvaneTableCrash, ConcurrentImportersOneKilledLeaveATableEveryReaderAgreesOn) {
  std::random_device seed;
  const unsigned s = seed();
  std::mt19937 random(s);
  SCOPED_TRACE("seed " + std::to_string(s));
  // Without a kill first: the count must equal the rows after any number of appenders.
  for (const Trial& t : {Trial{4, 300, false, false}, Trial{4, 300, true, false},
                         Trial{4, 300, true, false}, Trial{4, 300, true, true}}) {
    SCOPED_TRACE(std::string(t.kill ? "one importer killed" : "no kill") +
                 (t.appendAfter ? ", then an append" : ""));
    RunTrial(t, random);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BrelvaneTableCrash, AKilledImportIsRepairedByTheNextAppend) {
  std::random_device seed;
  const unsigned s = seed();
  std::mt19937 random(s);
  SCOPED_TRACE("seed " + std::to_string(s));
  for (int i = 0; i < 3; ++i) {
    RunTrial(Trial{1, 600, true, i != 0}, random);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
