// The table file: its header and field descriptors in every dialect, the decisions taken when
// a table is opened (dialect, code page, companions), the header write with its date stamp and
// end-of-file byte, the creation of new tables (dbf_file.cpp), and the row operations with their
// record locks, lock stamps, autoincrement values and index upkeep (dbf_file_rows.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/codec/field_defs.h"
#include "dbf/memo_file.h"
#include "dbf/paged_file.h"
#include "dbf/table_index.h"
#include "platform/os/codepage.h"

namespace brelvane {

// What the main header of a table says, once checked.
struct DbfTableHeader {
  DbfVersion version = DbfVersion::xBaseIV;
  std::uint8_t versionByte = 0;
  int headerLength = 0;              // bytes before the first record
  int recordLength = 0;              // bytes per record, deletion flag included
  std::uint32_t recordCount = 0;     // as stored at offset 4
  std::uint8_t productionIndex = 0;  // byte 28
  std::uint8_t languageByte = 0;     // byte 29
  std::string languageName;          // dBase VII: offsets 32-63
  int headerPart = 32;               // bytes before the first descriptor (68 in dBase VII)
  int descriptorSize = 32;           // 48 in dBase VII
};

// The dialect that a version byte and a language driver byte name; nothing for a version
// byte the engine does not read.
std::optional<DbfVersion> DialectOf(std::uint8_t versionByte, std::uint8_t languageByte);

// Reads the fixed part of a header (32 bytes; 68 for dBase VII, whose language name follows).
// Throws DbfError "Invalid DBF file." for an unknown version byte.
DbfTableHeader ReadMainHeader(std::span<const std::uint8_t> header);

// The code page that a dBase VII language driver name names; 0 when it names none.
int CodePageFromLanguageName(std::string_view name);

// Reads the field descriptors from the whole header (header length bytes) into `fields`,
// which takes the header's dialect. Every length and offset is checked against the header and
// the record length: a damaged table throws DbfError "Invalid DBF file."; a count of fields
// outside 1..4095 throws "Invalid field count: ...". `lockUserLength` receives the bytes of a
// "_DBASELOCK" field's user name (its length - 8, at most `maxUserLength`), 0 without one.
void ReadFieldDescriptors(const DbfTableHeader& header, std::span<const std::uint8_t> bytes,
                          DbfFieldDefs& fields, int maxUserLength, int* lockUserLength);

// The header of a new, empty table (date bytes zero, record count 0), descriptors and the
// 0x0D terminator included. Sets each definition's offset. `languageId` is the driver byte;
// dBase VII gets the driver's language name instead.
std::vector<std::uint8_t> BuildTableHeader(DbfVersion version, DbfFieldDefs& fields,
                                           int languageId);

// The language driver id of new tables whose caller names none. Process-wide.
int DefaultLanguageId();
void SetDefaultLanguageId(int id);

// The companion of a table with another extension (".mdx", ".dbt", ".fpt"): the exact name
// first, then a case-insensitive match in the same folder. Nothing when neither exists.
std::optional<std::string> FindCompanionFile(Env& env, const std::string& tablePath,
                                             std::string_view extension);
// The table path with its extension replaced (the name a new companion is created under).
std::string CompanionPath(const std::string& tablePath, std::string_view extension);

// Asked when a table names a production index that is missing; true deletes the link (the
// table opens without index), false abandons the open.
using IndexMissingHandler = std::function<bool()>;

class DbfFile;

// What the table asks of the index engine when it opens an index file.
struct IndexFileOpening {
  std::string path;
  PagedFileMode mode = pmReadOnly;
  bool autoCreate = false;
  bool created = false;  // set by the opener: the file was missing and has been made
};

// Opens an index file of `table`. Nothing when the file's locale check refuses the open (the
// table then goes without it); the file's own errors are raised. The table knows no index
// engine of its own: whoever opens it hands it the opener (the dataset hands the index
// engine's, OpenIndexFile).
using IndexFileOpener =
    std::function<std::unique_ptr<TableIndex>(DbfFile& table, IndexFileOpening& opening)>;

// The mode an index file takes from its table's mode; `create` asks for a new file.
PagedFileMode IndexFileMode(PagedFileMode tableMode, bool create);

// Text between a table's code page and UTF-8 through `converter` (nullptr: only ASCII is known
// for certain). Reading shows a byte that names no character as U+FFFD; writing refuses a
// character the code page cannot hold with DbfError "Field \"%s\": character \"%s\" cannot be
// stored in code page %d.".
std::string TranslateTableText(CodePageConverter* converter, int codePage, std::string_view source,
                               bool toOem, std::string_view fieldName);

// One open table file. It owns the index files it keeps in step with its rows (added by whoever
// opens them, through the TableIndex interface) and its memo file; closing the table closes
// them all, the index files first.
//
// Several processes may share the file. Page 0's lock byte serialises every change of the
// header (record count, autoincrement values, date stamp) and the end-of-file byte; record n's
// lock byte is held by whoever appends or edits row n.
class DbfFile : public PagedFile {
 public:
  DbfFile();
  ~DbfFile() override;

