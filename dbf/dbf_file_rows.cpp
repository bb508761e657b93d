// The row operations of the table file: the blank record, appending under the table's locks,
// locking a row for editing and writing it back, the deletion notice, the "_DBASELOCK" stamp,
// dBase VII autoincrement values, and the upkeep of every index file, each step undone when a
// later one fails.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/dbf_file.h"
#include "platform/os/env.h"

namespace brelvane {

namespace {

// dBase VII descriptors: 48 bytes from offset 68; the next autoincrement value is the
// little-endian 4 bytes at offset 42 of a descriptor.
constexpr std::size_t kViiHeaderPart = 68;
constexpr std::size_t kViiDescriptorSize = 48;
constexpr std::size_t kAutoIncrementAt = 42;
constexpr std::size_t kRecordCountAt = 4;
constexpr std::uint8_t kEndOfFile = 0x1A;
// Rows whose locks are probed before a count that disagrees with the file is taken for a dead
// writer's (a damaged count may name millions).
constexpr std::int32_t kLockProbeLimit = 64;
// Rows of an append batch that one reservation of index space is made for.
constexpr std::int32_t kBatchReserveRows = 16;

[[noreturn]] void RaiseWriteError(std::string_view message) {
  throw DbfWriteError(std::string(message));
}

// An index file that did not raise its key violation when asked: the refusal still stands.
[[noreturn]] void RaiseKeyViolation(TableIndex& index) {
  index.raiseKeyViolation();
  throw DbfError(std::string(kKeyViolation));
}

// Holds the lock of one row until released or destroyed, so that no path out of a row
// operation leaves the row locked by mistake.
class RowLock {
 public:
  RowLock(PagedFile& file, std::int32_t recNo) : file_(file), recno_(recNo) {}
  ~RowLock() { release(); }
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;
  void release() {
    if (held_) file_.unlockRecordSlot(recno_);
    held_ = false;
  }
  // The row stays locked beyond this operation.
  void keep() { held_ = false; }

 private:
  PagedFile& file_;
  std::int32_t recno_;
  bool held_ = true;
};

}  // namespace

// One row change (an append, an edit, a deletion, a run of appends) as the index files see it,
// and the one place where its failures are handled. It notes the write failures of the table
// and of every index file at its start; before the first key moves it sets the mark of a
// change in flight in every index file (index_file.h), which a writer stopped before the end
// leaves behind for the next open to heal; it keeps the steps that undo what the change has
// done so far. It ends in one of three ways:
//   commit    the row is written: the mark goes, unless an index write failed on the way (the
//             tags may then hold part of a change);
//   rollback  the undo steps run, the last first: the mark goes only when every one of them
//             succeeded and no index write failed since the start, so that nothing of the
//             change stays; otherwise it stays set and the next open builds the tags again
//             from the rows, rather than leaving keys lost;
//   abandon   (destroyed otherwise, an error under way): the mark stays set.
// Either way the index files' write errors are cleared: the error raised says what failed.
class DbfFile::RowChange {
 public:
  explicit RowChange(DbfFile& table) : table_(table), tableFailures_(table.writeFailures()) {
    for (auto& index : table_.indexes_) indexFailures_.push_back(index->writeFailures());
  }
  ~RowChange() {
    if (!ended_) end(false);
  }
  RowChange(const RowChange&) = delete;
  RowChange& operator=(const RowChange&) = delete;

  // Before the first key moves. With `mayHeal`, a count of changes that nobody is making any
  // more is healed first, when the table's page 0 can be had at once (an append holds it
  // through its whole change, and heals before it writes its row).
  void markInFlight(bool mayHeal) {
    if (marked_) return;
    marked_ = true;
    bool others = false;
    for (auto& index : table_.indexes_) {
      index->beginChange();
      others = others || index->othersCountedAtBegin();
    }
    // Without its mark on disk the change would go unnoticed if it stopped half way: it is
    // refused before any key moves.
    if (indexWriteFailed()) {
      abandon();
      table_.clearWriteError();
      RaiseWriteError(kWriteErrorIndexes);
    }
    if (!mayHeal || !others || !table_.tryHeaderLock()) return;
    struct Release {
      DbfFile& table;
      ~Release() { table.releaseHeaderLock(); }
    } release{table_};
    // A failed heal leaves the count for the next try; the change itself goes on, its own
    // failures are its own.
    try {
      table_.healInterruptedChanges(false);
    } catch (const DbfError&) {
    }
  }
  bool marked() const { return marked_; }
  // For a change whose stopped writer the table notices without the mark (an append of a
  // shared table: its row lies beyond the count until its keys are in): no mark is set
  // before the keys move, and one that ends incomplete sets it then instead.
  void markOnlyIfIncomplete() { markLate_ = true; }
  // Whether an incomplete end set the mark; false when that write failed, and nothing in the
  // index file tells that its tags may hold part of the change.
  bool incompleteNoted() const { return incompleteNoted_; }
  void onUndo(std::function<void()> step) { undo_.push_back(std::move(step)); }
  // A step was taken that no undo step puts back: a rollback leaves the mark set.
  void cannotUndo() { undoable_ = false; }
  void commit() { end(!indexWriteFailed()); }
  void rollback() {
    const std::uint32_t before = table_.writeFailures();
    bool sound = true;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
        // The error under way says what went wrong; the mark left set mends the tags.
        sound = false;
      }
    }
    undo_.clear();
    end(sound && undoable_ && table_.writeFailures() == before && !indexWriteFailed());
  }
  // The change stays counted: the next open builds the tags again.
  void abandon() { end(false); }
  bool tableWriteFailed() const { return table_.writeFailures() != tableFailures_; }

 private:
  bool indexWriteFailed() const {
    for (std::size_t i = 0; i < table_.indexes_.size() && i < indexFailures_.size(); ++i) {
      if (table_.indexes_[i]->writeFailures() != indexFailures_[i]) return true;
    }
    return false;
  }
  void end(bool complete) {
    ended_ = true;
    for (auto& index : table_.indexes_) {
      if (marked_) {
        index->endChange(complete);
      } else if (markLate_ && !complete && !index->noteAbandonedChange()) {
        incompleteNoted_ = false;
      }
      index->clearWriteError();
    }
  }

  DbfFile& table_;
  std::uint32_t tableFailures_;
  std::vector<std::uint32_t> indexFailures_;
  std::vector<std::function<void()>> undo_;
  bool marked_ = false;
  bool ended_ = false;
  bool undoable_ = true;
  bool markLate_ = false;
  bool incompleteNoted_ = true;
};

