// Child processes for the tests where several programs share one file: a body run in a fork,
// its result the child's exit status.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brelvane::testing {

// Runs `body` in a child process; its result is the child's exit status (0 = success, 2 = it
// threw).
inline pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  return pid;
}

// The exit status of child `pid` once it ends; -1 when it did not exit normally.
inline int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace brelvane::testing