  // Opens the file and checks its header and descriptors; in a create mode the rest is left
  // to writeNewTable. A damaged table throws DbfError "Invalid DBF file." and is closed again.
  // A header or record length of 0, or lengths the file size disagrees with, raise "Invalid DBF
  // file." and leave the file unchanged.
  void openTable();
  void closeTable();
  // Writes a new, empty table from the definitions in the dialect of dbfVersion(); the file
  // was opened in a create mode. A table with memo-like fields gets the memo version bits; its
  // memo file belongs to the memo module and is not created here.
  void writeNewTable(const DbfFieldDefs& fieldDefs, int memoBlockSize);

  // Stamps today's date into the header, writes it (at once when shared) and writes the
  // end-of-file byte after the last whole record.
  // In the shared modes the write is made under page 0's lock, so that the end-of-file byte can
  // never land on a row that another process has just appended.
  void headerChanged() override;
  void changeRecordSize(std::int32_t size) override;
  // The table first; when it is then held exclusively, each index file and the memo file too.
  void enterExclusive() override;
  // The index files and the memo file first, then the table.
  void leaveExclusive() override;
  // With a "_DBASELOCK" field, the awaited row's lock stamp names its holder and since when;
  // the header lock's holder is the appender whose row lies beyond the count, stamped too.
  LockWaitHolder describeLockHolder(std::int64_t offset, std::int64_t length) override;

  // --- rows (buffers are record size bytes, the deletion flag first) ---

  // Copies the record a new row starts from: spaces, binary fields zero, FoxPro null flags all
  // set, dBase VII defaults in place.
  void blankRecord(std::span<std::uint8_t> buffer);
  // Appends `buffer` as a new row and returns its record number. Autoincrement values and the
  // lock stamp are written into `buffer`. Every index file receives the row's keys first; on a
  // failure every step is undone (keys, record count) and the error raised: the index's key
  // violation, or DbfWriteError "Error while writing occurred; indexes probably corrupted.
  // (Disk full?)" / "Error while writing occurred. (Disk full?)".
  std::int32_t appendRecord(std::span<std::uint8_t> buffer);
  // Holds page 0's lock from here to endAppendBatch, so that a run of appends takes the lock
  // once and writes the record count once at the end. Other writers wait meanwhile: keep a
  // batch short. Batches nest.
  void beginAppendBatch();
  void endAppendBatch();
  // A run of appends into a table held alone (opened exclusively): the rows go to the file in
  // large writes and move no key; at the end every tag is built once from the rows, in blocks
  // of its own. From the start to the end the mark of a change in flight stands in every
  // index file, so that a writer stopped half way leaves tags that the next open builds again.
  // A refused write of rows (full disk) raises DbfWriteError "Error while writing occurred.
  // (Disk full?)" from the append or the end that wrote them: the rows the disk still took are
  // in the table, the last deferredRowsLost() rows appended are not. A failure to write the
  // tags raises the index variant from the end; the rows stay, the mark too.
  void beginDeferredAppend();
  void endDeferredAppend();
  bool inDeferredAppend() const { return deferredDepth_ > 0; }
  // Rows appended since the last write of rows, still held in memory.
  std::int32_t deferredRowsPending() const;
  // Rows of the last refused write of rows that did not fit: appended, then not kept.
  std::int32_t deferredRowsLost() const { return deferredLost_; }
  // Bytes of rows held before they are written (a parameter for tests).
  void setDeferredWriteBytes(std::size_t bytes) { deferredWriteBytes_ = std::max<std::size_t>(bytes, 1); }
  // Rows that a writer which died half way through an append left behind: the first row the
  // record count does not cover and the last row the file holds. Nothing when the count covers
  // the file, or when another program is still appending those rows.
  std::optional<std::pair<std::int32_t, std::int32_t>> interruptedRows();
  // Repairs what interruptedRows() finds: rows left unwritten become deleted blank rows, every
  // tag is built again from the rows, and the count takes the file's. Done by every writable
  // open and before every append.
  void recoverInterruptedAppend();
  // A row's first byte as every reader knows it: " " live, "*" deleted.
  static bool rowFlagSound(std::uint8_t flag);