// Holds every index file's own locks for one row's change (TableIndex::beginRowHold).
class IndexRowHold {
 public:
  explicit IndexRowHold(std::vector<std::unique_ptr<TableIndex>>& indexes) : indexes_(indexes) {
    take();
  }
  ~IndexRowHold() { release(); }
  IndexRowHold(const IndexRowHold&) = delete;
  IndexRowHold& operator=(const IndexRowHold&) = delete;
  void take() {
    for (; held_ < indexes_.size(); ++held_) indexes_[held_]->beginRowHold();
  }
  void release() {
    while (held_ > 0) indexes_[--held_]->endRowHold();
  }

 private:
  std::vector<std::unique_ptr<TableIndex>>& indexes_;
  std::size_t held_ = 0;
};

void DbfFile::RowChangeDeleter::operator()(RowChange* change) const {
  delete change;
}

bool DbfFile::tryHeaderLock() {
  if (!needsLocks()) return true;
  if (headerLockDepth_ > 0) {
    ++headerLockDepth_;
    return true;
  }
  if (!lockRecordSlot(0, false)) return false;
  headerLockDepth_ = 1;
  return true;
}

void DbfFile::releaseHeaderLock() {
  if (needsLocks() && --headerLockDepth_ == 0) unlockRecordSlot(0);
}

void DbfFile::noteHealed(const std::string& path) {
  if (std::find(healedIndexes_.begin(), healedIndexes_.end(), path) == healedIndexes_.end())
    healedIndexes_.push_back(path);
}

bool DbfFile::healInterruptedChanges(bool wait) {
  if (!active() || !stream() || !stream()->writable()) return false;
  bool healed = false;
  for (auto& index : indexes_) {
    if (!index->healInterruptedChanges(wait)) continue;
    healed = true;
    noteHealed(index->path());
  }
  return healed;
}

bool DbfFile::productionIndexKeptClosed() const {
  return active() && headerSize() > 28 && header()[28] != 0 && productionIndex_.has_value() &&
         production_ == nullptr && version_ != DbfVersion::xFoxPro &&
         env().fileExists(*productionIndex_);
}

void DbfFile::rebuildClosedProductionIndex() {
  // Its tags say what they hold (names, expressions, options): opened without updates, and
  // built again whole with the table's driver, they take the table's order. The table is held
  // without other writers meanwhile.
  {
    IndexFileOpening opening{*productionIndex_, IndexFileMode(mode(), false), false, false};
    const DbfLocaleErrorEvent saved = onLocaleError_;
    onLocaleError_ = [](LocaleError, LocaleSolution& solution) {
      solution = LocaleSolution::SolveNoIndexUpdates;
    };
    std::unique_ptr<TableIndex> index;
    try {
      index = openIndex(opening);
    } catch (...) {
      onLocaleError_ = saved;
      throw;
    }
    onLocaleError_ = saved;
    if (!index) return;
    index->rebuildTags();
    index->flush();
    if (index->writeError()) {
      index->clearWriteError();
      RaiseWriteError(kWriteErrorIndexes);
    }
  }  // closed: it opens again as the production index, in the table's mode
  noteHealed(*productionIndex_);
}

void DbfFile::requireIndexedWrites() {
  if (!productionIndexKeptClosed()) return;
  // Without its index the row would be written without keys: the index is rebuilt first when
  // nobody else holds the table, and the change refused otherwise. Not while this open holds
  // page 0 or a run of appends: reopening the table for the rebuild would let go of them.
  if (needsLocks() && headerLockDepth_ == 0 && batchDepth_ == 0) {
    bool rebuilt = false;
    {
      ExclusivePeriod exclusive(*this);
      if (!needsLocks()) {
        rebuildClosedProductionIndex();
        rebuilt = true;
      }
    }
    if (rebuilt) {
      openProductionIndex();
      if (production_ != nullptr) return;
    }
  } else if (!needsLocks()) {
    rebuildClosedProductionIndex();
    openProductionIndex();
    if (production_ != nullptr) return;
  }
  requireKeysKept();
}

