// The standard output of a shell command, for the tests that run other programs as readers
// of our files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace brelvane::testing {

inline std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

}  // namespace brelvane::testing
