// The table dataset: a dBase table seen through the dataset framework. It opens the table file
// from a folder and a name, describes its fields to the framework, walks the rows through a
// cursor (deleted rows hidden unless asked for), fills the calculated fields of every row it
// fetches, and turns the framework's insert, edit, post, cancel and delete into row operations
// under the table's record locks, so that several processes can share one table.
//
// Its index definitions are attached at every open (a tag or production index that is missing
// is created and built from the rows), the active index gives the order of the rows, and a
// filter, locate, lookup and the find operations search them (dbf_dataset_index.cpp,
// dbf_dataset_filter.cpp, dbf_dataset_search.cpp).
//
// Record buffer of a row: its physical record number (its bookmark, 4 bytes little-endian;
// -1 after a failed fetch), its number in the cursor's order (what RecNo reports) and the raw
// record bytes; the calculated fields are the framework's.
//
// Errors the engine raises while the dataset works for its owner carry the dataset's name in
// front ("Dbf1: Record locked."); the framework's conversion errors and the missing table
// file's error do not.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/codec/field_defs.h"
#include "dbf/cursor.h"
#include "dbf/dbf_file.h"
#include "dbf/index/expr_parser.h"
#include "dbf/memo_file.h"
#include "platform/data/dataset.h"
#include "platform/os/codepage.h"
#include "platform/os/env.h"
#include "platform/os/file.h"

namespace brelvane {

enum DbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum DbfStorage { stoFile, stoMemory };

// Options of an index definition.
enum IndexOption : unsigned {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
  ixExpression = 1u << 4,
  ixNonMaintained = 1u << 5,
};
using IndexOptions = unsigned;

// One index the dataset keeps with its table: a tag of the production index (or a separate
// index file when the name has an extension) and its key expression. Tag names and
// expressions are kept trimmed and upper-cased; a file name keeps its case, as this system's
// file names do.
class DbfIndexDef {
 public:
  DbfIndexDef() = default;
  DbfIndexDef(std::string_view indexFile, std::string_view sortField, IndexOptions options);

  const std::string& indexFile() const { return indexFile_; }
  void setIndexFile(std::string_view name);
  const std::string& sortField() const { return sortField_; }
  void setSortField(std::string_view expression);
  IndexOptions options() const { return options_; }
  void setOptions(IndexOptions options) { options_ = options; }
  // Set on definitions the open added for production index tags; removed again at close.
  bool addedAtOpen() const { return addedAtOpen_; }
  void setAddedAtOpen(bool added) { addedAtOpen_ = added; }

 private:
  std::string indexFile_;
  std::string sortField_;
  IndexOptions options_ = 0;
  bool addedAtOpen_ = false;
};

class DbfIndexDefs {
 public:
  DbfIndexDef& add(std::string_view indexFile, std::string_view sortField, IndexOptions options);
  std::size_t size() const { return items_.size(); }
  DbfIndexDef& operator[](std::size_t i) { return items_[i]; }
  const DbfIndexDef& operator[](std::size_t i) const { return items_[i]; }
  // By IndexFile, compared exactly; null when absent.
  const DbfIndexDef* findIndexFile(std::string_view name) const;
  // By SortField, both sides trimmed and upper-cased; null when absent.
  const DbfIndexDef* findSortField(std::string_view expression) const;
  void removeAddedAtOpen();
  void clear() { items_.clear(); }

 private:
  std::vector<DbfIndexDef> items_;
};

class DbfDataset;
class IndexCursor;
class TableRowRuns;
class TableRowCache;
class IndexFile;

// The contents of one memo field as the dataset holds them between the memo file and the
// field: loaded from the memo file on demand, changed through the field, and written back at
// post. One per field, counted by its users.
class DbfBlobStream {
 public:
  explicit DbfBlobStream(const Field& field) : field_(field) {}

  const Field& field() const { return field_; }
  // The value as UTF-8 text (memo) or raw bytes (binary fields).
  const std::string& data() const { return data_; }
  void write(std::string data);
  void clear();
  bool changed() const { return changed_; }
  std::int32_t loadedBlock() const { return loadedBlock_; }
  std::int32_t loadedLength() const { return loadedLength_; }
  int references() const { return references_; }