void DbfFile::requireKeysKept() {
  if (!productionIndexKeptClosed()) return;
  std::uint8_t head[32] = {};
  int indexDriver = 0;
  try {
    const std::unique_ptr<File> in = env().openFile(*productionIndex_, FileOpenMode::fmRead, false);
    if (in->readAt(head, sizeof head, 0) == static_cast<std::int64_t>(sizeof head))
      indexDriver = head[31];
  } catch (const std::exception&) {
    // The message names the file all the same.
  }
  throw DbfError(IndexKeptClosedMessage(*productionIndex_, indexDriver, languageId_));
}

void DbfFile::checkBuffer(std::size_t size) const {
  if (!active() || recordSize() <= 0) throw std::logic_error("row operation on a closed table");
  if (size < static_cast<std::size_t>(recordSize())) {
    throw std::invalid_argument("row buffer shorter than a record");
  }
}

std::uint32_t DbfFile::headerCount() const {
  return GetLe32(header() + kRecordCountAt);
}

void DbfFile::setHeaderCount(std::uint32_t count) {
  PutLe32(header() + kRecordCountAt, count);
}

void DbfFile::buildBlankRecord() {
  const std::size_t size = static_cast<std::size_t>(recordSize());
  blankRecord_.assign(size, ' ');
  // Every field starts null; a default value below clears its field's bit again.
  if (nullFlagsField_ != nullptr &&
      static_cast<std::size_t>(nullFlagsField_->offset() + nullFlagsField_->size()) <= size) {
    std::fill_n(blankRecord_.data() + nullFlagsField_->offset(), nullFlagsField_->size(),
                std::uint8_t{0xFF});
  }
  for (int i = 0; i < fields_.count(); ++i) {
    const DbfFieldDef& field = fields_.item(i);
    const std::size_t offset = static_cast<std::size_t>(field.offset());
    const std::size_t length = static_cast<std::size_t>(field.size());
    if (offset + length > size) continue;  // the descriptors were checked against the record
    std::uint8_t* at = blankRecord_.data() + offset;
    const char type = field.nativeFieldType();
    if (&field == nullFlagsField_) continue;
    if (std::string_view("+0@IOY").find(type) != std::string_view::npos ||
        (field.isMemoLike() && length == 4)) {
      std::fill_n(at, length, std::uint8_t{0});
    }
    if (field.hasDefault()) {
      std::span<const std::uint8_t> value = field.defaultValue();
      std::copy_n(value.begin(), std::min(length, value.size()), at);
      if (nullFlagsField_ != nullptr && field.nullPosition() >= 0) {
        const std::size_t byte = static_cast<std::size_t>(nullFlagsField_->offset()) +
                                 static_cast<std::size_t>(field.nullPosition()) / 8;
        if (byte < size &&
            byte < static_cast<std::size_t>(nullFlagsField_->offset() + nullFlagsField_->size())) {
          blankRecord_[byte] &= static_cast<std::uint8_t>(~(1u << (field.nullPosition() % 8)));
        }
      }
    }
  }
}

void DbfFile::blankRecord(std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  if (blankRecord_.size() != static_cast<std::size_t>(recordSize())) buildBlankRecord();
  std::copy(blankRecord_.begin(), blankRecord_.end(), buffer.begin());
}

// The stamp tells other programs who holds the row and since when. The counter is this open's
// own, counting its stamps from 1.
void DbfFile::stampLockField(std::span<std::uint8_t> buffer) {
  if (lockField_ == nullptr || lockField_->size() < 8) return;
  const std::size_t offset = static_cast<std::size_t>(lockField_->offset());
  const std::size_t length = static_cast<std::size_t>(lockField_->size());
  if (offset + length > buffer.size()) return;
  std::uint8_t* p = buffer.data() + offset;
  ++stampCounter_;
  const LocalDateTime now = env().localNow();
  p[0] = static_cast<std::uint8_t>(stampCounter_ & 0xFF);
  p[1] = static_cast<std::uint8_t>(stampCounter_ >> 8);
  p[2] = static_cast<std::uint8_t>(now.hour);
  p[3] = static_cast<std::uint8_t>(now.minute);
  p[4] = static_cast<std::uint8_t>(now.second);
  p[5] = static_cast<std::uint8_t>(now.year - 1900);
  p[6] = static_cast<std::uint8_t>(now.month);
  p[7] = static_cast<std::uint8_t>(now.day);
  std::fill(p + 8, p + length, std::uint8_t{' '});
  const std::string user = env().hostName();
  const std::size_t n =
      std::min({user.size(), static_cast<std::size_t>(lockUserLength_), length - 8});
  std::memcpy(p + 8, user.data(), n);
}

