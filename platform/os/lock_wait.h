// Waiting for a lock that another program holds. Waiting is right (the other program finishes
// its change and lets go), waiting blind is not: a workstation that was stopped, or hangs, while
// it holds a lock would freeze every other one without a word. Every lock wait of the engine
// therefore runs through a `LockWaiter`, which reports "still waiting" to the process's
// `LockWaitObserver` (the desktop shows a notice with a button to stop, the tools print a line
// and give up after their --wait), and which stops when the observer says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/env.h"

namespace brelvane {

// Who holds a lock, as far as it can be learnt.
struct LockWaitHolder {
  // The workstation's name (a lock stamp's, or this computer's for a holder found on it);
  // empty when it cannot be known.
  std::string host;
  // When it took the lock (from its lock stamp); none when it cannot be known.
  std::optional<LocalDateTime> since;
  // The holder's process on this computer, when the system names it; 0 otherwise.
  int processId = 0;
  // That process's program name, when known.
  std::string program;
};

// The name of process `pid` of this computer (its program's), empty when unknown.
std::string ProcessName(int pid);

// One wait under way.
class LockWait {
 public:
  // `describeHolder` is asked once, the first time somebody wants to know.
  LockWait(std::string fileName, LocalDateTime startedAt,
           std::function<LockWaitHolder()> describeHolder);

  // The file whose lock is awaited.
  const std::string& fileName() const { return fileName_; }
  // When this wait began.
  const LocalDateTime& startedAt() const { return startedAt_; }
  // How long it has lasted so far.
  int waitedMilliseconds() const;
  const LockWaitHolder& holder() const;

 private:
  std::string fileName_;
  LocalDateTime startedAt_;
  std::chrono::steady_clock::time_point start_;
  std::function<LockWaitHolder()> describeHolder_;
  mutable std::optional<LockWaitHolder> holder_;
};

// What the desktop and the tools install to hear of lock waits. One thread.
class LockWaitObserver {
 public:
  virtual ~LockWaitObserver() = default;
  // Called after every refused attempt of a wait, from its first; false stops the wait (the
  // operation then fails as on a locked record).
  virtual bool stillWaiting(const LockWait& wait) = 0;
  // The wait is over: the lock was had, or the wait was stopped.
  virtual void waitEnded(const LockWait& /*wait*/) {}
};

// The process's observer; none waits without a word for as long as it takes. The previous one
// is returned.
LockWaitObserver* SetLockWaitObserver(LockWaitObserver* observer);
LockWaitObserver* CurrentLockWaitObserver();

// Installs an observer for its lifetime.
class ScopedLockWaitObserver {
 public:
  explicit ScopedLockWaitObserver(LockWaitObserver* observer)
      : previous_(SetLockWaitObserver(observer)) {}
  ~ScopedLockWaitObserver() { SetLockWaitObserver(previous_); }
  ScopedLockWaitObserver(const ScopedLockWaitObserver&) = delete;
  ScopedLockWaitObserver& operator=(const ScopedLockWaitObserver&) = delete;

 private:
  LockWaitObserver* previous_;
};

// The retry loop of one wait: the caller tries, and on a refusal asks `keepWaiting`, which
// sleeps `retryMilliseconds` and hears the observer.
class LockWaiter {
 public:
  LockWaiter(Env& env, std::string fileName, int retryMilliseconds,
             std::function<LockWaitHolder()> describeHolder);
  ~LockWaiter();
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;

  // False when the wait is to stop.
  bool keepWaiting();

 private:
  Env& env_;
  int retryMilliseconds_;
  std::string fileName_;
  std::function<LockWaitHolder()> describeHolder_;
  std::optional<LockWait> wait_;
  bool stopped_ = false;
};

// The notice of a wait, in the words the desktop shows and the tools print: which file, which
// workstation holds it (or that it cannot be known) and since when.
std::string LockWaitText(const LockWait& wait);

// How long a wait lasts before the desktop and the tools speak of it.
inline constexpr int kLockWaitNoticeMilliseconds = 2000;

}  // namespace brelvane
