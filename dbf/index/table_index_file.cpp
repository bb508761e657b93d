#include "dbf/index/table_index_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/index/expr_table.h"
#include "platform/os/file.h"

namespace brelvane {

namespace {

// The key of a row as the table's expression gives it.
class TableKeyBuilder : public IndexKeyBuilder {
 public:
  TableKeyBuilder(const DbfFile& table, IndexKeyForm form)
      : source_(table), parser_(source_, form) {}
  void compile(const std::string& expression) { parser_.parseExpression(expression); }

  char keyType() const override {
    switch (parser_.resultType()) {
      case ExprType::etString:
        return 'C';
      case ExprType::etInteger:
      case ExprType::etLargeInt:
      case ExprType::etFloat:
        return 'N';
      case ExprType::etDateTime:
        return 'D';
      case ExprType::etBoolean:
        return 'L';
      default:
        return '?';
    }
  }
  int keyLength() const override { return parser_.keyLength(); }
  void buildKey(const std::uint8_t* row, std::uint8_t* key) override {
    const std::string bytes = parser_.buildKey(reinterpret_cast<const char*>(row));
    const std::size_t n = std::min<std::size_t>(bytes.size(), TagHeader::kMaxKeyLength);
    std::memcpy(key, bytes.data(), n);
  }

 private:
  DbfFileFieldSource source_;
  DbfIndexParser parser_;
};

// Lets go of the claim on changes in flight, however the rebuild that took it ends.
struct ChangeClaimRelease {
  IndexFile& file;
  bool claimed;
  ~ChangeClaimRelease() {
    if (claimed) file.releaseChangeClaim();
  }
};

}  // namespace

std::int32_t DbfRowSource::recordCount() {
  return table_.countRecords();
}

std::optional<std::int32_t> DbfRowSource::committedCount() {
  std::uint8_t count[4] = {};
  if (!table_.active() || table_.readAt(count, 4, 4) != 4) return std::nullopt;
  const std::uint32_t counted = GetLe32(count);
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(counted, static_cast<std::uint32_t>(table_.countRecords())));
}

std::vector<std::uint8_t> DbfRowSource::readRow(std::int32_t recNo) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(std::max(table_.recordSize(), 1)), ' ');
  if (recNo < 1 || table_.readPage(recNo, row.data()) < table_.recordSize()) {
    throw DbfError(RecordDoesNotExistMessage(recNo));
  }
  return row;
}

void DbfRowSource::readRows(std::int32_t first, std::int32_t count, std::size_t rowSize,
                            std::vector<std::uint8_t>& rows) {
  const std::size_t size = static_cast<std::size_t>(std::max(table_.recordSize(), 1));
  const std::size_t total = static_cast<std::size_t>(std::max(count, 0)) * size;
  if (first < 1 || rowSize != size || total > 0x7FFFFFFF) {
    IndexRowSource::readRows(first, count, rowSize, rows);
    return;
  }
  rows.assign(total, ' ');
  // The records lie one after the other from record `first` on.
  if (table_.readAt(rows.data(), static_cast<std::int32_t>(total), table_.pageOffset(first)) !=
      static_cast<std::int32_t>(total)) {
    IndexRowSource::readRows(first, count, rowSize, rows);  // raises for the missing row
  }
}

std::unique_ptr<IndexKeyBuilder> CompileTableKey(const DbfFile& table,
                                                 const std::string& expression, IndexKind kind) {
  auto builder = std::make_unique<TableKeyBuilder>(
      table, kind == IndexKind::ikNdx ? IndexKeyForm::ikNdx : IndexKeyForm::ikMdx);
  builder->compile(expression);
  return builder;
}

TableIndexFile::TableIndexFile(DbfFile& table) : table_(table), rows_(table), file_(*this) {}

TableIndexFile::~TableIndexFile() = default;

TableIndexFile* TableIndexFile::from(TableIndex* index) {
  return dynamic_cast<TableIndexFile*>(index);
}

std::unique_ptr<IndexKeyBuilder> TableIndexFile::compileKey(const std::string& expression) {
  return CompileTableKey(table_, expression, file_.kind());
}

bool TableIndexFile::insertKey(std::int32_t recNo, const std::uint8_t* row) {
  return file_.insertKey(recNo, row);
}

void TableIndexFile::deleteKey(std::int32_t recNo, const std::uint8_t* row) {
  file_.deleteKey(recNo, row);
}

bool TableIndexFile::updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                               const std::uint8_t* newRow) {
  return file_.updateKey(recNo, oldRow, newRow);
}

void TableIndexFile::recordDeleted(std::int32_t recNo, const std::uint8_t* row) {
  file_.recordDeleted(recNo, row);
}

void TableIndexFile::raiseKeyViolation() {
  file_.raiseKeyViolation();
}

bool TableIndexFile::reserveForRows(std::int32_t rows) {
  if (!file_.opened() || rows <= 0) return true;
  // A key splits a block at most every few rows, and each split may climb a few levels.
  const bool ndx = file_.kind() == IndexKind::ikNdx;
  const std::int64_t tags = std::max(file_.tagCount(), 1);
  const std::int64_t blocks = tags * (rows / 2 + 8);
  // Blocks handed out already but still held in memory (an exclusive file writes them at
  // close) lie beyond the file's end too.
  const std::int64_t allocatedEnd =
      file_.headerSize() >= 36
          ? static_cast<std::int64_t>(GetLe32(file_.header() + (ndx ? 4 : 32))) * 512
          : 0;
  const std::int64_t size = file_.liveSize();
  return file_.reserveSpace(
      std::max<std::int64_t>(0, allocatedEnd - size) + blocks * (ndx ? 512 : 1024), size);
}