  // Locks row `recNo` without waiting (DbfError "Record locked." when another open holds it),
  // reads it into `buffer` and keeps a copy as the previous record; a table with a lock field
  // gets the stamp written at once.
  void lockRecordForEdit(std::int32_t recNo, std::span<std::uint8_t> buffer);
  // Carries the change from the previous record to `buffer` into every index file, writes the
  // row and unlocks it. On a refused key or a failed write the indexes are put back, the row
  // stays locked and unwritten (or rewritten as it was) and the error is raised.
  void writeEditedRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer);
  // The caller has set the deletion flag "*" in `buffer` (of a row locked for editing): every
  // index file hears of it. The row is then written with writeEditedRecord.
  void recordMarkedDeleted(std::int32_t recNo, std::span<const std::uint8_t> buffer);
  // Releases the lock of a row locked for editing whose edit is abandoned.
  void unlockRecord(std::int32_t recNo);

  // --- healing: the index is derived from the rows, and rebuilt from them when in doubt ---

  // Builds again the tags of every index file that counts row changes in flight which nobody
  // is making any more (a writer stopped between moving a row's keys and writing the row);
  // true when any was. Done by every writable open and by the next writer. Nothing while the
  // changes counted are still being made elsewhere (with `wait`, waits for them to end).
  bool healInterruptedChanges(bool wait);
  // The index files (paths) whose tags this open of the table has built again from the rows by
  // itself, in the order it did: after an append or a row change that a writer left half done,
  // and a production index that another program's driver kept closed, rebuilt while no other
  // program held the table. For the user to be told; empty when nothing was mended.
  const std::vector<std::string>& healedIndexes() const { return healedIndexes_; }
  // The header names a production index whose file exists but stays closed (its language
  // driver is not the table's): the rows have no keys to keep in step. A row change then
  // rebuilds the index first when nobody else holds the table, and is refused otherwise with
  // IndexKeptClosedMessage.
  bool productionIndexKeptClosed() const;

  // --- index files and memo file ---

  // Adds an open index file; from now on every row change reaches it, after those added
  // before it. The table owns it until closeTable. Its tag names join the index names.
  TableIndex& addIndexFile(std::unique_ptr<TableIndex> index);
  // Makes the index `name` available, creating and building it from the rows when needed:
  // a name without extension is a tag of the production index (the table's ".mdx", created
  // when missing), a name with one a separate index file of that path. With `create` an
  // existing tag is removed and built again. Tags are added under exclusive access; on an
  // error an index file this call created is closed and deleted again.
  void attachIndex(const std::string& name, const std::string& expression, bool create,
                   const TagOptions& options);
  // The index file that holds the tag (or is the file) `name`, ignoring case; nullptr if none.
  TableIndex* indexByName(const std::string& name) const;
  // Every tag of the production index and every separate index file, in opening order.
  std::vector<std::string> indexNames() const;
  // The production index, when open.
  TableIndex* productionIndex() const { return production_; }
  // How the table opens its index files. Without one, a table that has to open an index
  // file throws std::logic_error rather than let the file fall out of step with the rows.
  void setIndexFileOpener(IndexFileOpener opener) { indexOpener_ = std::move(opener); }
  int indexFileCount() const { return static_cast<int>(indexes_.size()); }
  TableIndex& indexFile(int i) { return *indexes_.at(static_cast<std::size_t>(i)); }
  // The memo file of a table with memo-like fields (a NullMemoFile when the companion is
  // missing); nullptr for a table without them.
  MemoFile* memoFile() const { return memo_.get(); }

  DbfVersion dbfVersion() const { return version_; }
  // The dialect of a table to be created; taken from the file on open.
  void setDbfVersion(DbfVersion version) { version_ = version; }
  int tableLevel() const { return TableLevel(version_); }

  DbfFieldDefs& fieldDefs() { return fields_; }
  const DbfFieldDefs& fieldDefs() const { return fields_; }
  const DbfFieldDef* findFieldDef(std::string_view name) const { return fields_.find(name); }
  const DbfFieldDef* lockField() const { return lockField_; }
  const DbfFieldDef* nullFlagsField() const { return nullFlagsField_; }
  int lockUserLength() const { return lockUserLength_; }
  bool hasAutoIncrement() const { return hasAutoIncrement_; }
  bool hasMemoFields() const;

  // The driver byte in use (for dBase VII derived from the language name). Set before
  // writeNewTable to choose the driver of a new table; 0 takes DefaultLanguageId().
  int languageId() const { return languageId_; }
  void setLanguageId(int id) { languageId_ = id; }
  const std::string& languageName() const { return languageName_; }
  // The code page the header names, 0 when none; the code page character data are in.
  int fileCodePage() const { return fileCodePage_; }
  int useCodePage() const { return useCodePage_; }
  // Whether iconv serves the use code page; without it text cannot be translated and the
  // dataset keeps the table read-only.
  bool translationAvailable() const { return converter_ != nullptr; }
  bool forceClose() const { return forceClose_; }

