// An index file as its table sees it: the bridge between a DbfFile and the IndexFile objects
// it keeps in step. The table owns these through its narrow TableIndex interface; this side
// gives the index file what it needs of the table (language, dialect, exclusivity, key
// expressions compiled over the table's fields, and the rows a tag is built from).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/index/index_file.h"

namespace brelvane {

// The rows of an open table, read as they are on disk now.
class DbfRowSource : public IndexRowSource {
 public:
  explicit DbfRowSource(DbfFile& table) : table_(table) {}
  std::int32_t recordCount() override;
  // The count in the table's header as the file holds it now, never more than its rows.
  std::optional<std::int32_t> committedCount() override;
  // A row the file does not hold whole raises DbfError "Record %d does not exist.".
  std::vector<std::uint8_t> readRow(std::int32_t recNo) override;
  // One read for all of them; a run the file does not hold whole raises as readRow does.
  void readRows(std::int32_t first, std::int32_t count, std::size_t rowSize,
                std::vector<std::uint8_t>& rows) override;

 private:
  DbfFile& table_;
};

// A table's key expression compiled by the index parser over the table's fields.
std::unique_ptr<IndexKeyBuilder> CompileTableKey(const DbfFile& table,
                                                 const std::string& expression,
                                                 IndexKind kind = IndexKind::ikMdx4);

// Whether the MDX file at `path` counts row changes in flight (index_file.h): a writer may
// have stopped between moving a row's keys and writing the row, and the next writable open
// will build the tags again (which takes a while on a large table: a program may say so
// first). False for a file it cannot read.
bool IndexCountsChangesInFlight(Env& env, const std::string& path);

// What the user is told, in French, after an open rebuilt the index at `path` by itself.
std::string IndexHealedNotice(const std::string& path);

// The index engine's opener of a table's index files (see IndexFileOpener).
std::unique_ptr<TableIndex> OpenIndexFile(DbfFile& table, IndexFileOpening& opening);

// A table that opens its index files with the index engine, for whoever works on a table
// without a dataset (tests, benchmarks). Another opener may still be set over it.
class IndexedDbfFile : public DbfFile {
 public:
  IndexedDbfFile() { setIndexFileOpener(OpenIndexFile); }
};

class TableIndexFile : public TableIndex, private IndexOwner {
 public:
  // A closed index file of `table`; `OpenIndexFile` opens it.
  explicit TableIndexFile(DbfFile& table);
  ~TableIndexFile() override;

  // The index file behind a table's index, or nullptr for an index of another kind.
  static TableIndexFile* from(TableIndex* index);

  IndexFile& file() { return file_; }
  DbfFile& table() { return table_; }
  IndexRowSource& rows() { return rows_; }

  bool insertKey(std::int32_t recNo, const std::uint8_t* row) override;
  void deleteKey(std::int32_t recNo, const std::uint8_t* row) override;
  bool updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                 const std::uint8_t* newRow) override;
  void recordDeleted(std::int32_t recNo, const std::uint8_t* row) override;
  bool keysMove(const std::uint8_t* oldRow, const std::uint8_t* newRow) override {
    return file_.keysMove(oldRow, newRow);
  }
  void raiseKeyViolation() override;
  bool writeError() const override { return file_.writeError(); }
  void clearWriteError() override { file_.clearWriteError(); }
  std::uint32_t writeFailures() const override { return file_.writeFailures(); }
  void flush() override { file_.flush(); }
  bool reserveForRows(std::int32_t rows) override;
  void rebuildTags() override;
  void rebuildTagsInFreshBlocks() override;
  void beginRowHold() override { file_.lockHeaderPage(); }
  void endRowHold() override { file_.unlockHeaderPage(); }
  bool noteAbandonedChange() override { return file_.noteAbandonedChange(); }
  void beginChange() override { file_.beginChange(); }
  void endChange(bool complete) override { file_.endChange(complete); }
  bool othersCountedAtBegin() const override { return file_.othersCountedAtBegin(); }
  bool healInterruptedChanges(bool wait) override;
  bool changesLeftInFlight() override;
  void beginAppendBatch() override { file_.beginWriteBatch(); }
  void endAppendBatch() override { file_.endWriteBatch(); }
  void enterExclusive() override { file_.enterExclusive(); }
  void leaveExclusive() override { file_.leaveExclusive(); }

  std::string path() const override;
  std::vector<std::string> tagNames() const override;
  bool hasTag(const std::string& name) const override;
  void addTag(const std::string& expression, const std::string& name,
              const TagOptions& options) override;
  void buildTag(const std::string& name) override;
  void removeTag(const std::string& name) override;
  void reopen(int mode) override;

 private:
  // IndexOwner
  int languageId() const override { return table_.languageId(); }
  DbfVersion tableVersion() const override { return table_.dbfVersion(); }
  void requireExclusive() const override { table_.requireExclusive(); }
  std::unique_ptr<IndexKeyBuilder> compileKey(const std::string& expression) override;
  DbfLocaleErrorEvent localeErrorHandler() const override { return table_.onLocaleError(); }
  IndexRowSource* rowSource() override { return &rows_; }

  DbfFile& table_;
  DbfRowSource rows_;
  IndexFile file_;
};

}  // namespace brelvane
