// Kept reads: consecutive searches of a shared index file under one hold of the whole-index
// lock, the blocks read under it taken up again, the hold let go by bound or by a timer.
#include "dbf/index/index_kept_reads.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace brelvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::milliseconds(IndexFile::kKeptIdleMs);
constexpr auto kHoldMax = std::chrono::milliseconds(IndexFile::kKeptHoldMaxMs);
constexpr auto kPause = std::chrono::milliseconds(IndexFile::kKeptPauseMs);

}  // namespace

// Every kept hold of the process, so that a write through any open lets them go first: a
// hold of another open of the same file would keep the writer waiting for its timer.
std::mutex IndexFile::KeptReads::registryMutex;
std::vector<IndexFile::KeptReads*> IndexFile::KeptReads::registry;

IndexFile::KeptReads::KeptReads() : process(static_cast<int>(::getpid())) {
  std::lock_guard<std::mutex> lock(registryMutex);
  registry.push_back(this);
}

void IndexFile::KeptReads::releaseAllBut(const KeptReads* self) {
  std::lock_guard<std::mutex> lock(registryMutex);
  for (KeptReads* k : registry) {
    // A forked child holds copies of its parent's holds, whose locks are the parent's.
    if (k == self || k->process != ::getpid()) continue;
    // A search of another thread's open ends first; then its next one takes the hold again.
    std::lock_guard<std::mutex> held(k->mutex);
    k->letGo(Clock::now(), false);
  }
}

IndexFile::KeptReads::~KeptReads() {
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry.erase(std::find(registry.begin(), registry.end(), this));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    if (held) letGo(Clock::now(), false);
  }
  wake.notify_all();
  if (timer.joinable()) timer.join();
}

void IndexFile::KeptReads::letGo(Clock::time_point now, bool bounded) {
  if (!held) return;
  stream->releaseKept();
  held = false;
  stream = nullptr;
  slots.clear();
  if (bounded) nextTake = now + kPause;
}

void IndexFile::KeptReads::startTimer() {
  if (timer.joinable()) {
    wake.notify_one();
    return;
  }
  timer = std::thread([this] { run(); });
}

void IndexFile::KeptReads::run() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stop) {
    if (!held) {
      wake.wait(lock);
      continue;
    }
    // A search in progress holds the mutex: the hold never goes under it.
    const Clock::time_point bound = takenAt + kHoldMax;
    const Clock::time_point deadline = std::min(bound, lastUse + kIdle);
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      letGo(now, now >= bound);
      continue;
    }
    wake.wait_until(lock, deadline);
  }
}

IndexFile::SearchReads::SearchReads(IndexFile& file) : file_(file) {
  if (file_.searchDepth_ > 0 || file_.sharedReadsDepth_ > 0 || file_.headerLockDepth_ > 0 ||
      file_.batchDepth_ > 0 || file_.readBatchHeld_ || !file_.active() || !file_.needsLocks() ||
      file_.virtualLocks())
    return;
  active_ = file_.enterKeptReads();
}

IndexFile::SearchReads::~SearchReads() {
  if (active_) file_.leaveKeptReads();
}

bool IndexFile::enterKeptReads() {
  if (!kept_) kept_ = std::make_unique<KeptReads>();
  KeptReads& k = *kept_;
  k.mutex.lock();
  const Clock::time_point now = Clock::now();
  if (k.held && now - k.takenAt >= kHoldMax) k.letGo(now, true);
  LockResult taken = LockResult::lrFailed;
  if (!k.held && now >= k.nextTake) {
    // A writer that holds the lock is changing blocks: the search waits for it, holding
    // nothing, so that the writer's next try for page 0 finds it free.
    try {
      taken = keepShared(kHeaderLockOffset, 1);
    } catch (...) {
      k.mutex.unlock();
      throw;
    }
  }
  if (taken == LockResult::lrGranted) {
    k.held = true;
    k.stream = stream();
    // The bound counts from the grant, not from the wait for it.
    k.takenAt = Clock::now();
    k.generation = ++generationCounter_;
    k.slots.clear();
    if (k.blockSize != static_cast<std::size_t>(blockSize())) {
      k.blockSize = static_cast<std::size_t>(blockSize());
      k.blocks.reset(new std::uint8_t[kKeptBlocks * k.blockSize]);
    }
    k.startTimer();
  }
  if (!k.held) {
    k.mutex.unlock();
    return false;
  }
  k.lastUse = now;
  searchDepth_ = 1;
  setSharedReadsKept(true);
  return true;
}

void IndexFile::leaveKeptReads() {
  KeptReads& k = *kept_;
  setSharedReadsKept(false);
  searchDepth_ = 0;
  k.lastUse = Clock::now();
  k.mutex.unlock();
}

bool IndexFile::takeKeptGeneration() {
  if (searchDepth_ == 0 || !kept_->held) return false;
  readGeneration_ = kept_->generation;
  return true;
}

bool IndexFile::takeKeptBlock(std::int32_t page, std::uint8_t* buffer) {
  if (searchDepth_ == 0 || !readsCurrent_ || headerLockDepth_ > 0 || batchDepth_ > 0) return false;
  KeptReads& k = *kept_;
  if (!k.held || readGeneration_ != k.generation) return false;
  const auto it = k.slots.find(page);
  if (it == k.slots.end()) return false;
  std::memcpy(buffer, k.blocks.get() + it->second * k.blockSize, k.blockSize);
  return true;
}

void IndexFile::keepBlock(std::int32_t page, const std::uint8_t* buffer) {
  if (searchDepth_ == 0 || !readsCurrent_ || headerLockDepth_ > 0 || batchDepth_ > 0) return;
  KeptReads& k = *kept_;
  // A full room keeps what it has: the upper levels, read first, serve every search.
  if (!k.held || readGeneration_ != k.generation || k.slots.size() >= kKeptBlocks) return;
  const auto slot = static_cast<std::uint32_t>(k.slots.size());
  if (!k.slots.emplace(page, slot).second) return;
  std::memcpy(k.blocks.get() + slot * k.blockSize, buffer, k.blockSize);
}

void IndexFile::releaseKeptReads() {
  KeptReads::releaseAllBut(kept_.get());
  if (!kept_) return;
  KeptReads& k = *kept_;
  if (searchDepth_ > 0) {
    // Within a search (this thread holds the mutex): what the search reads from here on
    // takes its own locks.
    k.letGo(Clock::now(), false);
    setSharedReadsKept(false);
    readsCurrent_ = false;
    return;
  }
  std::lock_guard<std::mutex> lock(k.mutex);
  k.letGo(Clock::now(), false);
}

bool IndexFile::keptReadsHeld() const {
  if (!kept_) return false;
  std::lock_guard<std::mutex> lock(kept_->mutex);
  return kept_->held;
}

void IndexFile::closeStream() {
  releaseKeptReads();
  PagedFile::closeStream();
}

}  // namespace brelvane