  DateTimeHandling dateTimeHandling() const { return dateTimeHandling_; }
  void setDateTimeHandling(DateTimeHandling handling) { dateTimeHandling_ = handling; }
  void setOnIndexMissing(IndexMissingHandler handler) { onIndexMissing_ = std::move(handler); }
  const DbfLocaleErrorEvent& onLocaleError() const { return onLocaleError_; }
  void setOnLocaleError(DbfLocaleErrorEvent handler) { onLocaleError_ = std::move(handler); }

  // The path of the production index: found at open (header byte 28 set, the file present)
  // or made by attachIndex. Nothing when the table has none.
  const std::optional<std::string>& productionIndexPath() const { return productionIndex_; }
  // The memo file of a table with memo-like fields: the companion file, or nothing when it is
  // missing (every memo then reads empty).
  const std::optional<std::string>& memoFilePath() const { return memoFile_; }

  // The copy of a record that the row operations keep (record size bytes).
  std::vector<std::uint8_t>& previousRecord() { return previousRecord_; }

  DbfRecordContext recordContext() const;
  bool getFieldValue(const DbfFieldDef& field, DbfFieldType requested, bool nativeForm,
                     DbfValue* destination, std::span<const std::uint8_t> record) const;
  void setFieldValue(const DbfFieldDef& field, DbfFieldType given, bool nativeForm,
                     std::span<std::uint8_t> record, const DbfValue& source) const;

  // Character translation between the table's code page and UTF-8. Reading shows a byte that
  // names no character as U+FFFD; writing refuses a character the code page cannot hold with
  // DbfError "Field \"%s\": character \"%s\" cannot be stored in code page %d.".
  std::string translate(std::string_view source, bool toOem, std::string_view fieldName = {});
  // A character field as UTF-8 text; nothing when it is null.
  std::optional<std::string> getFieldText(const DbfFieldDef& field,
                                          std::span<const std::uint8_t> record);
  // Stores UTF-8 text (nothing = null) in a character field, translated and checked first.
  void setFieldText(const DbfFieldDef& field, std::span<std::uint8_t> record,
                    const std::optional<std::string>& text);

 private:
  class HeaderLock;

  void resetTableState();
  // Raises "Invalid DBF file." when the rows cannot lie where the header puts them.
  void checkRowLayout(std::uint32_t headerRecordCount);
  void chooseCodePage();
  void closeCompanions();
  void openProductionIndex();
  std::unique_ptr<TableIndex> openIndex(IndexFileOpening& opening);
  void refreshIndexNames();
  void dropIndexFile(TableIndex* index);
  void setProductionFlag();
  void openMemoFile(std::int32_t blockSize);
  void buildBlankRecord();
  void stampLockField(std::span<std::uint8_t> buffer);
  // The lock stamp of row `recNo` as it is on disk, when it holds one.
  std::optional<LockWaitHolder> readLockStamp(std::int32_t recNo);
  void assignAutoIncrement(std::span<std::uint8_t> buffer);
  void checkBuffer(std::size_t size) const;
  void setHeaderCount(std::uint32_t count);
  bool commitRecordCount();
  void stampHeaderDate();
  std::uint32_t headerCount() const;