 private:
  friend class DbfDataset;

  const Field& field_;
  std::string data_;
  bool changed_ = false;
  std::int32_t loadedBlock_ = -1;
  std::int32_t loadedLength_ = 0;
  int references_ = 0;
};

enum class BlobStreamMode { bmRead, bmWrite, bmReadWrite };

// How the filter compares strings: by default case-sensitively, with "*" at either end of
// the right-hand text asking for a partial comparison.
enum FilterOption : unsigned {
  foCaseInsensitive = 1u << 0,
  foNoPartialCompare = 1u << 1,
};
using FilterOptions = unsigned;

// How locate and lookup compare strings: exactly by default; case-insensitively, and as a
// prefix of the stored text, on request.
enum LocateOption : unsigned {
  loCaseInsensitive = 1u << 0,
  loPartialKey = 1u << 1,
};
using LocateOptions = unsigned;

class DbfDataset : public DataSet {
 public:
  // Asked before a missing table is created (omAutoCreate, omTemporary); false ends the open.
  using BeforeAutoCreate = std::function<void(DbfDataset&, bool& doCreate)>;
  // Asked when the table's code page can be neither read nor written here. Action 0 keeps the
  // table read-only, 1 reads it in the OEM code page, 2 in the ANSI one, 3 in the default one.
  using LanguageWarning = std::function<void(DbfDataset&, int& action)>;
  // Does the character translation instead of the code pages; the result is the translated
  // text.
  using Translation = std::function<std::string(DbfDataset&, std::string_view source, bool toOem)>;
  // Asked when the production index the table names is missing; true (the default) opens the
  // table without it.
  using IndexMissing = std::function<void(bool& deleteLink)>;

  static constexpr std::int32_t kLastRowBookmark = 0x7FFFFFFF;

  explicit DbfDataset(std::string name = {});
  ~DbfDataset() override;

