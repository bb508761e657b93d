// What the table file asks of each index file it keeps in step with its rows. The table sees
// its index files only through this interface: every row change passes through these few calls,
// in the table's order, and the table undoes them in its own order when a later step fails.
// A few more calls let the table attach an index: list, add, build and remove its tags.
//
// The row buffers are whole table records (record size bytes, the deletion mark first) and
// record numbers start at 1.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelvane {

// What a tag does with a row whose key it already holds: nothing special; leave the row out
// of the tag (unique); refuse the row (distinct, the dataset's primary option).
enum class Uniqueness { umNone, umUnique, umDistinct };

// The dataset index options an index file honours.
struct TagOptions {
  Uniqueness uniqueness = Uniqueness::umNone;
  bool descending = false;
  bool expression = false;  // key format 0x00 in the tag table
};

class TableIndex {
 public:
  TableIndex() = default;
  TableIndex(const TableIndex&) = delete;
  TableIndex& operator=(const TableIndex&) = delete;
  // Closing the table destroys its index files; the destructor closes the file.
  virtual ~TableIndex() = default;

  // Enters the row's keys. False when a tag that refuses duplicates already holds the key:
  // the index has then undone its own part and keeps the violation for raiseKeyViolation.
  virtual bool insertKey(std::int32_t recNo, const std::uint8_t* row) = 0;
  // Removes the row's keys. A key the index does not hold changes nothing.
  virtual void deleteKey(std::int32_t recNo, const std::uint8_t* row) = 0;
  // Replaces the keys of `oldRow` by those of `newRow`. False on a refused key, with the
  // index's own part undone.
  virtual bool updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                         const std::uint8_t* newRow) = 0;
  // Whether updateKey (or the deletion notice) of these rows would move any entry: an edit
  // that moves none needs neither room nor the mark of a change in flight.
  virtual bool keysMove(const std::uint8_t* /*oldRow*/, const std::uint8_t* /*newRow*/) {
    return true;
  }
  // The row's deletion mark was just set in `row`; tags that refuse duplicates free its key.
  virtual void recordDeleted(std::int32_t recNo, const std::uint8_t* row) = 0;
  // Throws DbfError with the last refused key's message and forgets it. Must not return.
  virtual void raiseKeyViolation() = 0;

  // The index file's sticky write error: a block or header write stored nothing. The table
  // tests it after each insert; it stays set until the index file clears it.
  virtual bool writeError() const = 0;
  virtual void clearWriteError() = 0;
  // Writes that failed since the index file was opened, cleared or not.
  virtual std::uint32_t writeFailures() const { return 0; }
  // Writes what the index still holds in memory (the changed blocks of an exclusive file);
  // writeError() tells afterwards whether everything was stored.
  virtual void flush() {}

  // Sets disk space aside for the blocks that the keys of `rows` more rows may take, so that a
  // full disk refuses the rows before any tag is touched. False when there is not the room.
  virtual bool reserveForRows(std::int32_t /*rows*/) { return true; }
  // A run of appends under the table's page 0 lock: the index may keep what the run changes
  // in memory and write it once at the end. After the end, writeError() tells whether that
  // write stored everything.
  virtual void beginAppendBatch() {}
  virtual void endAppendBatch() {}
  // One row's change of every tag under the index's own locks, taken once here and let go
  // once at the end (nested calls only count), rather than once for each step.
  virtual void beginRowHold() {}
  virtual void endRowHold() {}
  // A change that moved keys without the mark of changes in flight (an append, which a
  // writer stopped half way leaves as rows beyond the table's count) could not be undone
  // whole: the mark is set now, as a stopped writer leaves it, for the next open to build the
  // tags again. False when the mark did not reach the file.
  virtual bool noteAbandonedChange() { return true; }
  // Builds every tag again from the rows the table holds now (after a writer died half way
  // through a change, when no tag can be trusted). Waits for the changes other writers have
  // in flight to end first, so that no key they have moved is lost; the mark of changes in
  // flight then counts only this index's own.
  virtual void rebuildTags() {}
  // The same, each tree grown anew in blocks of its own at the end of the file and named by
  // its tag's header only once whole, also in an exclusive file: a writer stopped half way
  // leaves every tag naming a whole tree (the old one or the new one).
  virtual void rebuildTagsInFreshBlocks() { rebuildTags(); }

  // The mark of row changes in flight, which the index keeps in its file where it can: a
  // change counts itself before its first key moves and takes itself off once its row is
  // written, so that a writer stopped in between is noticed by the next open. Nested calls
  // only count.
  virtual void beginChange() {}
  // `complete`: the row is written, or the change was undone whole. Otherwise the change
  // stays counted: the tags may not match the rows, and the next open builds them again.
  virtual void endChange(bool /*complete*/) {}
  // Whether the count the last outermost beginChange met was above 0: other changes in flight,
  // or ones nobody is making any more.
  virtual bool othersCountedAtBegin() const { return false; }
  // When the index counts changes in flight that nobody is making any more (their writers
  // stopped half way): builds every tag again from the rows and true. The caller holds the
  // table's page 0 lock, so that no append is half way meanwhile; with `wait` the index waits
  // for the changes still in flight elsewhere, else it leaves the tags alone while there are.
  virtual bool healInterruptedChanges(bool /*wait*/) { return false; }
  // Whether the index counts changes in flight beyond its own: healInterruptedChanges may
  // have work (a look at the count, without waiting for anybody).
  virtual bool changesLeftInFlight() { return false; }

  // Follows the table into and out of a period of exclusive access.
  virtual void enterExclusive() = 0;
  virtual void leaveExclusive() = 0;

  // --- attaching (an index kept only in memory has no tags of its own to offer) ---

  // The file's path; empty for an index without a file.
  virtual std::string path() const { return {}; }
  // The names under which the table finds this index: the tags of an MDX, the base name of
  // an NDX.
  virtual std::vector<std::string> tagNames() const { return {}; }
  virtual bool hasTag(const std::string& /*name*/) const { return false; }
  // Adds a tag (the table must be held exclusively) and leaves it empty.
  virtual void addTag(const std::string& /*expression*/, const std::string& /*name*/,
                      const TagOptions& /*options*/) {
    throw std::logic_error("this index takes no tags");
  }
  // Fills the tag from every row of the table, in record order; on an error the tag is
  // removed again and the error passes on.
  virtual void buildTag(const std::string& /*name*/) {
    throw std::logic_error("this index takes no tags");
  }
  virtual void removeTag(const std::string& /*name*/) {}
  // Closes the file and opens it again in `mode` (a PagedFileMode).
  virtual void reopen(int /*mode*/) {}
};

}  // namespace brelvane