  DbfFieldDefs fields_;
  DbfVersion version_ = DbfVersion::xBaseIV;
  std::vector<std::uint8_t> previousRecord_;
  int lockUserLength_ = 0;
  int fileCodePage_ = 0;
  int useCodePage_ = 0;
  int languageId_ = 0;
  std::string languageName_;
  bool forceClose_ = false;
  const DbfFieldDef* lockField_ = nullptr;
  const DbfFieldDef* nullFlagsField_ = nullptr;
  bool hasAutoIncrement_ = false;
  DateTimeHandling dateTimeHandling_ = DateTimeHandling::dtTimeStamp;
  IndexMissingHandler onIndexMissing_;
  std::optional<std::string> productionIndex_;
  std::optional<std::string> memoFile_;
  std::unique_ptr<CodePageConverter> converter_;
  std::vector<std::uint8_t> blankRecord_;  // empty until first used
  std::vector<std::unique_ptr<TableIndex>> indexes_;
  TableIndex* production_ = nullptr;
  std::vector<std::pair<std::string, TableIndex*>> indexNames_;
  DbfLocaleErrorEvent onLocaleError_;
  IndexFileOpener indexOpener_;
  std::unique_ptr<MemoFile> memo_;
  int headerLockDepth_ = 0;  // nesting of HeaderLock on page 0
  // The outermost HeaderLock's lock went already, with an appended row's (appendRecord).
  bool headerLockReleased_ = false;
  // The file's size just after this open last wrote the header with its count; -1 when none.
  // While the file keeps that size, the header in memory is the file's (refreshHeaderCopy).
  std::int64_t committedSize_ = -1;
  // The header as the file holds it now, read unless it cannot have changed since this open
  // wrote it: every writer that counts a row, or writes the end-of-file byte at its open,
  // changes the file's size.
  void refreshHeaderCopy();
  int batchDepth_ = 0;
  std::unique_ptr<HeaderLock> batchLock_;
  bool batchCommitPending_ = false;
  bool batchMarkFailed_ = false;    // the run's mark of a change in flight did not reach a file
  std::int32_t batchReserved_ = 0;  // rows of the batch the index room set aside still covers
  // Rows appended in the batch, in ascending order, whose locks the batch keeps until the count
  // covers them (and lets go of a run of adjacent ones in one call). A row locked for an edit
  // meanwhile leaves the list: the edit's lock is its own.
  std::vector<std::int32_t> batchRows_;
  void unlockBatchRows();
  int deferredDepth_ = 0;
  std::int32_t deferredFirst_ = 0;  // the record number of the first row held in memory
  std::vector<std::uint8_t> deferredRows_;
  std::int32_t deferredLost_ = 0;
  std::size_t deferredWriteBytes_ = std::size_t{4} << 20;
  std::int32_t appendDeferred(std::span<std::uint8_t> buffer);
  bool writeDeferredRows();
  bool deferredHeaderLocked_ = false;
  void releaseDeferredHeaderLock();
  std::uint16_t stampCounter_ = 0;

  // One row change as the index files see it (dbf_file_rows.cpp).
  class RowChange;
  struct RowChangeDeleter {
    void operator()(RowChange* change) const;
  };
  using RowChangePtr = std::unique_ptr<RowChange, RowChangeDeleter>;
  // The production index kept closed is rebuilt, or the change refused (see above).
  void requireIndexedWrites();
  // The same refusal for a change that cannot rebuild (it holds a row's lock already).
  void requireKeysKept();
  void rebuildClosedProductionIndex();
  void noteHealed(const std::string& path);
  // Whether page 0's lock can be had at once (or is held already); released by the caller
  // through releaseHeaderLock when true.
  bool tryHeaderLock();
  void releaseHeaderLock();
  // A deletion's change begins with recordMarkedDeleted and ends with writeEditedRecord (or
  // with the unlock of a cancelled edit); the row it belongs to, 0 when none.
  std::int32_t pendingChangeRow_ = 0;
  RowChangePtr pendingChange_;
  std::vector<std::string> healedIndexes_;
};

// Holds page 0's lock of a shared table for its lifetime; nested holders share the one lock,
// which the outermost releases. Nothing for a table that needs no locks.
class DbfFile::HeaderLock {
 public:
  // Every writer that changes the table's size (an append, the end-of-file byte of an open)
  // holds page 0 meanwhile: while this process holds it, the file's size is asked once.
  explicit HeaderLock(DbfFile& table) : table_(table) {
    if (table_.needsLocks() && table_.headerLockDepth_++ == 0) {
      table_.lockRecordSlot(0, true);
      table_.holdSize();
    }
  }
  ~HeaderLock() {
    if (table_.needsLocks() && --table_.headerLockDepth_ == 0) {
      table_.releaseSize();
      if (!table_.headerLockReleased_) table_.unlockRecordSlot(0);
      table_.headerLockReleased_ = false;
    }
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  DbfFile& table_;
};

// Holds a shared table (and its index files) exclusively when no other process holds it, and
// brings it back to shared access however the period ends. Nothing for a table without locks.
class ExclusivePeriod {
 public:
  explicit ExclusivePeriod(DbfFile& table) : table_(table) {
    if (table_.needsLocks()) {
      table_.enterExclusive();
      entered_ = true;
    }
  }
  ~ExclusivePeriod() {
    if (!entered_) return;
    try {
      table_.leaveExclusive();
    } catch (...) {
      // The table stays open in whatever mode it reached; the error under way matters more.
    }
  }
  ExclusivePeriod(const ExclusivePeriod&) = delete;
  ExclusivePeriod& operator=(const ExclusivePeriod&) = delete;

 private:
  DbfFile& table_;
  bool entered_ = false;
};

}  // namespace brelvane