void DbfFile::assignAutoIncrement(std::span<std::uint8_t> buffer) {
  if (!hasAutoIncrement_ || version_ != DbfVersion::xBaseVII) return;
  HeaderLock lock(*this);
  // Shared: the values other processes have handed out are in the file, not in our copy.
  if (needsLocks()) loadHeader();
  for (int i = 0; i < fields_.count(); ++i) {
    DbfFieldDef& field = fields_.item(i);
    if (field.nativeFieldType() != '+') continue;
    const std::size_t at =
        kViiHeaderPart + kViiDescriptorSize * static_cast<std::size_t>(i) + kAutoIncrementAt;
    const std::size_t offset = static_cast<std::size_t>(field.offset());
    if (at + 4 > static_cast<std::size_t>(headerSize()) || offset + 4 > buffer.size()) continue;
    const std::uint32_t value = needsLocks() ? GetLe32(header() + at) : field.autoIncrementNext();
    const std::uint32_t stored = value ^ 0x80000000u;  // the sign bit set, big-endian
    for (int b = 0; b < 4; ++b)
      buffer[offset + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(stored >> (8 * (3 - b)));
    field.setAutoIncrementNext(value + 1);
    PutLe32(header() + at, value + 1);
  }
  headerChanged();
}

void DbfFile::refreshHeaderCopy() {
  if (committedSize_ >= 0 && liveSize() == committedSize_) return;
  committedSize_ = -1;
  loadHeader();
}

bool DbfFile::rowFlagSound(std::uint8_t flag) {
  return flag == ' ' || flag == '*';
}

std::optional<std::pair<std::int32_t, std::int32_t>> DbfFile::interruptedRows() {
  if (!active() || recordSize() <= 0 || headerSize() < 32) return std::nullopt;
  HeaderLock lock(*this);
  if (needsLocks()) refreshHeaderCopy();
  const std::uint32_t counted = headerCount();
  const std::int32_t held = countRecords();
  // A count above the file is no trace of our appends, which count their row after writing it:
  // the open takes the file's count as for any count that disagrees.
  if (counted >= static_cast<std::uint32_t>(held)) return std::nullopt;
  const std::int32_t first = static_cast<std::int32_t>(counted) + 1;
  const std::int32_t last = std::min(held, first + kLockProbeLimit);
  // A program that writes its row before counting it holds the row's lock until it has: such
  // an append is under way, not interrupted. (Our own appends hold page 0's lock throughout.)
  if (needsLocks()) {
    for (std::int32_t r = first; r <= last; ++r) {
      if (!lockRecordSlot(r, false)) return std::nullopt;
      unlockRecordSlot(r);
    }
  }
  return std::make_pair(first, held);
}

void DbfFile::recoverInterruptedAppend() {
  if (!stream() || !stream()->writable()) return;
  HeaderLock lock(*this);
  const auto rows = interruptedRows();
  if (!rows) return;
  // A row written whole whose flag the dead writer had no time to set takes it; a row it left
  // unwritten (zeros, maybe the end-of-file byte first) becomes a deleted blank row, which
  // every reader passes over.
  const std::size_t size = static_cast<std::size_t>(recordSize());
  std::vector<std::uint8_t> blank(size);
  blankRecord(blank);
  blank[0] = '*';
  // The rows are read in runs of about a megabyte, not one by one.
  const std::int32_t perRead =
      static_cast<std::int32_t>(std::max<std::size_t>((std::size_t{1} << 20) / size, 1));
  std::vector<std::uint8_t> rowsRead;
  for (std::int32_t first = std::max(rows->first, 1); first <= rows->second; first += perRead) {
    const std::int32_t n = std::min(perRead, rows->second - first + 1);
    rowsRead.resize(static_cast<std::size_t>(n) * size);
    const std::int32_t got = readAt(rowsRead.data(), static_cast<std::int32_t>(rowsRead.size()),
                                    pageOffset(first));
    const std::int32_t whole = std::max(got, 0) / static_cast<std::int32_t>(size);
    for (std::int32_t i = 0; i < whole; ++i) {
      const std::uint8_t* row = rowsRead.data() + static_cast<std::size_t>(i) * size;
      if (rowFlagSound(row[0])) continue;
      const std::int32_t r = first + i;
      const bool written =
          row[0] == kEndOfFile && std::any_of(row + 1, row + size, [](std::uint8_t b) { return b != 0; });
      if (written) {
        const std::uint8_t live = ' ';
        writeAt(&live, 1, pageOffset(r));
      } else {
        writePage(r, blank.data());
      }
    }
    if (whole < n) break;
  }
  // The dead writer may have stopped in the middle of a tree's change: every tag is built
  // again from the rows as they are.
  for (auto& index : indexes_) {
    index->rebuildTags();
    noteHealed(index->path());
  }
  if (needsLocks()) loadHeader();
  setHeaderCount(static_cast<std::uint32_t>(countRecords()));
  headerChanged();
  const bool failed = writeError();
  clearWriteError();
  if (failed) RaiseWriteError(kWriteErrorIndexes);
}

void DbfFile::beginAppendBatch() {
  checkBuffer(static_cast<std::size_t>(recordSize()));
  if (batchDepth_ == 0) requireIndexedWrites();
  if (batchDepth_++ > 0) return;
  batchLock_ = std::make_unique<HeaderLock>(*this);
  batchCommitPending_ = false;
  batchReserved_ = 0;
  batchRows_.clear();
  std::size_t begun = 0;
  std::size_t marked = 0;
  try {
    recoverInterruptedAppend();
    healInterruptedChanges(false);
    for (; begun < indexes_.size(); ++begun) indexes_[begun]->beginAppendBatch();
    // The whole run is one change in flight: its keys reach the file at its end, before the
    // count that makes its rows part of the table.
    // A mark that did not reach the file fails the run at its end, as any write of the run
    // would: its rows are left uncounted, which the next writer repairs.
    batchMarkFailed_ = false;
    for (; marked < indexes_.size(); ++marked) {
      const std::uint32_t failures = indexes_[marked]->writeFailures();
      indexes_[marked]->beginChange();
      if (indexes_[marked]->writeFailures() != failures) {
        indexes_[marked]->clearWriteError();
        batchMarkFailed_ = true;
      }
    }
  } catch (...) {
    for (std::size_t i = 0; i < marked; ++i) indexes_[i]->endChange(true);
    for (std::size_t i = 0; i < begun; ++i) indexes_[i]->endAppendBatch();
    batchLock_.reset();
    batchDepth_ = 0;
    throw;
  }
}

void DbfFile::endAppendBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  // The lock goes whatever happens to the count: the rows and keys are in place, and the next
  // writer puts a count that is still behind right.
  struct Release {
    DbfFile& table;
    ~Release() {
      table.unlockBatchRows();
      table.batchLock_.reset();
    }
  } release{*this};
  // The keys go to the index files before the count makes the rows part of the table: a
  // writer that dies in between leaves rows beyond the count, whose repair builds the tags
  // again.
  bool indexFailed = batchMarkFailed_;
  batchMarkFailed_ = false;
  for (auto& index : indexes_) {
    index->endAppendBatch();
    if (index->writeError()) {
      index->clearWriteError();
      indexFailed = true;
    }
  }
  if (indexFailed) {
    // Left uncounted, the rows and whatever keys reached the file are repaired by the next
    // writer (tags built again from the rows), as after a writer that died; the change stays
    // counted in flight.
    batchCommitPending_ = false;
    for (auto& index : indexes_) index->endChange(false);
    RaiseWriteError(kWriteErrorIndexes);
  }
  // A count that fails to reach the file leaves rows beyond it, whose repair builds the tags
  // again: the keys are in place either way.
  if (batchCommitPending_) commitRecordCount();
  for (auto& index : indexes_) index->endChange(true);
}

