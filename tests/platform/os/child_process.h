// A forked child process that talks to the test through two pipes, one byte per message, so
// that a test can hold a file or a lock in another process and tell it when to let go.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace brelvane::testing {

// The child's side of the pipes.
class ChildChannel {
 public:
  ChildChannel(int in, int out) : in_(in), out_(out) {}
  void send(char c) {
    while (::write(out_, &c, 1) != 1) {
    }
  }
  // Blocks until the test sends a byte; 0 when the test went away.
  char receive() {
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }

 private:
  int in_;
  int out_;
};

class ChildProcess {
 public:
  // Runs `body` in a forked child; the child ends with status 0 after it, 3 when it throws.
  explicit ChildProcess(const std::function<void(ChildChannel&)>& body) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ChildChannel channel(toChild[0], fromChild[1]);
      int status = 0;
      try {
        body(channel);
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    out_ = toChild[1];
    in_ = fromChild[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(char c) {
    while (::write(out_, &c, 1) != 1) {
    }
  }
  // Blocks until the child sends a byte; 0 when the child ended without one.
  char receive() {
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  // Whether the child has sent a byte (or ended) within `ms` milliseconds. Used only to show
  // that a child is still blocked; a correct program never makes this flaky, as a blocked child
  // stays blocked until the test releases it.
  bool readyWithin(int ms) {
    struct pollfd p = {in_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Waits for the child to end; its exit status (-1 when it did not exit normally).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

}  // namespace brelvane::testing