void TableIndexFile::rebuildTags() {
  if (!file_.opened()) return;
  // A writer with a change in flight has moved keys for a row it has not written yet: a tag
  // built from the rows meanwhile would lose its new key. The claim waits for it to end and
  // keeps the next one off until the tags are built.
  const bool claimed = file_.claimChanges(true);
  const ChangeClaimRelease release{file_, claimed};
  if (!file_.needsLocks() || file_.kind() == IndexKind::ikNdx) {
    file_.buildTag(file_.kind() == IndexKind::ikNdx ? file_.currentTagName() : "", rows_, true);
  } else {
    // Shared: each tree is grown anew in fresh blocks; the old ones are left unused.
    std::vector<std::string> tags;
    file_.listTags(tags);
    for (const std::string& tag : tags) file_.buildTag(tag, rows_, true);
  }
  // The tags match the rows: only this file's own change, if any, is still in flight. A
  // build whose writes failed leaves the count as it was, for the next open to try again.
  if (claimed && !file_.writeError()) file_.setChangesInFlight(file_.changeInFlight() ? 1 : 0);
}

void TableIndexFile::rebuildTagsInFreshBlocks() {
  if (!file_.opened() || file_.kind() == IndexKind::ikNdx || file_.needsLocks()) {
    rebuildTags();
    return;
  }
  const bool claimed = file_.claimChanges(true);
  const ChangeClaimRelease release{file_, claimed};
  std::vector<std::string> tags;
  file_.listTags(tags);
  for (const std::string& tag : tags) {
    file_.buildTag(tag, rows_, true);
    // Each tag's header goes to the file once its tree is whole.
    file_.flush();
  }
  if (claimed && !file_.writeError()) file_.setChangesInFlight(file_.changeInFlight() ? 1 : 0);
}

bool TableIndexFile::changesLeftInFlight() {
  if (!file_.countsChanges()) return false;
  const std::uint32_t own = file_.changeInFlight() ? 1 : 0;
  return file_.changesInFlight() > own + file_.abandonedChanges();
}

bool TableIndexFile::healInterruptedChanges(bool wait) {
  if (!file_.countsChanges()) return false;
  const std::uint32_t own = file_.changeInFlight() ? 1 : 0;
  // What this open left counted itself is the next open's to heal.
  if (file_.changesInFlight() <= own + file_.abandonedChanges()) return false;
  // A disk without the room for the new trees leaves the tags as they are, counted.
  if (!reserveForRows(std::max(rows_.recordCount(), 1))) return false;
  if (!file_.claimChanges(wait)) return false;
  const bool stale = file_.changesInFlight() > own;
  file_.releaseChangeClaim();
  if (!stale) return false;  // the writers that were in flight have finished meanwhile
  rebuildTags();
  return true;
}

std::string TableIndexFile::path() const {
  const PagedFileMode mode = file_.mode();
  return mode == pmMemoryCreate || mode == pmMemoryOpen ? std::string() : file_.fileName();
}

std::vector<std::string> TableIndexFile::tagNames() const {
  std::vector<std::string> names;
  if (file_.kind() == IndexKind::ikNdx) {
    // A separate file is found under the name it was attached by.
    if (file_.active()) names.push_back(file_.fileName());
    return names;
  }
  file_.listTags(names);
  return names;
}

bool TableIndexFile::hasTag(const std::string& name) const {
  if (file_.kind() == IndexKind::ikNdx)
    return file_.active() && file_.tree(0).header().keyLength() > 0;
  return file_.findTag(name) >= 0;
}

void TableIndexFile::addTag(const std::string& expression, const std::string& name,
                            const TagOptions& options) {
  file_.addTag(expression, name, options);
}

void TableIndexFile::buildTag(const std::string& name) {
  file_.buildTag(file_.kind() == IndexKind::ikNdx ? file_.currentTagName() : name, rows_);
}

void TableIndexFile::removeTag(const std::string& name) {
  file_.removeTag(name);
}

void TableIndexFile::reopen(int mode) {
  file_.close();
  file_.setMode(static_cast<PagedFileMode>(mode));
  file_.setAutoCreate(false);
  file_.open();
}

bool IndexCountsChangesInFlight(Env& env, const std::string& path) {
  std::uint8_t count[4] = {};
  try {
    const std::unique_ptr<File> in = env.openFile(path, FileOpenMode::fmRead, false);
    if (in->readAt(count, 4, MdxHeaderLayout::kChangesInFlight) != 4) return false;
  } catch (const std::exception&) {
    return false;
  }
  return GetLe32(count) != 0;
}

std::string IndexHealedNotice(const std::string& path) {
  return "L'index \"" + path +
         "\" ne correspondait plus à la table : un programme s'était arrêté au milieu d'une "
         "modification. Il a été reconstruit à partir de la table ; tous les examens sont de "
         "nouveau affichés dans l'ordre des noms.";
}

std::unique_ptr<TableIndex> OpenIndexFile(DbfFile& table, IndexFileOpening& opening) {
  auto index = std::make_unique<TableIndexFile>(table);
  IndexFile& file = index->file();
  file.setEnv(table.sharedEnv());
  const bool memory = opening.mode == pmMemoryCreate || opening.mode == pmMemoryOpen;
  const bool existed = !memory && file.env().fileExists(opening.path);
  file.assignFileName(opening.path);
  file.setMode(opening.mode);
  file.setAutoCreate(opening.autoCreate);
  file.open();
  if (file.localeFailed()) return nullptr;
  opening.created =
      memory || !existed || opening.mode == pmExclusiveCreate || opening.mode == pmSharedCreate;
  return index;
}

}  // namespace brelvane