void DbfFile::unlockBatchRows() {
  // The rows' lock bytes lie one below the other.
  std::size_t i = 0;
  while (i < batchRows_.size()) {
    std::size_t j = i + 1;
    while (j < batchRows_.size() && batchRows_[j] == batchRows_[j - 1] + 1) ++j;
    const std::int32_t last = batchRows_[j - 1];
    unlockRange(kHeaderLockOffset - static_cast<std::uint32_t>(last),
                static_cast<std::uint32_t>(last - batchRows_[i] + 1));
    i = j;
  }
  batchRows_.clear();
}

void DbfFile::beginDeferredAppend() {
  checkBuffer(static_cast<std::size_t>(recordSize()));
  if (deferredDepth_++ > 0) return;
  try {
    requireExclusive();
    requireIndexedWrites();
    requireKeysKept();
    recoverInterruptedAppend();
    healInterruptedChanges(false);
  } catch (...) {
    deferredDepth_ = 0;
    throw;
  }
  deferredLost_ = 0;
  deferredRows_.clear();
  deferredRows_.reserve(deferredWriteBytes_ + static_cast<std::size_t>(recordSize()));
  deferredFirst_ = countRecords() + 1;
  // Readers may still open the table read-only: page 0's lock, held from here to the end as an
  // append holds it, tells them that the rows beyond the count are being appended, not left
  // by a writer that died. The count itself moves once the tags hold the rows, so that no
  // reader meets a count that the tags do not cover.
  deferredHeaderLocked_ = virtualLocks() && lockRange(kHeaderLockOffset, 1, true);
  // The mark reaches every index file before the first row: from then on the tags lag behind
  // the rows until they are built at the end.
  bool markFailed = false;
  for (auto& index : indexes_) {
    const std::uint32_t failures = index->writeFailures();
    index->beginChange();
    markFailed = markFailed || index->writeFailures() != failures;
  }
  if (markFailed) {
    // Nothing has moved yet: the run is refused whole.
    for (auto& index : indexes_) {
      index->endChange(true);
      index->clearWriteError();
    }
    deferredDepth_ = 0;
    releaseDeferredHeaderLock();
    RaiseWriteError(kWriteErrorIndexes);
  }
}

void DbfFile::releaseDeferredHeaderLock() {
  if (deferredHeaderLocked_ && active()) unlockRange(kHeaderLockOffset, 1);
  deferredHeaderLocked_ = false;
}

std::int32_t DbfFile::deferredRowsPending() const {
  const std::size_t size = static_cast<std::size_t>(std::max(recordSize(), 1));
  return static_cast<std::int32_t>(deferredRows_.size() / size);
}

std::int32_t DbfFile::appendDeferred(std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  assignAutoIncrement(buffer);
  stampLockField(buffer);
  const std::int32_t number = deferredFirst_ + deferredRowsPending();
  deferredRows_.insert(deferredRows_.end(), buffer.begin(), buffer.begin() + recordSize());
  if (deferredRows_.size() >= deferredWriteBytes_ && !writeDeferredRows())
    RaiseWriteError(kWriteErrorDiskFull);
  return number;
}

