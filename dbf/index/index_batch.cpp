// Write batches of an index file: a run of row changes that reads each block once, keeps it
// locked and in memory, and writes each changed block once at the end.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"

namespace brelvane {

void IndexFile::beginWriteBatch() {
  if (!opened_ || !active()) return;
  if (batchDepth_++ > 0) return;
  try {
    const bool taken = needsLocks() && headerLockDepth_ == 0 && takePageZeroAfterReaders();
    try {
      // Takes again what is taken already, which the system grants at once.
      lockHeaderPage();
    } catch (...) {
      if (taken) {
        unlockRecordSlot(0);
        unlockRange(kHeaderLockOffset, 1);
      }
      throw;
    }
  } catch (...) {
    batchDepth_ = 0;
    throw;
  }
  try {
    // Another process may have allocated blocks before this one held page 0.
    if (needsLocks()) loadHeader();
    batchFileEnd_ = stream()->size();
  } catch (...) {
    batchDepth_ = 0;
    unlockHeaderPage();
    throw;
  }
  batchHeaderDirty_ = false;
  if (++batchGeneration_ == 0) batchGeneration_ = 1;
}

bool IndexFile::takePageZeroAfterReaders() {
  // A reader that came while the last batch held page 0 holds it now, for the length of a
  // search: wait for it in short steps. The lock's own wait tries again only every 10 ms, and
  // a run of batches beside a busy reader would spend most of its time so rather than writing.
  constexpr auto kStep = std::chrono::microseconds(100);
  constexpr int kSteps = 100;
  // This open's own shared hold of page 0 would be lost to the lock below.
  releaseReadBatch();
  if (sharedReadsDepth_ > 0) return false;
  // So would the kept hold of this process's searches keep the whole-index lock waiting.
  releaseKeptReads();
  // The whole-index lock first, as lockHeaderPage takes them.
  if (!lockRange(kHeaderLockOffset, 1, true)) return false;
  for (int i = 0; i < kSteps; ++i) {
    if (lockRecordSlot(0, false)) return true;
    if (lastLockFailed()) break;
    std::this_thread::sleep_for(kStep);
  }
  // Left to lockHeaderPage's own wait, which can be given up.
  unlockRange(kHeaderLockOffset, 1);
  return false;
}

void IndexFile::endWriteBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  // The blocks the tag objects hold changed go into the batch first, then all to the file.
  batchDepth_ = 1;
  try {
    flush();
  } catch (...) {
    // Nothing raises here but a programming error; the batch still ends and lets go.
  }
  writeBatch();
  batchDepth_ = 0;
  unlockHeaderPage();
}

IndexFile::BatchBlock& IndexFile::holdInBatch(std::int32_t page) {
  BatchBlock& block = batchBlocks_[page];
  if (!block.locked && needsLocks() && pageOffset(page) < batchFileEnd_) {
    if (virtualLocks()) {
      lockRecordSlot(page, true);
    } else if (batchBlocksLock_ == 0) {
      // One lock over every block after page 0 rather than one a block: a batch in random key
      // order touches hundreds of blocks, and the system walks every lock of the file to take
      // each new one. Page 0 and the whole-index lock, held throughout, keep every other writer
      // away anyway; what this lock adds is what the block locks said to readers that read
      // without page 0.
      const std::int64_t start = pageOffset(0) + recordSize();
      const std::int64_t end = std::numeric_limits<std::int32_t>::max();
      if (start < end) {
        const auto length = static_cast<std::uint32_t>(end - start);
        lockRange(static_cast<std::uint32_t>(start), length, true);
        batchBlocksLock_ = length;
      }
    }
    block.locked = true;
  }
  return block;
}

std::int32_t IndexFile::readPage(std::int32_t page, void* buffer) {
  if (batchDepth_ == 0) {
    if (takeWrittenPage(page, buffer)) return recordSize();
    return PagedFile::readPage(page, buffer);
  }
  auto it = batchBlocks_.find(page);
  if (it == batchBlocks_.end() || it->second.data.empty()) {
    BatchBlock& block = holdInBatch(page);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(recordSize()));
    const std::int32_t n = PagedFile::readPage(page, data.data());
    // A short read (beyond the file) is passed on as it is and not kept.
    if (n != recordSize()) {
      std::memcpy(buffer, data.data(), static_cast<std::size_t>(std::max(n, 0)));
      return n;
    }
    block.data = std::move(data);
    it = batchBlocks_.find(page);
  }
  std::memcpy(buffer, it->second.data.data(), it->second.data.size());
  return static_cast<std::int32_t>(it->second.data.size());
}

void IndexFile::writePage(std::int32_t page, const void* buffer) {
  if (batchDepth_ == 0) {
    // A shared file's change of a tag writes its blocks one after the other, new ones before
    // those that name them: once one of them fails, the rest stay unwritten, so that the file
    // keeps the tree as it was before the change rather than a part of the new one.
    if (writesStopped()) return;
    const std::uint32_t failures = writeFailures();
    PagedFile::writePage(page, buffer);
    noteWrittenPage(page, buffer, writeFailures() == failures);
    return;
  }
  BatchBlock& block = holdInBatch(page);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  block.data.assign(bytes, bytes + recordSize());
  block.dirty = true;
}

