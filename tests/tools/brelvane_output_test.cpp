// What the tools write, and where: an export's target by its kind (a new file, a file of
// another account, a pipe, a device, a folder), the temporary files a killed export left, and
// the modes of what the programs create under every umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

using brelvane::testing::TempDir;
using namespace brelvane::testing;

struct Outcome {
  int status;
  std::string err;
};

// A command line of the tools, run under `umask`, bounded in time so that a tool that waits
// on a pipe fails the test instead of hanging it.
Outcome Tool(const TempDir& dir, const std::string& command, const char* umask = "022") {
  const std::string err = dir.file("err.txt");
  const int st =
      std::system(("umask " + std::string(umask) + " && env -u BRELVANE_DATA_DIR timeout 60 " +
                   std::string(BRELVANE_BINARY_DIR) + "/tools/" + command + " >/dev/null 2>" + err)
                      .c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(err)};
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// The exports that write a file the user names: the exam list and the data export.
std::vector<std::string> Exports(const std::string& data, const std::string& target) {
  std::vector<std::string> commands = {"brelvane-table export --format csv --output '" + target +
                                       "' " + data};
#ifdef BRELVANE_REPORT_TOOL
  commands.push_back("brelvane-report list --kind csv --output '" + target + "' " + data);
#endif
  return commands;
}

class ToolOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.file("data");
    ASSERT_EQ(Tool(dir, "brelvane-table create " + data).status, 0);
  }
  TempDir dir;
  std::string data;
};

// Only a regular file is replaced; anything else that exists under the name is refused and
// left as it is, with a French message, and the status says the export failed.
TEST_F(ToolOutput, OnlyARegularFileIsReplacedWhateverElseTheTargetIs) {
  struct Target {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: cannot be made here
    std::function<bool(const struct stat&)> still;
    const char* words;
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Target> targets = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0660) == 0; },
       [](const struct stat& st) { return S_ISFIFO(st.st_mode); }, "c'est un tube (FIFO)"},
      {"device",
       [root](const std::string& p) {
         // A null device of our own, never the system's: a regression must not replace /dev/null.
         return root && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       [](const struct stat& st) { return S_ISCHR(st.st_mode); }, "c'est un périphérique"},
      {"folder", [](const std::string& p) { return std::filesystem::create_directory(p); },
       [](const struct stat& st) { return S_ISDIR(st.st_mode); }, "c'est un dossier"},
  };
  for (const Target& t : targets) {
    const std::string path = dir.file(t.name);
    if (!t.make(path)) {
      std::cout << "[ SKIPPED  ] " << t.name << ": cannot be made by this account\n";
      continue;
    }
    for (const std::string& command : Exports(data, path)) {
      SCOPED_TRACE(command);
      Outcome r = Tool(dir, command);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("Impossible d'enregistrer dans " + path + " : " + t.words),
                std::string::npos)
          << r.err;
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(t.still(st));
    }
  }
  // The refusals left no temporary file behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// A replaced file is the same file to everybody who could read it: its mode, owner and group
// stay. A new one is the practice's: 0660.
TEST_F(ToolOutput, AReplacedFileKeepsItsModeOwnerAndGroup) {
  const bool root = ::geteuid() == 0;
  for (std::size_t i = 0; i < Exports(data, "").size(); ++i) {
    const std::string fresh = dir.file("fresh" + std::to_string(i) + ".csv");
    Outcome created = Tool(dir, Exports(data, fresh)[i], "000");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(ModeOf(fresh), 0660u);

    const std::string kept = dir.file("kept" + std::to_string(i) + ".csv");
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
    const uid_t uid = root ? 54321 : ::geteuid();
    const gid_t gid = root ? 54322 : ::getegid();
    ASSERT_EQ(::chown(kept.c_str(), uid, gid), 0);
    Outcome replaced = Tool(dir, Exports(data, kept)[i]);
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(ReadFile(kept), "old");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
  }
}

// The temporary files a killed export left are ours to remove once they are a day old; a
// younger one may belong to an export still running, and other hidden files are not ours.
TEST_F(ToolOutput, AnExportSweepsTheTemporaryFilesOfKilledExportsOlderThanADay) {
  const std::string old = dir.file(".liste.csv.0123456789ab.tmp");
  const std::string young = dir.file(".liste.csv.abcdef012345.tmp");
  const std::string other = dir.file(".notes.tmp");
  for (const std::string& p : {old, young, other}) std::ofstream(p) << "partial";
  const struct timeval twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0},
                                        {::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimes(old.c_str(), twoDaysAgo), 0);
  ASSERT_EQ(::utimes(other.c_str(), twoDaysAgo), 0);
  Outcome r = Tool(dir, Exports(data, dir.file("liste.csv")).back());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// Folders 0770 and files 0660 whatever the umask (the group is how a practice shares the
// folder); files that exist keep their mode; check warns when others can read the table.
TEST_F(ToolOutput, WhatTheProgramsCreateIsTheOwnersAndTheGroupsOnly) {
  for (const char* umask : {"000", "002", "022", "077"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    const std::string top = dir.file(std::string("u") + umask);
    const std::string folder = top + "/cabinet";
    ASSERT_EQ(Tool(dir, "brelvane-table create " + folder, umask).status, 0);
    EXPECT_EQ(ModeOf(top), 0770u);
    EXPECT_EQ(ModeOf(folder), 0770u);
    EXPECT_EQ(ModeOf(folder + "/brelvane.DBF"), 0660u);
    EXPECT_EQ(ModeOf(folder + "/brelvane.mdx"), 0660u);
    const std::string sheet = folder + "/fiche.csv";
    ASSERT_EQ(Tool(dir, Exports(folder, sheet).back(), umask).status, 0);
    EXPECT_EQ(ModeOf(sheet), 0660u);
  }
  // A table that exists keeps its mode through writes.
  ASSERT_EQ(::chmod((data + "/brelvane.DBF").c_str(), 0640), 0);
  std::ofstream(dir.file("in.txt")) << "NOM\nDURAND\n";
  ASSERT_EQ(Tool(dir, "brelvane-table import " + dir.file("in.txt") + " " + data).status, 0);
  EXPECT_EQ(ModeOf(data + "/brelvane.DBF"), 0640u);

  ToolRun quiet = RunTool(dir, "check " + data);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("warning"), std::string::npos) << quiet.out;
  ASSERT_EQ(::chmod((data + "/brelvane.DBF").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0775), 0);
  ToolRun warned = RunTool(dir, "check " + data);
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.out.find(data + "/brelvane.DBF: warning: the table can be read by every account "
                                   "of this computer (mode 0644)"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find("warning: its folder " + data + " can be read by every account"),
            std::string::npos)
      << warned.out;
}

}  // namespace