bool DbfFile::writeDeferredRows() {
  if (deferredRows_.empty()) return true;
  const std::int32_t rows = deferredRowsPending();
  const std::int32_t size = recordSize();
  writeAt(deferredRows_.data(), static_cast<std::int32_t>(deferredRows_.size()),
          pageOffset(deferredFirst_));
  std::int32_t kept = rows;
  if (writeError()) {
    // Whatever part of the run a short write stored goes; then the rows go one by one, so
    // that every row the disk still takes is kept and the caller knows where they end.
    cutToRecords(deferredFirst_ - 1);
    clearWriteError();
    for (kept = 0; kept < rows; ++kept) {
      writeAt(deferredRows_.data() + static_cast<std::size_t>(kept) * static_cast<std::size_t>(size),
              size, pageOffset(deferredFirst_ + kept));
      if (writeError()) break;
    }
    if (writeError()) {
      cutToRecords(deferredFirst_ - 1 + kept);
      clearWriteError();
    }
  }
  deferredRows_.clear();
  deferredFirst_ += kept;
  deferredLost_ = rows - kept;
  return kept == rows;
}

void DbfFile::endDeferredAppend() {
  if (deferredDepth_ == 0 || --deferredDepth_ > 0) return;
  const bool rowsWritten = writeDeferredRows();
  std::vector<std::uint8_t>().swap(deferredRows_);
  bool indexFailed = false;
  for (auto& index : indexes_) {
    try {
      index->rebuildTagsInFreshBlocks();
      index->flush();
    } catch (const DbfError&) {
      indexFailed = true;
    }
    if (index->writeError()) {
      index->clearWriteError();
      indexFailed = true;
    }
  }
  // The count covers the rows now that the tags do; a writer stopped before it leaves rows
  // beyond the count, which the next open completes (and builds the tags again).
  setHeaderCount(static_cast<std::uint32_t>(countRecords()));
  headerChanged();
  saveHeader();
  clearWriteError();
  // Tags that could not be built stay marked: the next open builds them from the rows.
  for (auto& index : indexes_) index->endChange(!indexFailed);
  releaseDeferredHeaderLock();
  if (!rowsWritten) RaiseWriteError(kWriteErrorDiskFull);
  if (indexFailed) RaiseWriteError(kWriteErrorIndexes);
}

// The header with the count of the rows the file holds, and no end-of-file byte: an append
// leaves the file ending with its row, where the next one goes (the next open writes the byte).
bool DbfFile::commitRecordCount() {
  batchCommitPending_ = false;
  // The header was read under the page 0 lock still held, by the check for an interrupted
  // append: nobody has changed it since.
  setHeaderCount(static_cast<std::uint32_t>(countRecords()));
  stampHeaderDate();
  PagedFile::headerChanged();
  if (!needsLocks()) return true;  // written at close
  const bool failed = writeError();
  clearWriteError();
  return !failed;
}

