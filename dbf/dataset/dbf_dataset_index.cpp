// The dataset's indexes: the index definitions, the definitions added at open for the
// production index's other tags, attaching every definition to the table at open (a missing
// tag or production index is created and built from the rows), the active index and its
// cursor, key ranges, the indexes of a new table, and the index path of the searches.
#include <cstring>

#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/expr_support.h"
#include "dbf/index/index_check.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/index_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/data/data_messages.h"

namespace brelvane {

namespace {

std::string Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string TrimUpper(std::string_view text) {
  std::string out = Trim(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A name with an extension names a separate index file: a path, whose case this system keeps.
bool HasExtension(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

std::string IndexFileName(std::string_view name) {
  return HasExtension(Trim(name)) ? Trim(name) : TrimUpper(name);
}

TagOptions TagOptionsOf(IndexOptions options) {
  TagOptions tag;
  // Primary wins over unique.
  tag.uniqueness = (options & ixPrimary) != 0  ? Uniqueness::umDistinct
                   : (options & ixUnique) != 0 ? Uniqueness::umUnique
                                               : Uniqueness::umNone;
  tag.descending = (options & ixDescending) != 0;
  tag.expression = (options & ixExpression) != 0;
  return tag;
}

}  // namespace

// --- Index definitions ---

DbfIndexDef::DbfIndexDef(std::string_view indexFile, std::string_view sortField,
                         IndexOptions options)
    : indexFile_(IndexFileName(indexFile)), sortField_(TrimUpper(sortField)), options_(options) {}

void DbfIndexDef::setIndexFile(std::string_view name) {
  indexFile_ = IndexFileName(name);
}
void DbfIndexDef::setSortField(std::string_view expression) {
  sortField_ = TrimUpper(expression);
}

DbfIndexDef& DbfIndexDefs::add(std::string_view indexFile, std::string_view sortField,
                               IndexOptions options) {
  items_.emplace_back(indexFile, sortField, options);
  return items_.back();
}

const DbfIndexDef* DbfIndexDefs::findIndexFile(std::string_view name) const {
  for (const DbfIndexDef& def : items_)
    if (def.indexFile() == name) return &def;
  return nullptr;
}

const DbfIndexDef* DbfIndexDefs::findSortField(std::string_view expression) const {
  const std::string wanted = TrimUpper(expression);
  for (const DbfIndexDef& def : items_)
    if (def.sortField() == wanted) return &def;
  return nullptr;
}

void DbfIndexDefs::removeAddedAtOpen() {
  std::erase_if(items_, [](const DbfIndexDef& def) { return def.addedAtOpen(); });
}

// --- Attaching at open ---

std::string DbfDataset::indexPath(const std::string& indexFile) const {
  if (!HasExtension(indexFile)) return indexFile;
  if (!indexFile.empty() && indexFile.front() == '/') return indexFile;
  return filePathFull() + indexFile;
}

void DbfDataset::addTagDefinitions() {
  TableIndexFile* production = TableIndexFile::from(file_->productionIndex());
  if (production == nullptr) return;
  for (const std::string& tag : production->tagNames()) {
    if (indexDefs_.findIndexFile(tag) != nullptr) continue;
    TagInfo info;
    if (!production->file().getTagInfo(tag, info)) continue;
    IndexOptions options = ixExpression;
    if (info.options.descending) options |= ixDescending;
    if (info.options.uniqueness == Uniqueness::umUnique) options |= ixUnique;
    if (info.options.uniqueness == Uniqueness::umDistinct) options |= ixPrimary;
    indexDefs_.add(tag, info.expression, options).setAddedAtOpen(true);
  }
}

void DbfDataset::attachIndexDefs() {
  for (std::size_t i = 0; i < indexDefs_.size(); ++i) {
    const DbfIndexDef& def = indexDefs_[i];
    file_->attachIndex(indexPath(def.indexFile()), def.sortField(), false,
                       TagOptionsOf(def.options()));
  }
}

void DbfDataset::createIndexes(DbfFile& table) {
  for (std::size_t i = 0; i < indexDefs_.size(); ++i) {
    const DbfIndexDef& def = indexDefs_[i];
    table.attachIndex(indexPath(def.indexFile()), def.sortField(), true,
                      TagOptionsOf(def.options()));
  }
}

// --- The active index ---

void DbfDataset::setIndexName(std::string_view name) {
  indexName_ = Trim(name);
  if (!file_) return;
  checkBrowseMode();
  // The row to stay on: the current one, or the first when there is none.
  std::int32_t row = 1;
  if (cursor_) {
    const auto* buffer = static_cast<const Buffer*>(activeBuffer());
    row = buffer != nullptr && buffer->recordNumber > 0 ? buffer->recordNumber : 0;
  }
  applyIndexName();
  if (!active()) return;
  if (row > 0 && file_->hasRecord(row)) {
    cursor_->setRecordNumber(row);
    try {
      showRecord(row);
      return;
    } catch (const DatabaseError&) {
      // The row is hidden (deleted or filtered): the first row there is will do.
    }
  }
  first();
}

void DbfDataset::applyIndexName() {
  const std::string lookup = indexPath(IndexFileName(indexName_));
  cursor_.reset();
  TableIndexFile* index =
      lookup.empty() ? nullptr : TableIndexFile::from(file_->indexByName(lookup));
  IndexFile* indexFile = index != nullptr ? &index->file() : nullptr;
  if (indexFile != nullptr) {
    auto cursor = std::make_unique<IndexCursor>(*index);
    indexFile->selectTag(HasExtension(lookup) ? std::string() : lookup);
    cursor_ = std::move(cursor);
  } else {
    // A name that names no index is no error: the rows come in physical order.
    indexName_.clear();
    cursor_ = std::make_unique<DbfCursor>(*file_);
  }
}

std::string DbfDataset::indexFieldNames() const {
  const DbfIndexDef* def = indexDefs_.findIndexFile(IndexFileName(indexName_));
  return def ? def->sortField() : std::string();
}

void DbfDataset::setIndexFieldNames(std::string_view fields) {
  const DbfIndexDef* def = indexDefs_.findSortField(fields);
  setIndexName(def ? def->indexFile() : std::string());
}

IndexCursor* DbfDataset::indexCursor() const {
  return dynamic_cast<IndexCursor*>(cursor_.get());
}

DbfDataset::ReadBatch::ReadBatch(DbfDataset& dataset) : dataset_(dataset) {
  if (IndexCursor* cursor = dataset_.indexCursor()) {
    cursor->setReadBatch(true);
    // In the order of an index the rows lie anywhere in the file: when the table is small
    // enough, its rows are read in runs as the walk first meets them and kept for the walk.
    if (dataset_.file_ && dataset_.readOnly_)
      dataset_.walkRows_ = std::make_unique<TableRowCache>(*dataset_.file_);
  } else if (dataset_.cursor_ && dataset_.file_ && dataset_.readOnly_) {
    // In the order of the file the next rows are the next records: read many at a time.
    dataset_.rowRuns_ = std::make_unique<TableRowRuns>(*dataset_.file_);
  }
}

DbfDataset::ReadBatch::~ReadBatch() {
  dataset_.rowRuns_.reset();
  dataset_.walkRows_.reset();
  // Another index may have become active meanwhile; it never walked in batches.
  if (IndexCursor* cursor = dataset_.indexCursor()) cursor->setReadBatch(false);
}

// --- Key ranges ---

std::string DbfDataset::searchKeyOf(IndexFile& index, const FieldValue& value) {
  // The key of the selected tag.
  const TagTree* tree = index.selected();
  if (tree != nullptr && tree->header().keyType() != 'C') {
    double number = 0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      number = static_cast<double>(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      number = *d;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      number = *b ? 1 : 0;
    } else if (const auto* t = std::get_if<DateTime>(&value)) {
      number = t->dateTimeValue();
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      number = std::atof(s->c_str());
    }
    if (index.kind() == IndexKind::ikNdx) {
      const auto key = EncodeNdxNumber(number);
      return std::string(key.begin(), key.end());
    }
    const MdxNumberKey key = EncodeMdxNumber(number);
    return std::string(key.begin(), key.end());
  }
  std::string text;
  if (const auto* s = std::get_if<std::string>(&value)) {
    text = *s;
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    text = std::to_string(*i);
  }
  // The key holds the table's bytes: the text goes into the table's code page (a character
  // that cannot be stored there is refused as on a post), cut and padded to the key.
  std::string key = onBehalf([&] { return translate(text, true); });
  key.resize(static_cast<std::size_t>(tree != nullptr ? tree->header().keyLength() : 0), ' ');
  return key;
}

void DbfDataset::setKeyRange(const FieldValue& low, const FieldValue& high) {
  checkActive();
  checkBrowseMode();
  IndexCursor* cursor = indexCursor();
  if (cursor == nullptr) databaseError("No index is active.");
  IndexFile& index = cursor->indexFile();
  const std::string lowKey = searchKeyOf(index, low);
  const std::string highKey = searchKeyOf(index, high);
  index.setKeyRange(reinterpret_cast<const std::uint8_t*>(lowKey.data()),
                    reinterpret_cast<const std::uint8_t*>(highKey.data()));
  first();
}

void DbfDataset::clearKeyRange() {
  checkActive();
  checkBrowseMode();
  IndexCursor* cursor = indexCursor();
  if (cursor == nullptr) return;
  cursor->indexFile().clearKeyRange();
  refresh();
}

// --- Searching through an index ---

bool DbfDataset::searchThroughIndex(const std::vector<const Field*>& fields,
                                    const std::vector<FieldValue>& values, LocateOptions options,
                                    std::int32_t& found) {
  std::string names;
  for (const Field* f : fields) {
    if (!names.empty()) names += ';';
    names += f->fieldName();
  }
  const std::string wanted = TrimUpper(names);
  // The order of a tag is that of the stored bytes: it cannot answer a search that ignores
  // case, which then reads the rows one by one and finds what it would find without index.
  if (options & loCaseInsensitive) return false;
  if (fields.size() != 1) return false;
  // The active index, when its key is the searched field list.
  IndexFile* index = nullptr;
  TableIndexFile* held = nullptr;
  std::string tag;
  IndexCursor* active = indexCursor();
  TagInfo info;
  if (active != nullptr &&
      active->indexFile().getTagInfo(active->indexFile().currentTagName(), info) &&
      TrimUpper(info.expression) == wanted) {
    index = &active->indexFile();
  } else if (const DbfIndexDef* def = indexDefs_.findSortField(wanted)) {
    held = TableIndexFile::from(file_->indexByName(indexPath(def->indexFile())));
    if (held != nullptr) index = &held->file();
    tag = HasExtension(def->indexFile()) ? std::string() : def->indexFile();
  }
  if (index == nullptr) return false;

  // Another tag than the active one is walked by a cursor of its own, and the active tag
  // (and its range) is selected again afterwards.
  std::unique_ptr<IndexCursor> temporary;
  const std::string previousTag = index->currentTagName();
  IndexCursor* cursor = active;
  if (held != nullptr &&
      (active == nullptr || &active->indexFile() != index || previousTag != tag)) {
    temporary = std::make_unique<IndexCursor>(*held);
    index->selectTag(tag);
    cursor = temporary.get();
  }
  struct Restore {
    IndexFile& index;
    const std::string& tag;
    bool needed;
    ~Restore() {
      if (needed) index.selectTag(tag);
    }
  } restore{*index, previousTag, temporary != nullptr};

  const std::string key = searchKeyOf(*index, values[0]);
  const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());
  const bool partial = (options & loPartialKey) != 0;
  found = 0;
  TagTree* tree = index->selected();
  if (tree == nullptr ||
      !tree->searchKey(keyBytes, partial ? SearchMode::smAtOrAfter : SearchMode::smExact))
    return true;
  auto& row = static_cast<Buffer&>(*scratch_);
  for (;;) {
    const std::int32_t recNo = cursor->recordNumber();
    if (recNo <= 0 || !file_->hasRecord(recNo)) return true;
    if (!partial && tree->compareAtPosition(keyBytes) != 0) return true;
    row.record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
    file_->readPage(recNo, row.record.data());
    row.recordNumber = recNo;
    row.bookmarkFlag = bfCurrent;
    row.orderNumber = cursor->orderNumber();
    // The keys that begin with the text lie together from the search key on; the first key
    // that does not is past them all. (Only the text can tell: a key merely not less than the
    // search key may begin quite differently.)
    if (partial && !rowMatches(row, fields, values, loPartialKey)) return true;
    const bool deleted = !row.record.empty() && row.record[0] == '*';
    if ((showDeleted_ || !deleted) && (!filtered() || filterAccepts(row))) {
      found = recNo;
      return true;
    }
    if (!cursor->moveNext()) return true;
  }
}

}  // namespace brelvane
