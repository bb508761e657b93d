// The mark of row changes in flight of an index file (see index_file.h): the count in the
// header's reserved bytes 496-499 and the shared lock of kInFlightLockOffset that each writer
// in flight holds.
#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"

namespace brelvane {

namespace {

using H = MdxHeaderLayout;

}  // namespace

bool IndexFile::countsChanges() const {
  return opened_ && active() && kind_ != IndexKind::ikNdx && stream() != nullptr &&
         stream()->writable() && headerSize() >= H::kChangesInFlight + 4;
}

std::uint32_t IndexFile::changesInFlight() {
  if (!countsChanges()) return 0;
  std::uint8_t bytes[4] = {};
  // An exclusive file is the only writer: its header copy is the truth.
  if (!needsLocks()) return GetLe32(header() + H::kChangesInFlight);
  if (readAt(bytes, 4, H::kChangesInFlight) != 4) return 0;
  return GetLe32(bytes);
}

void IndexFile::writeChangesInFlight(std::uint32_t count) {
  PutLe32(header() + H::kChangesInFlight, count);
  std::uint8_t bytes[4];
  PutLe32(bytes, count);
  // Straight to the file, also in a batch or an exclusive file: the mark must be on disk
  // before the first key moves. The header copy carries it into every later header write.
  writeAt(bytes, 4, H::kChangesInFlight);
}

void IndexFile::setChangesInFlight(std::uint32_t count) {
  if (!countsChanges()) return;
  // Set after the tags were built again: what this open abandoned is healed too.
  abandonedChanges_ = 0;
  HeaderPageLock lock(*this);
  writeChangesInFlight(count);
}

void IndexFile::beginChange() {
  if (!countsChanges()) return;
  if (ownChanges_++ > 0) return;
  if (!needsLocks()) {
    // An exclusive file keeps its changed blocks in memory and writes them at close, after
    // which its header goes with the count taken down again: the count on disk stays above 0
    // from the first change to the close that writes them all.
    const std::uint32_t count = GetLe32(header() + H::kChangesInFlight);
    countedAtBegin_ = 0;
    if (count == 0) {
      writeChangesInFlight(1);
    } else {
      PutLe32(header() + H::kChangesInFlight, count == 0xFFFFFFFFu ? count : count + 1);
    }
    return;
  }
  if (!changeClaimed_) {
    // Waits only while another open heals the tags (it holds the byte exclusively).
    changeLockHeld_ = lockRangeShared(kInFlightLockOffset, 1, true);
  }
  if (batchDepth_ > 0) {
    // A batch writes nothing before its end, where the count goes first, before any block
    // (writeBatch); page 0 is held meanwhile and the header was read when it was taken.
    const std::uint32_t count = GetLe32(header() + H::kChangesInFlight);
    countedAtBegin_ = count;
    PutLe32(header() + H::kChangesInFlight, count == 0xFFFFFFFFu ? count : count + 1);
    batchMarkPending_ = true;
    return;
  }
  HeaderPageLock lock(*this);
  const std::uint32_t count = changesInFlight();
  countedAtBegin_ = count;
  writeChangesInFlight(count == 0xFFFFFFFFu ? count : count + 1);
}

void IndexFile::endChange(bool complete) {
  if (ownChanges_ <= 0) return;
  // A change inside another (an append of a run) that could not be undone spoils the whole.
  changeSpoiled_ = changeSpoiled_ || !complete;
  if (--ownChanges_ > 0) return;
  complete = complete && !changeSpoiled_;
  changeSpoiled_ = false;
  if (!complete) ++abandonedChanges_;
  if (complete && countsChanges() && !needsLocks()) {
    // Written with the header at close, after the blocks (see beginChange).
    const std::uint32_t count = GetLe32(header() + H::kChangesInFlight);
    if (count > 0) PutLe32(header() + H::kChangesInFlight, count - 1);
    headerChanged();
  } else if (complete && countsChanges()) {
    HeaderPageLock lock(*this);
    // Another program may have written a header it read before our change began.
    const std::uint32_t count = changesInFlight();
    if (count > 0) writeChangesInFlight(count - 1);
  }
  if (changeClaimed_) return;  // the claim goes with releaseChangeClaim
  if (changeLockHeld_ && active()) unlockRange(kInFlightLockOffset, 1);
  changeLockHeld_ = false;
}

bool IndexFile::noteAbandonedChange() {
  if (!countsChanges()) return true;
  const std::uint32_t failures = writeFailures();
  ++abandonedChanges_;
  if (!needsLocks()) {
    // Written with the header at close, as every count of an exclusive file.
    const std::uint32_t count = GetLe32(header() + H::kChangesInFlight);
    writeChangesInFlight(count == 0xFFFFFFFFu ? count : count + 1);
    headerChanged();
  } else {
    HeaderPageLock lock(*this);
    const std::uint32_t count = changesInFlight();
    writeChangesInFlight(count == 0xFFFFFFFFu ? count : count + 1);
  }
  return writeFailures() == failures;
}

bool IndexFile::claimChanges(bool wait) {
  if (!countsChanges()) return false;
  if (changeClaimed_) return true;
  // An exclusive file has no other writer.
  if (needsLocks() && !lockRange(kInFlightLockOffset, 1, wait)) return false;
  changeClaimed_ = true;
  return true;
}

void IndexFile::releaseChangeClaim() {
  if (!changeClaimed_) return;
  changeClaimed_ = false;
  if (!needsLocks() || !active()) {
    changeLockHeld_ = false;
    return;
  }
  if (ownChanges_ > 0) {
    // A refused downgrade cannot happen (nobody else holds the byte); whatever the system
    // says, the byte is then held one way or the other until endChange lets go.
    lockRangeShared(kInFlightLockOffset, 1, false);
    changeLockHeld_ = true;
  } else {
    unlockRange(kInFlightLockOffset, 1);
    changeLockHeld_ = false;
  }
}

}  // namespace brelvane