std::int32_t DbfFile::appendRecord(std::span<std::uint8_t> buffer) {
  if (deferredDepth_ > 0) return appendDeferred(buffer);
  checkBuffer(buffer.size());
  std::uint8_t* row = buffer.data();
  // Before page 0 is taken: rebuilding a production index kept closed reopens the table.
  if (batchDepth_ == 0) requireIndexedWrites();
  requireKeysKept();

  // Page 0's lock is held from the claim of the number to the new count: appends follow one
  // another, each row is written at the end of the file before any key names it, and the
  // count, written last, says which rows are complete. A writer that dies half way leaves the
  // file holding more rows than the count, which the next writer or open repairs.
  HeaderLock lock(*this);
  if (batchDepth_ == 0) {
    recoverInterruptedAppend();
  } else {
    // A run writes its header at its end: until a single append writes one again, the header
    // is read.
    committedSize_ = -1;
  }

  const std::int32_t held = countRecords();
  std::int32_t number = held + 1;
  // A program that counts its row first may still hold the next number's lock.
  while (!lockRecordSlot(number, false)) {
    // A lock the system refuses would be refused for every number.
    if (lastLockFailed()) throw DbfError(LockRefusedMessage(number));
    ++number;
  }
  RowLock rowLock(*this, number);
  // The index files' locks, once for the whole change (in the order other programs take
  // them: the table's first, then the index's).
  IndexRowHold indexHold(indexes_);
  // Before the row goes in: the tags are built from the rows the file holds. Seldom needed,
  // and done without the index's locks: building the tags waits for the editors in flight,
  // which wait for those locks.
  bool heal = false;
  for (std::size_t i = 0; i < indexes_.size() && batchDepth_ == 0 && !heal; ++i)
    heal = indexes_[i]->changesLeftInFlight();
  if (heal) {
    indexHold.release();
    healInterruptedChanges(false);
    indexHold.take();
  }

  assignAutoIncrement(buffer);
  stampLockField(buffer);

  RowChange change(*this);
  if (batchDepth_ == 0 && needsLocks()) {
    // A writer stopped from here to the count leaves the row beyond the count, which the next
    // writer or open repairs by building every tag again: no mark is needed for that.
    change.markOnlyIfIncomplete();
  } else {
    // Set before the row goes in, so that nothing is left to take out when it cannot be set.
    change.markInFlight(false);
  }
  // Takes the row out of the file again: nothing of a refused append stays behind.
  auto dropRow = [&] {
    const bool failed = writeError();
    if (!change.incompleteNoted()) {
      // Keys of the row may stay in a tag, and nothing in the index file says so: the row
      // stays beyond the count, deleted, so that the next writer builds the tags again from
      // the rows rather than give its number to another row.
      const std::uint8_t deleted = '*';
      writeAt(&deleted, 1, pageOffset(number));
      if (!failed) clearWriteError();
      return;
    }
    // The bytes a short write stored go too: some readers take them for a row.
    cutToRecords(std::max(held, std::min(countRecords(), number - 1)));
    if (!failed) clearWriteError();
  };

  // 1. The row, at the end of the file. It goes in with the end-of-file mark on its first byte
  //    and takes its own flag once whole: a write that a kill or a full disk cuts short leaves
  //    bytes that every reader stops at, never a torn row.
  const std::uint8_t flag = row[0];
  row[0] = kEndOfFile;
  writePage(number, row);
  row[0] = flag;
  if (!writeError()) writeAt(&flag, 1, pageOffset(number));
  if (writeError()) {
    dropRow();
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  // 2. Room for the keys: a full disk refuses the row before any tag is touched. A batch sets
  //    room aside for several rows at a time.
  if (batchDepth_ == 0 || batchReserved_ == 0) {
    const std::int32_t rows = batchDepth_ > 0 ? kBatchReserveRows : 1;
    for (auto& index : indexes_) {
      if (!index->reserveForRows(rows)) {
        batchReserved_ = 0;
        dropRow();
        clearWriteError();
        RaiseWriteError(kWriteErrorDiskFull);
      }
    }
    batchReserved_ = rows;
  }
  --batchReserved_;
  // 3. The keys, index file by index file; a refusal or a failed index write undoes the
  //    earlier ones. The row's number goes back for the next append, so no key of it may
  //    stay behind: that key would name the next row.
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    auto removeKey = [&index, number, row] { index.deleteKey(number, row); };
    bool accepted = false;
    try {
      accepted = index.insertKey(number, row);
    } catch (const DbfError&) {
      // The index may have taken the key in some of its tags before it stopped. After a
      // write that failed, the rest of the change may have met a block that never reached
      // the file: the failed write is what went wrong.
      const bool writeFailed = index.writeError();
      change.onUndo(removeKey);
      change.rollback();
      dropRow();
      if (!writeFailed) throw;
      clearWriteError();
      RaiseWriteError(kWriteErrorIndexes);
    } catch (...) {
      change.onUndo(removeKey);
      change.rollback();
      dropRow();
      throw;
    }
    if (accepted && !index.writeError()) {
      change.onUndo(removeKey);
      continue;
    }
    if (!accepted) {
      // A refusing index has undone its own part.
      change.rollback();
      dropRow();
      clearWriteError();
      RaiseKeyViolation(index);
    }
    // The index wrote the key to some of its tags before a write failed.
    change.onUndo(removeKey);
    change.rollback();
    dropRow();
    clearWriteError();
    RaiseWriteError(kWriteErrorIndexes);
  }

  // The keys are in the files: other readers of the index may go on.
  indexHold.release();

  // 4. The count, which makes the row part of the table. A batch writes it at its end.
  if (batchDepth_ > 0) {
    batchCommitPending_ = true;
    if (needsLocks() && virtualLocks()) {
      // Until the count covers the row, its lock tells other writers that it is being appended.
      rowLock.keep();
      batchRows_.push_back(number);
    }
    change.commit();  // the batch's own change stays in flight until its end
    return number;
  }
  const std::uint32_t before = headerCount();
  if (!commitRecordCount()) {
    committedSize_ = -1;
    change.rollback();
    dropRow();
    setHeaderCount(before);
    PagedFile::headerChanged();
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  change.commit();
  if (needsLocks() && virtualLocks() && headerLockDepth_ == 1 && stream() != nullptr) {
    // The header in memory is what the file holds at this size.
    committedSize_ = liveSize();
    // The row's lock and page 0's go together when no other lock of this open lies between
    // them (the row's byte lies `number` below page 0's).
    if (!stream()->holdsLockWithin(kHeaderLockOffset - static_cast<std::uint32_t>(number) + 1,
                                   number - 1) &&
        unlockRange(kHeaderLockOffset - static_cast<std::uint32_t>(number),
                    static_cast<std::uint32_t>(number) + 1)) {
      rowLock.keep();
      headerLockReleased_ = true;
    }
  }
  return number;
}

void DbfFile::lockRecordForEdit(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  if (recNo < 1) throw DbfError(RecordDoesNotExistMessage(recNo));
  // Before the row is locked: rebuilding a production index kept closed reopens the table.
  requireIndexedWrites();
  if (!lockRecordSlot(recNo, false)) throw DbfError(std::string(kRecordLocked));
  RowLock rowLock(*this, recNo);
  // A row this batch appended: its lock now belongs to the edit, which lets go of it.
  if (auto it = std::find(batchRows_.begin(), batchRows_.end(), recNo); it != batchRows_.end())
    batchRows_.erase(it);
  // An edit always starts from what the row holds on disk now.
  if (!hasRecord(recNo) || readPage(recNo, buffer.data()) < recordSize()) {
    throw DbfError(RecordDoesNotExistMessage(recNo));
  }
  std::copy_n(buffer.begin(), recordSize(), previousRecord_.begin());
  if (lockField_ != nullptr) {
    // Other programs see at once who holds the row.
    stampLockField(buffer);
    writePage(recNo, buffer.data());
    if (writeError()) {
      writePage(recNo, previousRecord_.data());
      clearWriteError();
      RaiseWriteError(kWriteErrorDiskFull);
    }
  }
  rowLock.keep();
}

void DbfFile::writeEditedRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  // A deletion began its change with recordMarkedDeleted: this is its end.
  const bool pending = pendingChangeRow_ == recNo && pendingChange_;
  RowChangePtr change(pending ? pendingChange_.release() : new RowChange(*this));
  pendingChangeRow_ = 0;
  if (!pending) requireKeysKept();
  const std::uint8_t* row = buffer.data();
  const std::uint8_t* previous = previousRecord_.data();
  // An edit that moves no key (another field than the key's) needs neither room nor the mark.
  bool moves = change->marked();
  for (std::size_t i = 0; i < indexes_.size() && !moves; ++i)
    moves = indexes_[i]->keysMove(previous, row);
  // Room for the keys first: a full disk refuses the edit before any key moves.
  for (std::size_t i = 0; i < indexes_.size() && moves; ++i) {
    if (!indexes_[i]->reserveForRows(1)) {
      change->rollback();
      clearWriteError();
      RaiseWriteError(kWriteErrorDiskFull);
    }
  }
  if (moves) change->markInFlight(true);
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    TableIndex& index = *indexes_[i];
    // Puts the index back to the previous record (also after a failure part way through its
    // own change).
    auto restore = [&index, recNo, row, previous] { index.updateKey(recNo, row, previous); };
    bool accepted = false;
    try {
      accepted = index.updateKey(recNo, previous, row);
    } catch (const DbfError&) {
      const bool writeFailed = index.writeError();
      if (writeFailed) change->onUndo(restore);
      change->rollback();
      clearWriteError();
      if (!writeFailed) throw;
      RaiseWriteError(kWriteErrorIndexes);
    } catch (...) {
      change->rollback();
      throw;
    }
    if (!accepted) {
      // The refusing index has undone its own part. The row stays locked and unwritten: the
      // caller may correct it and post again.
      change->rollback();
      RaiseKeyViolation(index);
    }
    change->onUndo(restore);
    if (index.writeError()) {
      change->rollback();
      clearWriteError();
      RaiseWriteError(kWriteErrorIndexes);
    }
  }
  writePage(recNo, row);
  if (writeError()) {
    // Nothing of the edit may stay half done: the indexes and the row go back to the previous
    // record, and the row stays locked for another try or a cancel.
    clearWriteError();
    change->onUndo([this, recNo, previous] { writePage(recNo, previous); });
    change->rollback();
    clearWriteError();
    RaiseWriteError(kWriteErrorDiskFull);
  }
  change->commit();
  unlockRecordSlot(recNo);
}