void IndexFile::headerChanged() {
  if (batchDepth_ > 0) {
    batchHeaderDirty_ = true;
    return;
  }
  PagedFile::headerChanged();
}

void IndexFile::refreshHeader() {
  if (!needsLocks() || batchDepth_ > 0 || (headerLockDepth_ > 0 && headerReadInHold_)) return;
  loadHeader();
  headerReadInHold_ = headerLockDepth_ > 0;
}

void IndexFile::lockBlock(std::int32_t page) {
  if (batchDepth_ > 0) {
    holdInBatch(page);
    return;
  }
  if (blockLockKept(page)) return;
  lockRecordSlot(page, true);
}

void IndexFile::unlockBlock(std::int32_t page) {
  // A batch keeps every lock until its blocks are written.
  if (batchDepth_ > 0) return;
  if (keepBlockLock(page)) return;
  unlockRecordSlot(page);
}

void IndexFile::writeBatch() {
  // New blocks first: until the blocks of the tree and the headers that name them are
  // written, nothing in the file leads to them. The tag headers (which name the roots) and
  // the file header (which hands out pages) come last.
  auto isTagHeader = [&](std::int32_t page) {
    if (kind_ == IndexKind::ikNdx) return false;
    for (int i = 0; i < tagCount(); ++i)
      if (directory_.headerPage(i) == page) return true;
    return false;
  };
  // In page order, so that adjacent blocks meet.
  std::vector<std::int32_t> pages;
  pages.reserve(batchBlocks_.size());
  for (const auto& [page, block] : batchBlocks_) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  std::vector<std::int32_t> order;
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::int32_t page : pages) {
      const BatchBlock& block = batchBlocks_.find(page)->second;
      if (!block.dirty || block.data.empty()) continue;
      const bool fresh = pageOffset(page) >= batchFileEnd_;
      const bool header = !fresh && isTagHeader(page);
      const int wanted = fresh ? 0 : header ? 2 : 1;
      if (wanted == pass) order.push_back(page);
    }
  }
  // Adjacent blocks go in one write.
  const std::int64_t size = recordSize();
  std::vector<std::uint8_t> run;
  std::int64_t runStart = -1;
  // After a failed write nothing more goes: what the file holds of the batch then links in no
  // block that is missing, and the tags are built again from the rows (the table leaves them
  // uncounted).
  const bool failedBefore = writeError();
  if (batchMarkPending_) {
    // The mark of the batch's change in flight reaches the file before any of its blocks.
    batchMarkPending_ = false;
    std::uint8_t bytes[4];
    PutLe32(bytes, GetLe32(header() + MdxHeaderLayout::kChangesInFlight));
    writeAt(bytes, 4, MdxHeaderLayout::kChangesInFlight);
  }
  auto writeRun = [&] {
    if (!run.empty() && (failedBefore || !writeError()))
      writeAt(run.data(), static_cast<std::int32_t>(run.size()), runStart);
    run.clear();
    runStart = -1;
  };
  for (std::int32_t page : order) {
    const std::int64_t offset = pageOffset(page);
    if (runStart < 0 || runStart + static_cast<std::int64_t>(run.size()) != offset ||
        run.size() >= (std::size_t{1} << 20)) {
      writeRun();
      runStart = offset;
    }
    const std::vector<std::uint8_t>& data = batchBlocks_[page].data;
    run.insert(run.end(), data.begin(), data.begin() + size);
  }
  writeRun();
  if (batchHeaderDirty_ && (failedBefore || !writeError())) {
    batchHeaderDirty_ = false;
    batchDepth_ = 0;
    PagedFile::headerChanged();
    batchDepth_ = 1;
  }
  // The locks go last, adjacent ones in one call.
  if (batchBlocksLock_ > 0) {
    unlockRange(static_cast<std::uint32_t>(pageOffset(0) + recordSize()), batchBlocksLock_);
    batchBlocksLock_ = 0;
    batchBlocks_.clear();
    return;
  }
  std::int64_t lockStart = -1;
  std::int64_t lockEnd = -1;
  auto unlockRun = [&] {
    if (lockStart >= 0)
      unlockRange(static_cast<std::uint32_t>(lockStart),
                  static_cast<std::uint32_t>(lockEnd - lockStart));
    lockStart = -1;
  };
  for (const std::int32_t page : pages) {
    if (!batchBlocks_.find(page)->second.locked) continue;
    const std::int64_t offset = pageOffset(page);
    if (lockStart < 0 || offset != lockEnd) {
      unlockRun();
      lockStart = offset;
    }
    lockEnd = offset + size;
  }
  unlockRun();
  batchBlocks_.clear();
}

}  // namespace brelvane
