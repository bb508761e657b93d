/*
 * Keeps one process-wide observer and runs lock waits against it. A caller whose attempt was
 * refused calls `keepWaiting`, which opens a `LockWait` on the first refusal, sleeps, then lets
 * the observer go on or stop; destroying the waiter reports the end. `LockWaitText` turns such a
 * wait into the French notice, asking for the holder only at that point.
 */
#include "platform/os/lock_wait.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace brelvane {

namespace {

// Borrowed, not owned: whoever installs an observer must keep it alive until it is replaced.
LockWaitObserver* g_observer = nullptr;

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

std::string DateAndTime(const LocalDateTime& t) {
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", t.day, t.month, t.year);
  return std::string("le ") + date + " à " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" +
         TwoDigits(t.second);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LockWait::LockWait(std::string fileName, LocalDateTime startedAt,
                   std::function<LockWaitHolder()> describeHolder)
    : fileName_(std::move(fileName)),
      startedAt_(startedAt),
      start_(std::chrono::steady_clock::now()),
      describeHolder_(std::move(describeHolder)) {}

// Measured on the steady clock, so that setting the computer's clock does not distort it;
// `startedAt_` serves for display only.
int LockWait::waitedMilliseconds() const {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start_)
                              .count());
}

// The answer is kept even when it is empty, so a later call does not ask again. Without a
// `describeHolder_` function the holder is simply unknown. The reference lives as long as this
// wait.
const LockWaitHolder& LockWait::holder() const {
  if (!holder_) holder_ = describeHolder_ ? describeHolder_() : LockWaitHolder{};
  return *holder_;
}

std::string ProcessName(int pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // A process that has ended leaves no file to open; the read then fails and the name stays empty.
  std::getline(comm, name);
  return name;
}

LockWaitObserver* SetLockWaitObserver(LockWaitObserver* observer) {
  LockWaitObserver* previous = g_observer;
  g_observer = observer;
  return previous;
}

LockWaitObserver* CurrentLockWaitObserver() {
  return g_observer;
}

LockWaiter::LockWaiter(Env& env, std::string fileName, int retryMilliseconds,
                       std::function<LockWaitHolder()> describeHolder)
    : env_(env),
      retryMilliseconds_(retryMilliseconds),
      fileName_(std::move(fileName)),
      describeHolder_(std::move(describeHolder)) {}

LockWaiter::~LockWaiter() {
  // `wait_` is set by the first refusal, so a lock had at the first attempt reports nothing. The
  // observer told is the one installed now.
  if (wait_ && g_observer != nullptr) g_observer->waitEnded(*wait_);
}

bool LockWaiter::keepWaiting() {
  // A stop is final: later calls return at once, without sleeping or asking again.
  if (stopped_) return false;
  if (!wait_) wait_.emplace(fileName_, env_.localNow(), describeHolder_);
  env_.sleepMilliseconds(retryMilliseconds_);
  if (g_observer != nullptr && !g_observer->stillWaiting(*wait_)) {
    stopped_ = true;
    return false;
  }
  return true;
}

std::string LockWaitText(const LockWait& wait) {
  const LockWaitHolder& holder = wait.holder();
  std::string text = "Le fichier « " + BaseName(wait.fileName()) + " » est verrouillé ";
  if (!holder.host.empty()) {
    text += "par le poste « " + holder.host + " »";
    if (holder.processId > 0) {
      text += " (";
      if (!holder.program.empty()) text += holder.program + ", ";
      text += "programme n° " + std::to_string(holder.processId) + ")";
    }
  } else {
    text +=
        "par un autre poste, dont le nom ne peut pas être connu (la table ne porte pas de "
        "marque de verrou)";
  }
  // Without the holder's own time, the start of our wait is only a lower bound, since the lock was
  // already taken then; hence "au moins".
  if (holder.since) {
    text += " depuis " + DateAndTime(*holder.since) + ".";
  } else {
    text += " depuis au moins " + DateAndTime(wait.startedAt()) + ".";
  }
  text +=
      "\nBRELVANE attend que ce poste libère la table. S'il est arrêté ou bloqué, "
      "redémarrez-le, ou cessez d'attendre : l'opération en cours sera abandonnée.";
  return text;
}

}  // namespace brelvane