void DbfFile::recordMarkedDeleted(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  checkBuffer(buffer.size());
  requireKeysKept();
  // The change of the deletion runs from here to writeEditedRecord, which ends it.
  pendingChange_.reset(new RowChange(*this));
  pendingChangeRow_ = recNo;
  // Only tags that refuse duplicates free a deleted row's key.
  bool moves = false;
  for (std::size_t i = 0; i < indexes_.size() && !moves; ++i)
    moves = indexes_[i]->keysMove(previousRecord_.data(), buffer.data());
  if (!moves) {
    for (auto& index : indexes_) index->recordDeleted(recNo, buffer.data());
    return;
  }
  try {
    pendingChange_->markInFlight(true);
  } catch (...) {
    pendingChange_.reset();
    pendingChangeRow_ = 0;
    throw;
  }
  // The keys the notice frees have no undo step of their own: a deletion that fails after it
  // leaves its mark for the next open, which builds the tags again.
  pendingChange_->cannotUndo();
  for (auto& index : indexes_) index->recordDeleted(recNo, buffer.data());
}

void DbfFile::unlockRecord(std::int32_t recNo) {
  if (pendingChangeRow_ == recNo && pendingChange_) {
    // A deletion abandoned after its keys moved: the next open builds the tags again.
    pendingChange_->abandon();
    pendingChange_.reset();
    pendingChangeRow_ = 0;
  }
  unlockRecordSlot(recNo);
}

void DbfFile::enterExclusive() {
  committedSize_ = -1;
  PagedFile::enterExclusive();
  // Another process holds the table: its companions stay shared too.
  if (needsLocks()) return;
  for (auto& index : indexes_) index->enterExclusive();
  if (memo_) memo_->enterExclusive();
}

void DbfFile::leaveExclusive() {
  for (auto& index : indexes_) index->leaveExclusive();
  if (memo_) memo_->leaveExclusive();
  committedSize_ = -1;
  PagedFile::leaveExclusive();
}

}  // namespace brelvane
