// Helpers the tests of brelvane-table share: a command's output, and the tool run as a
// process with its output, errors and exit status (whole files in and out: support/temp_dir.h).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace brelvane::testing {

struct ToolRun {
  std::string out;
  std::string err;
  int status;
};

// Runs the build's tool `program` with `args` in `cwd` (`dir` unless given), without the data
// folder of the environment, its standard error kept in `dir`.
inline ToolRun RunBuiltTool(const TempDir& dir, const std::string& program, const std::string& args,
                            const std::string& cwd = "") {
  const std::string errPath = dir.file("stderr.txt");
  const std::string cmd = "cd \"" + (cwd.empty() ? dir.path() : cwd) +
                          "\" && env -u BRELVANE_DATA_DIR " + std::string(BRELVANE_BINARY_DIR) +
                          "/tools/" + program + " " + args + " 2>" + errPath;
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

// brelvane-table, which most tool tests run.
inline ToolRun RunTool(const TempDir& dir, const std::string& args, const std::string& cwd = "") {
  return RunBuiltTool(dir, "brelvane-table", args, cwd);
}

}  // namespace brelvane::testing