  // --- Properties ---
  // Folder of the table; a trailing "/" is added when missing.
  const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string_view path);
  // The absolute folder: filePath itself when absolute, otherwise resolved against the folder
  // of the running program (that folder itself when filePath is empty).
  std::string filePathFull() const;
  const std::string& tableName() const { return tableName_; }
  // A folder given with the name goes to filePath.
  void setTableName(std::string_view name);
  // filePathFull() + tableName().
  std::string tablePath() const;
  int tableLevel() const { return tableLevel_; }
  // 3, 4, 7 or 25; other values are ignored. Taken from the file on open.
  void setTableLevel(int level);
  bool exclusive() const { return exclusive_; }
  void setExclusive(bool exclusive);
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);
  DbfOpenMode openMode() const { return openMode_; }
  void setOpenMode(DbfOpenMode mode) { openMode_ = mode; }
  DbfStorage storage() const { return storage_; }
  void setStorage(DbfStorage storage);
  // The memory stream of stoMemory (not owned); without one the dataset creates its own at
  // the first open and keeps it until destroyed.
  void setUserStream(File* stream);
  File* userStream() const { return userStream_; }
  // The system the table file and its memo and index files are looked for, created and opened
  // through (`Env::System()` by default; null restores it); tests hand out failing files.
  void setEnv(std::shared_ptr<Env> env) { env_ = env ? std::move(env) : Env::System(); }
  bool showDeleted() const { return showDeleted_; }
  // Refetches from the first row when open.
  void setShowDeleted(bool show);
  DbfIndexDefs& indexDefs() { return indexDefs_; }
  const DbfIndexDefs& indexDefs() const { return indexDefs_; }
  // What the last open left out that the user must be told of, one French text each, with
  // what to do about it: a production index whose language driver is not the table's (the
  // rows then come in physical order). Empty when nothing was left out; cleared on close.
  const std::vector<std::string>& openWarnings() const { return openWarnings_; }
  const std::string& indexName() const { return indexName_; }
  // The index that orders the rows: a tag of the production index, or a separate index file
  // (a name with an extension, relative to the table's folder). Empty, or a name that names
  // no index, walks the rows in physical order and reads back empty; that is no error. On an
  // open table the current row stays current, at its place in the new order.
  void setIndexName(std::string_view name);
  // The key expression of the definition named by indexName(); setting it selects the
  // definition whose key expression it is (trimmed, case ignored), or physical order.
  std::string indexFieldNames() const;
  void setIndexFieldNames(std::string_view fields);
  // The index cursor of the active index; null in physical order.
  IndexCursor* indexCursor() const;
  // For a walk from one end of the rows to the other that asks for it (a listing, a report,
  // an export): while the scope lasts, the active index of a shared table is walked in
  // batches of steps under one shared hold each (IndexCursor::setReadBatch), and a read-only
  // dataset reads its rows in runs of many rows a read: forward in physical order, and in the
  // order of an index kept for the walk when the table is small enough (a row whose key is no
  // longer its entry's is read again). The walk
  // must not write through another open of the same table meanwhile; closing ends it.
  class ReadBatch {
   public:
    explicit ReadBatch(DbfDataset& dataset);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    DbfDataset& dataset_;
  };
  // Restricts the rows to the keys from `low` to `high` of the active index (a text is cut
  // or padded to the key, a number taken as such) and makes the first of them current.
  void setKeyRange(const FieldValue& low, const FieldValue& high);
  void clearKeyRange();
  const std::string& masterFields() const { return masterFields_; }
  void setMasterFields(std::string_view fields) { masterFields_ = std::string(fields); }
  DateTimeHandling dateTimeHandling() const { return dateTimeHandling_; }
  void setDateTimeHandling(DateTimeHandling handling) { dateTimeHandling_ = handling; }
  bool storeDefs() const { return storeDefs_; }
  void setStoreDefs(bool store) { storeDefs_ = store; }
  // The engine's version, "1.00".
  static std::string version();

  // --- State beyond the properties ---
  // The open table file; null while closed.
  DbfFile* dbfFile() const { return file_.get(); }
  VirtualCursor* cursor() const { return cursor_.get(); }
  // 0 no translation possible (the table stays read-only), 1 ANSI, 2 OEM, 3 another code
  // page of this machine.
  int translationMode() const { return translationMode_; }
  // The record locked for an edit, -1 when none.
  std::int32_t editLockedRecord() const { return editLocked_; }
  // The language driver byte of the table opened last (new tables get it).
  int languageId() const { return languageId_; }
  void setLanguageId(int id) { languageId_ = id; }
  // Physical record number of the current row; 0 when there is none or it is being inserted.
  std::int32_t physicalRecNo() const;
  // The bytes of the current row as its fields read them (deletion mark first); empty when
  // there is no current row.
  std::span<const std::uint8_t> currentRecordBytes() const;

  // --- Events ---
  BeforeAutoCreate beforeAutoCreate;
  LanguageWarning onLanguageWarning;
  Translation onTranslate;
  IndexMissing onIndexMissing;

  // --- Operations ---
  bool canModify() const override;
  bool bookmarkValid(const Bookmark& bookmark) const override;
  int compareBookmarks(const Bookmark& a, const Bookmark& b) const override;
  // Appends to `out` the text of a stored character field of the current row, as its
  // asString() gives it, without the value in between: what a listing of every row asks of
  // every text field. False, with nothing appended, where only the field can tell (another
  // kind of field, another state than browsing, a translation of the caller's or one through
  // the converter).
  bool appendFieldText(const Field& field, std::string& out) const;
  // Text of a character field between the table's code page and UTF-8 (toOem: to the table).
  // A character the code page cannot hold is refused with DbfError.
  std::string translate(std::string_view source, bool toOem, std::string_view fieldName = {});
  // Creates the table file from fieldDefs() (or, when empty, from the persistent data fields)
  // in the dialect of tableLevel(); refused on an open dataset. The file is deleted again on
  // any error.
  void createTableFile();

  // --- Filter ---
  // The filter is an expression of the table's fields (trimmed text, compared in the Windows
  // ANSI order); it applies when filtered() is set, and to the find operations always. A text
  // that does not compile is refused when set on an open table and leaves the dataset as it
  // was; at open, a text the engine refuses is replaced by an empty filter.
  void setFilter(std::string filter) override;
  FilterOptions filterOptions() const { return filterOptions_; }
  void setFilterOptions(FilterOptions options);

  // --- Searching ---
  // `keyFields` names one or more fields separated by ";", `values` gives one value per
  // field (a null value matches a null field). Found: the row becomes current and true;
  // otherwise the current row stays and false. A fitting index serves the search; else the
  // rows are scanned in the cursor's order, deleted rows (unless showDeleted()) and, when
  // filtered(), rows the filter rejects passed over.
  bool locate(std::string_view keyFields, const std::vector<FieldValue>& values,
              LocateOptions options = 0);
  // The same search, exact; the values of `resultFields` (";"-separated) of the row found,
  // its calculated fields filled. The current row stays. Nothing when not found.
  std::optional<std::vector<FieldValue>> lookup(std::string_view keyFields,
                                                const std::vector<FieldValue>& values,
                                                std::string_view resultFields);
  // The first, next, prior, last row that the filter accepts, as if filtered() were set;
  // false (the current row kept) when there is none.
  bool findFirst();
  bool findNext();
  bool findPrior();
  bool findLast();
  // Which bytes of the table's code page each of the first positions of a key may hold (bit
  // b of pattern[i]: byte b at position i): a search for the keys that begin with a text
  // whatever the case and accents of its letters.
  using KeyPattern = std::vector<std::bitset<256>>;
  // The first row, in the order of the active index (a character tag), whose key matches
  // `pattern`, compared as the tag compares keys (bytes of equal weight are one): it becomes
  // current and true. False, with the current row kept, when no key matches. Only keys are
  // read on the way: a seek, and when the key found cannot match, a seek past the run of keys
  // it begins, never a walk through the rows between; `seeks` (when given) counts the seeks.
  bool seekKeyPattern(const KeyPattern& pattern, int* seeks = nullptr);
  // The stream of a memo or binary field of the current row (counted; give it back with
  // releaseBlobStream). Writing modes need edit or insert state.
  DbfBlobStream& createBlobStream(const Field& field, BlobStreamMode mode);
  void releaseBlobStream(DbfBlobStream& stream);

 protected:
  void internalOpen() override;
  void internalClose() override;
  bool isCursorOpen() const override { return cursor_ != nullptr; }
  std::unique_ptr<RecordBuffer> allocRecordBuffer() override;
  GetResult getRecord(RecordBuffer& buffer, GetMode mode, bool doCheck) override;
  void internalFirst() override;
  void internalLast() override;
  void internalSetToRecord(const RecordBuffer& buffer) override;
  Bookmark getBookmark(const RecordBuffer& buffer) const override;
  void internalGotoBookmark(const Bookmark& bookmark) override;
  int getRecordCount() const override;
  int getRecNo() const override;
  void internalSetRecNo(int recNo) override;
  void internalInitRecord(RecordBuffer& buffer) override;
  bool getFieldData(const Field& field, const RecordBuffer& buffer, FieldValue& out) const override;
  void setFieldData(const Field& field, RecordBuffer& buffer, const FieldValue& value) override;
  void internalInsert() override;
  void internalEdit() override;
  void internalPost() override;
  void internalCancel() override;
  void internalDelete() override;

 private:
  struct Buffer : RecordBuffer {
    std::int32_t recordNumber = -1;
    std::int32_t orderNumber = 0;
    std::vector<std::uint8_t> record;
  };

  PagedFileMode fileMode(bool create) const;
  void openTableFile();
  void describeFields();
  void decideTranslation();
  void closeEverything();
  // Filter (dbf_dataset_filter.cpp).
  std::unique_ptr<DbfParser> compileFilter(const std::string& text, bool atOpen);
  bool filterAccepts(Buffer& buffer);
  // Searching (dbf_dataset_search.cpp).
  bool scanFor(const std::vector<const Field*>& fields, const std::vector<FieldValue>& values,
               LocateOptions options);
  bool rowMatches(Buffer& row, const std::vector<const Field*>& fields,
                  const std::vector<FieldValue>& values, LocateOptions options);
  std::vector<const Field*> fieldList(std::string_view names) const;
  bool searchTo(std::string_view keyFields, const std::vector<FieldValue>& values,
                LocateOptions options, bool keepPosition);
  bool findRow(bool fromEnd, bool forward);
  // Indexes (dbf_dataset_index.cpp).
  std::string indexPath(const std::string& indexFile) const;
  void addTagDefinitions();
  void attachIndexDefs();
  void createIndexes(DbfFile& table);
  void applyIndexName();
  std::string searchKeyOf(IndexFile& index, const FieldValue& value);
  // The index path of a search (dbf_dataset_index.cpp): false when no index fits; true with
  // `found` the record number of the row found, 0 for none.
  bool searchThroughIndex(const std::vector<const Field*>& fields,
                          const std::vector<FieldValue>& values, LocateOptions options,
                          std::int32_t& found);
  void showRecord(std::int32_t recNo);
  // Reads row `recNo` into `record` for a fetch: the row a search has just read and found is
  // taken as it was read, once, rather than read from the file a second time.
  void readFetchedRow(std::int32_t recNo, std::vector<std::uint8_t>& record);
  void releaseEditLock();
  void writeChangedStreams(Buffer& buffer);
  void forgetStreams();
  DbfBlobStream& streamOf(const Field& field);
  const DbfFieldDef& columnOf(const Field& field) const;
  // Runs a table operation, giving the engine's errors the dataset's name.
  template <class Operation>
  auto onBehalf(Operation&& operation) const -> decltype(operation());

  // The table's memo file; null without memo fields.
  MemoFile* memoFile() const { return file_ ? file_->memoFile() : nullptr; }

  std::string filePath_;
  std::string tableName_;
  int tableLevel_ = 4;
  bool exclusive_ = false;
  bool readOnly_ = false;
  DbfOpenMode openMode_ = omNormal;
  DbfStorage storage_ = stoFile;
  File* userStream_ = nullptr;
  std::shared_ptr<Env> env_ = Env::System();
  std::unique_ptr<MemoryFile> ownStream_;
  bool showDeleted_ = false;
  DbfIndexDefs indexDefs_;
  std::vector<std::string> openWarnings_;
  std::string indexName_;
  std::string masterFields_;
  DateTimeHandling dateTimeHandling_ = DateTimeHandling::dtTimeStamp;
  bool storeDefs_ = false;

  // The table file (which owns its memo file and index files), the cursor, the memo streams,
  // the scratch buffer, the edit lock, the language id, the translation.
  std::unique_ptr<DbfFile> file_;
  std::unique_ptr<VirtualCursor> cursor_;
  std::map<const Field*, std::unique_ptr<DbfBlobStream>> streams_;
  std::unique_ptr<RecordBuffer> scratch_;
  std::int32_t editLocked_ = -1;
  int languageId_ = 0;
  int translationMode_ = 0;
  std::unique_ptr<CodePageConverter> converter_;
  int converterCodePage_ = 0;
  // Whether the converter reads printable ASCII bytes as the same characters.
  bool converterKeepsAscii_ = false;
  // The rows of a forward walk in physical order under a ReadBatch, read in runs; null
  // otherwise.
  std::unique_ptr<TableRowRuns> rowRuns_;
  // The rows of a walk in the order of the active index under a ReadBatch of a read-only
  // dataset, held by runs; null otherwise.
  std::unique_ptr<TableRowCache> walkRows_;
  // The UTF-8 text of each byte of a single-byte code page; empty when texts go through the
  // converter.
  std::vector<std::string> byteTexts_;

  // The filter: its options, the bridge from its expression to the table's fields and the
  // compiled expression (null while closed or without a filter text).
  FilterOptions filterOptions_ = 0;
  std::unique_ptr<ExprFieldSource> filterSource_;
  std::unique_ptr<DbfParser> filterParser_;
  // Set while locate or a find operation runs: fetching applies the filter then too.
  bool searching_ = false;
  // The physical record number the last index search found.
  std::int32_t searchFound_ = 0;
  // The row a search found, as it read it, until the fetch that shows it takes it (0: none).
  std::int32_t foundRowNumber_ = 0;
  std::vector<std::uint8_t> foundRow_;
};

template <class Operation>
auto DbfDataset::onBehalf(Operation&& operation) const -> decltype(operation()) {
  try {
    return operation();
  } catch (const DbfWriteError& e) {
    throw DbfWriteError(errorText(e.what()));
  } catch (const DbfError& e) {
    throw DbfError(errorText(e.what()));
  }
}

}  // namespace brelvane
