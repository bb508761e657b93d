// The state of an index file's kept reads (index_file.h) that its timer thread shares.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dbf/index/index_file.h"

namespace brelvane {

struct IndexFile::KeptReads {
  using Clock = std::chrono::steady_clock;

  KeptReads();
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

  // Lets go of the hold and forgets its blocks; with `bounded` (the hold reached its bound)
  // no hold is taken again for the pause. Under `mutex`.
  void letGo(Clock::time_point now, bool bounded);
  // The timer thread: lets go once the searches stop or the bound is reached.
  void run();
  void startTimer();
  // Lets go of every other hold of the process (the mutex of none held by the caller).
  static void releaseAllBut(const KeptReads* self);

  static std::mutex registryMutex;
  static std::vector<KeptReads*> registry;
  // The process that made it.
  int process = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::thread timer;
  bool stop = false;
  // Whether `stream` keeps the whole-index lock shared now.
  bool held = false;
  File* stream = nullptr;
  Clock::time_point takenAt;
  Clock::time_point lastUse;
  // No hold before this (the pause after a bounded one).
  Clock::time_point nextTake;
  std::uint64_t generation = 0;
  // The blocks read under the hold: page -> slot of `blocks`, each blockSize bytes. The room
  // is taken once and kept, so that no search gets fresh pages of memory; it is not cleared
  // (a slot is read only once written), so that its pages come only as the slots fill.
  std::unordered_map<std::int32_t, std::uint32_t> slots;
  std::unique_ptr<std::uint8_t[]> blocks;
  std::size_t blockSize = 0;
};

}  // namespace brelvane
