#include "dbf/dataset/dbf_dataset.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/table_index_file.h"
#include "platform/data/data_messages.h"

namespace brelvane {

namespace {

bool IsStringType(FieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString;
}
bool IsIntegerType(FieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}
bool IsBlobType(FieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo ||
         type == ftParadoxOle || type == ftDBaseOle || type == ftTypedBinary;
}
bool IsTextBlob(FieldType type) {
  return type == ftMemo || type == ftFmtMemo;
}

std::string ProgramFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path().string() + "/";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::int32_t BookmarkRecord(const Bookmark& bookmark) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bookmark.size(); ++i)
    value |= static_cast<std::uint32_t>(bookmark[i]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

}  // namespace

// --- Construction and properties ---

DbfDataset::DbfDataset(std::string name) : DataSet(std::move(name)) {}

DbfDataset::~DbfDataset() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; the table file's own destructor releases the locks.
  }
}

void DbfDataset::setFilePath(std::string_view path) {
  filePath_ = std::string(path);
  if (!filePath_.empty() && filePath_.back() != '/') filePath_ += '/';
}

std::string DbfDataset::filePathFull() const {
  if (!filePath_.empty() && filePath_.front() == '/') return filePath_;
  return ProgramFolder() + filePath_;
}

void DbfDataset::setTableName(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) {
    tableName_ = std::string(name);
    return;
  }
  setFilePath(name.substr(0, slash + 1));
  tableName_ = std::string(name.substr(slash + 1));
}

std::string DbfDataset::tablePath() const {
  return filePathFull() + tableName_;
}

void DbfDataset::setTableLevel(int level) {
  if (level == 3 || level == 4 || level == 7 || level == 25) tableLevel_ = level;
}

void DbfDataset::setExclusive(bool exclusive) {
  if (active()) databaseError(data_messages::kDataSetOpen);
  exclusive_ = exclusive;
}

void DbfDataset::setReadOnly(bool readOnly) {
  if (active()) databaseError(data_messages::kDataSetOpen);
  readOnly_ = readOnly;
}

void DbfDataset::setStorage(DbfStorage storage) {
  if (active()) databaseError(data_messages::kDataSetOpen);
  storage_ = storage;
}

void DbfDataset::setUserStream(File* stream) {
  if (active()) databaseError(data_messages::kDataSetOpen);
  userStream_ = stream;
}

void DbfDataset::setShowDeleted(bool show) {
  if (show == showDeleted_) return;
  if (active()) checkBrowseMode();
  showDeleted_ = show;
  if (active()) first();
}

std::string DbfDataset::version() {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", 1, 0);
  return text;
}

bool DbfDataset::canModify() const {
  return !readOnly_ && (!active() || translationMode_ != 0);
}

std::int32_t DbfDataset::physicalRecNo() const {
  const auto* buffer = static_cast<const Buffer*>(activeBuffer());
  if (buffer == nullptr || buffer->bookmarkFlag == bfInserted) return 0;
  return std::max(buffer->recordNumber, 0);
}

// --- Opening and closing ---

PagedFileMode DbfDataset::fileMode(bool create) const {
  if (storage_ == stoMemory) return create ? pmMemoryCreate : pmMemoryOpen;
  if (create) return pmExclusiveCreate;
  if (readOnly_) return pmReadOnly;
  return exclusive_ ? pmExclusiveOpen : pmSharedOpen;
}

void DbfDataset::internalOpen() {
  // 1. Nothing of an earlier open may survive into this one.
  closeEverything();
  try {
    // 2. A missing table may be created first.
    bool missing;
    if (storage_ == stoFile) {
      missing = !env_->fileExists(tablePath());
    } else {
      missing = userStream_ == nullptr && (!ownStream_ || ownStream_->size() == 0);
    }
    if (missing && (openMode_ != omNormal || storage_ == stoMemory)) {
      bool doCreate = true;
      if (beforeAutoCreate) beforeAutoCreate(*this, doCreate);
      if (!doCreate) abortSilently();
      createTableFile();
    }
    // 3-4. The table file; a table marked to be closed is given up without a word.
    openTableFile();
    if (file_->forceClose()) {
      closeEverything();
      abortSilently();
    }
    // 5. What the file says of itself.
    tableLevel_ = file_->tableLevel();
    languageId_ = file_->languageId();
    // 6. One definition per table field; the production index's tags that no index
    // definition names join the definitions until the table closes.
    describeFields();
    addTagDefinitions();
    // 7. Persistent fields are bound now, so that a type mismatch fails the open.
    bindFields();
    // 8. How text is translated, which also decides whether the table can be changed.
    decideTranslation();
    // 9. The scratch buffer for filtering and searching.
    scratch_ = allocRecordBuffer();
    // 10. Every index definition attached to the table, a missing tag (or production index)
    //     created and built from the rows.
    attachIndexDefs();
    // What the open left out or mended by itself, and the user should hear of, once.
    for (const std::string& healed : file_->healedIndexes())
      openWarnings_.push_back(IndexHealedNotice(healed));
    if (const std::optional<DriverMismatch> mismatch = ProductionIndexDriverMismatch(*file_)) {
      openWarnings_.push_back(DriverMismatchWarning(*mismatch));
    }
    // 11. The filter, compiled by the table's parser.
    filterParser_ = compileFilter(filter(), true);
    // 12. The stored IndexName selects an index cursor; an empty or unknown name walks the
    //     rows in physical order.
    applyIndexName();
    // 13. No master link is kept by this dataset, so no detail range applies.
    // 14. Before the first row; the framework fetches from here.
    cursor_->moveBeforeFirst();
  } catch (const SilentAbort&) {
    indexDefs_.removeAddedAtOpen();
    closeEverything();
    throw;
  } catch (const DbfError&) {
    indexDefs_.removeAddedAtOpen();
    closeEverything();
    onBehalf([]() -> void { throw; });
  } catch (...) {
    indexDefs_.removeAddedAtOpen();
    closeEverything();
    throw;
  }
}

void DbfDataset::openTableFile() {
  file_ = std::make_unique<DbfFile>();
  file_->setIndexFileOpener(OpenIndexFile);
  if (storage_ == stoFile) {
    file_->assignFileName(tablePath());
    file_->setEnv(env_);
  } else {
    File* stream = userStream_;
    if (stream == nullptr) {
      if (!ownStream_) ownStream_ = std::make_unique<MemoryFile>();
      stream = ownStream_.get();
    }
    file_->assignStream(stream);
  }
  file_->setMode(fileMode(false));
  file_->setAutoCreate(false);
  file_->setDateTimeHandling(dateTimeHandling_);
  if (onIndexMissing) {
    file_->setOnIndexMissing([this] {
      bool deleteLink = true;
      onIndexMissing(deleteLink);
      return deleteLink;
    });
  }
  file_->openTable();
}

void DbfDataset::describeFields() {
  FieldDefs& defs = fieldDefs();
  defs.clear();
  const DbfFieldDefs& columns = file_->fieldDefs();
  for (int i = 0; i < columns.count(); ++i) {
    const DbfFieldDef& column = columns.item(i);
    std::string name = column.fieldName();
    for (int n = 2; defs.indexOf(name) >= 0; ++n) name = column.fieldName() + std::to_string(n);
    const auto type = column.fieldType();
    const bool sized = IsStringType(type) || type == ftBCD || type == ftBytes;
    FieldDef& def = defs.add(name, type, sized ? column.size() : 0);
    if (type == ftFloat) def.precision = column.precision();
    def.readOnly = type == ftAutoInc;
  }
}

namespace {

// The length of `bytes` without the blanks at its end, eight bytes at a time where it can.
std::size_t WithoutTrailingBlanks(const char* bytes, std::size_t length) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  while (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + length - 8, 8);
    if (word != kBlanks) break;
    length -= 8;
  }
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

// Code pages that hold every character in one byte, with no state between bytes.
bool IsSingleByteCodePage(int codePage) {
  switch (codePage) {
    case 437:
    case 850:
    case 852:
    case 857:
    case 860:
    case 861:
    case 863:
    case 865:
    case 866:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1257:
      return true;
    default:
      return false;
  }
}

}  // namespace

void DbfDataset::decideTranslation() {
  converter_.reset();
  converterCodePage_ = 0;
  auto modeOf = [](int codePage) {
    if (codePage == 0 || !CodePageAvailable(codePage)) return 0;
    if (codePage == AnsiCodePage()) return 1;
    if (codePage == OemCodePage()) return 2;
    return 3;
  };
  int codePage = file_->useCodePage();
  translationMode_ = modeOf(codePage);
  if (translationMode_ == 0) {
    int action = 0;
    if (onLanguageWarning) onLanguageWarning(*this, action);
    switch (action) {
      case 1:
        codePage = OemCodePage();
        break;
      case 2:
        codePage = AnsiCodePage();
        break;
      case 3:
        codePage = AnsiCodePage();  // the default code page of this process
        break;
      default:
        codePage = 0;
        break;
    }
    translationMode_ = modeOf(codePage);
  }
  if (translationMode_ != 0) {
    try {
      converter_ = std::make_unique<CodePageConverter>(codePage);
      converterCodePage_ = codePage;
    } catch (const CodePageUnavailableError&) {
      translationMode_ = 0;
    }
  }
  // Most texts of a table are plain printable ASCII, which most code pages keep as it is; the
  // converter itself says whether this one does, so that such texts can skip it when read.
  converterKeepsAscii_ = false;
  if (converter_) {
    std::string printable;
    for (char c = 0x20; c < 0x7F; ++c) printable += c;
    const CodePageConversion back = converter_->toUtf8(printable, UndefinedByte::cpReplace);
    converterKeepsAscii_ = back.complete && back.text == printable;
  }
  // A code page of one byte a character reads byte by byte: each byte's text is looked up
  // rather than converted at every field of every row. Only where converting all the bytes at
  // once gives the same text as their texts one after the other.
  byteTexts_.clear();
  if (converter_ && IsSingleByteCodePage(converterCodePage_)) {
    std::vector<std::string> texts(256);
    std::string all, joined;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      texts[static_cast<std::size_t>(b)] = converter_->toUtf8(byte, UndefinedByte::cpReplace).text;
      all += byte;
      joined += texts[static_cast<std::size_t>(b)];
    }
    if (converter_->toUtf8(all, UndefinedByte::cpReplace).text == joined)
      byteTexts_ = std::move(texts);
  }
}

void DbfDataset::internalClose() {
  // Definitions added for production index tags are the open's, not the owner's.
  indexDefs_.removeAddedAtOpen();
  closeEverything();
}

void DbfDataset::closeEverything() {
  openWarnings_.clear();
  forgetStreams();
  scratch_.reset();
  filterParser_.reset();
  filterSource_.reset();
  searching_ = false;
  cursor_.reset();
  converter_.reset();
  converterKeepsAscii_ = false;
  byteTexts_.clear();
  rowRuns_.reset();
  walkRows_.reset();
  editLocked_ = -1;
  // Closing the table file releases every lock this process held on it.
  if (file_) {
    std::unique_ptr<DbfFile> file = std::move(file_);
    file->closeTable();
  }
}

// --- Record buffers and fetching ---

std::unique_ptr<RecordBuffer> DbfDataset::allocRecordBuffer() {
  auto buffer = std::make_unique<Buffer>();
  if (file_) buffer->record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
  return buffer;
}

GetResult DbfDataset::getRecord(RecordBuffer& target, GetMode mode, bool /*doCheck*/) {
  auto& buffer = static_cast<Buffer&>(target);
  if (!cursor_) return grEOF;
  GetResult result = grOK;
  bool acceptable = false;
  do {
    switch (mode) {
      case gmNext:
        if (!cursor_->moveNext()) result = grEOF;
        break;
      case gmPrior:
        if (!cursor_->movePrior()) result = grBOF;
        break;
      case gmCurrent:
        break;
    }
    if (result != grOK) break;
    const std::int32_t recNo = cursor_->recordNumber();
    if (recNo <= 0 || !file_->hasRecord(recNo)) {
      // Another workstation's append puts its keys in the index before its row reaches the
      // file: a step passes over such an entry as over a deleted row.
      if (mode == gmCurrent) {
        result = grError;
        break;
      }
      continue;
    }
    const std::uint8_t* run = nullptr;
    if (mode == gmNext && rowRuns_ && !indexCursor()) {
      run = rowRuns_->row(recNo);
    } else if (mode != gmCurrent && walkRows_) {
      // The row as its run was read, when it still is the row of the entry: a live row whose
      // key is that of the entry. A row deleted, not yet written or since given another key
      // may have changed since: it is read again.
      IndexCursor* cursor = indexCursor();
      run = cursor != nullptr ? walkRows_->row(recNo) : nullptr;
      if (run != nullptr && (run[0] != ' ' || !cursor->standsOnKeyOf(run))) run = nullptr;
    }
    if (run != nullptr) {
      buffer.record.assign(run, run + file_->recordSize());
    } else {
      readFetchedRow(recNo, buffer.record);
    }
    // A row of zero bytes has not been written yet: another workstation holds its number while
    // a later number is already in the file. A step passes over it like over a missing row.
    if (!buffer.record.empty() && buffer.record[0] == 0 && mode != gmCurrent) continue;
    acceptable = showDeleted_ || buffer.record.empty() || buffer.record[0] != '*';
    if (acceptable) {
      buffer.recordNumber = recNo;
      buffer.bookmarkFlag = bfCurrent;
      buffer.orderNumber = cursor_->orderNumber();
      fillCalculatedFields(buffer);
      if (filtered() || searching_) acceptable = filterAccepts(buffer);
    }
    if (!acceptable && mode == gmCurrent) result = grError;
  } while (result == grOK && !acceptable);
  if (result != grOK) buffer.recordNumber = -1;
  return result;
}

void DbfDataset::internalFirst() {
  if (cursor_) cursor_->moveBeforeFirst();
}

void DbfDataset::internalLast() {
  if (cursor_) cursor_->moveAfterLast();
}

void DbfDataset::internalSetToRecord(const RecordBuffer& target) {
  const auto& buffer = static_cast<const Buffer&>(target);
  if (!cursor_ || buffer.bookmarkFlag == bfInserted) return;
  // The row is found again by its record number: its order number dates from its fetch, and
  // rows that another workstation has added or removed before it since then would put an
  // edit, a delete or the next move on a neighbour instead.
  if (buffer.recordNumber > 0) {
    cursor_->setRecordNumber(buffer.recordNumber);
  } else {
    cursor_->setOrderNumber(buffer.orderNumber);
  }
}

Bookmark DbfDataset::getBookmark(const RecordBuffer& target) const {
  const auto value = static_cast<std::uint32_t>(static_cast<const Buffer&>(target).recordNumber);
  return Bookmark{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bool DbfDataset::bookmarkValid(const Bookmark& bookmark) const {
  return bookmark.size() == 4;
}

void DbfDataset::internalGotoBookmark(const Bookmark& bookmark) {
  if (!cursor_) return;
  const std::int32_t recNo = BookmarkRecord(bookmark);
  if (recNo == 0) {
    cursor_->moveBeforeFirst();
    cursor_->moveNext();
  } else if (recNo == kLastRowBookmark) {
    cursor_->moveAfterLast();
    cursor_->movePrior();
  } else if (cursor_->recordNumber() != recNo) {
    cursor_->setRecordNumber(recNo);
  }
}

int DbfDataset::compareBookmarks(const Bookmark& a, const Bookmark& b) const {
  const bool missingA = !bookmarkValid(a), missingB = !bookmarkValid(b);
  if (missingA || missingB) return static_cast<int>(missingA) - static_cast<int>(missingB);
  const std::int32_t x = BookmarkRecord(a), y = BookmarkRecord(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::span<const std::uint8_t> DbfDataset::currentRecordBytes() const {
  const auto* buffer = static_cast<const Buffer*>(activeBuffer());
  if (buffer == nullptr) return {};
  return std::span<const std::uint8_t>(buffer->record);
}

int DbfDataset::getRecordCount() const {
  return cursor_ ? cursor_->orderCount() : 0;
}

int DbfDataset::getRecNo() const {
  if (!cursor_) return 0;
  const auto* buffer = static_cast<const Buffer*>(stateBuffer());
  return buffer != nullptr ? buffer->orderNumber : 0;
}

void DbfDataset::internalSetRecNo(int recNo) {
  if (cursor_) cursor_->setOrderNumber(recNo);
}

void DbfDataset::internalInitRecord(RecordBuffer& target) {
  auto& buffer = static_cast<Buffer&>(target);
  buffer.recordNumber = 0;
  buffer.orderNumber = 0;
  buffer.record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
  file_->blankRecord(buffer.record);
}

// --- Field data ---

const DbfFieldDef& DbfDataset::columnOf(const Field& field) const {
  return file_->fieldDefs().item(field.fieldNo() - 1);
}

bool DbfDataset::getFieldData(const Field& field, const RecordBuffer& target,
                              FieldValue& out) const {
  if (!file_ || field.fieldNo() <= 0 || field.fieldNo() > file_->fieldDefs().count()) return false;
  const auto& buffer = static_cast<const Buffer&>(target);
  const DbfFieldDef& column = columnOf(field);
  const std::span<const std::uint8_t> record(buffer.record);
  const FieldType type = column.fieldType();
  auto* self = const_cast<DbfDataset*>(this);
  if (IsBlobType(type)) {
    // The memo of the row the framework asks about; a pending change of the current row
    // reads back as written.
    auto it = streams_.find(&field);
    if (it != streams_.end() && it->second->changed() && &target == activeBuffer()) {
      out = it->second->data();
      return !it->second->data().empty();
    }
    DbfValue block;
    if (!memoFile() ||
        !file_->getFieldValue(column, DbfFieldType::ftInteger, false, &block, record) ||
        !std::holds_alternative<std::int64_t>(block)) {
      return false;
    }
    std::string data =
        memoFile()->loadMemo(static_cast<std::int32_t>(std::get<std::int64_t>(block)));
    if (data.empty()) return false;
    out = IsTextBlob(type) ? self->translate(data, false, column.fieldName()) : data;
    return true;
  }
  if (column.nativeFieldType() == 'C' && IsStringType(type)) {
    // Every listing reads every text field of every row: the text is taken from the record as
    // the field decodes it (trailing blanks dropped, cut at a NUL byte), without the value in
    // between.
    if (column.offset() < 0 || column.size() < 0 ||
        static_cast<std::size_t>(column.offset()) + static_cast<std::size_t>(column.size()) >
            record.size()) {
      return false;
    }
    const char* bytes = reinterpret_cast<const char*>(record.data()) + column.offset();
    const std::size_t length =
        WithoutTrailingBlanks(bytes, static_cast<std::size_t>(column.size()));
    if (length == 0) return false;
    std::string_view text(bytes, length);
    text = text.substr(0, text.find('\0'));
    out = self->translate(text, false, column.fieldName());
    return true;
  }
  DbfFieldType requested = column.fieldType();
  if (type == ftBCD) requested = DbfFieldType::ftFloat;
  DbfValue value;
  if (!file_->getFieldValue(column, requested, false, &value, record)) return false;
  if (auto* text = std::get_if<std::string>(&value)) {
    out = self->translate(*text, false, column.fieldName());
  } else if (auto* number = std::get_if<std::int64_t>(&value)) {
    if (IsIntegerType(type) || type == ftBoolean) {
      out = type == ftBoolean ? FieldValue(*number != 0) : FieldValue(*number);
    } else {
      out = static_cast<double>(*number);
    }
  } else if (auto* real = std::get_if<double>(&value)) {
    out = IsIntegerType(type) ? FieldValue(static_cast<std::int64_t>(*real)) : FieldValue(*real);
  } else if (auto* flag = std::get_if<bool>(&value)) {
    out = *flag;
  } else if (auto* date = std::get_if<DbfDateTime>(&value)) {
    out = date->toDateTime();
  } else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
    out = std::string(bytes->begin(), bytes->end());
  } else {
    return false;
  }
  return true;
}

void DbfDataset::setFieldData(const Field& field, RecordBuffer& target, const FieldValue& value) {
  if (!file_ || field.fieldNo() <= 0 || field.fieldNo() > file_->fieldDefs().count()) return;
  auto& buffer = static_cast<Buffer&>(target);
  const DbfFieldDef& column = columnOf(field);
  const FieldType type = column.fieldType();
  if (IsBlobType(type)) {
    DbfBlobStream& stream = createBlobStream(field, BlobStreamMode::bmWrite);
    const auto* text = std::get_if<std::string>(&value);
    stream.write(text ? *text : std::string());
    releaseBlobStream(stream);
    return;
  }
  onBehalf([&] {
    const std::span<std::uint8_t> record(buffer.record);
    DbfValue source;
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (IsStringType(type)) {
        source = translate(*text, true, column.fieldName());
      } else {
        source = *text;
      }
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      source = *number;
    } else if (const auto* real = std::get_if<double>(&value)) {
      source = *real;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      source = *flag;
    } else if (const auto* date = std::get_if<DateTime>(&value)) {
      source = DbfDateTime::fromDateTime(*date);
    }
    DbfFieldType given = column.fieldType();
    if (type == ftBCD) given = DbfFieldType::ftFloat;
    file_->setFieldValue(column, given, false, record, source);
  });
}

// --- Translation ---

bool DbfDataset::appendFieldText(const Field& field, std::string& out) const {
  if (!file_ || onTranslate || state() != dsBrowse || field.calculated() || field.fieldNo() <= 0 ||
      field.fieldNo() > file_->fieldDefs().count())
    return false;
  const DbfFieldDef& column = columnOf(field);
  if (column.nativeFieldType() != 'C' || !IsStringType(column.fieldType())) return false;
  const auto* buffer = static_cast<const Buffer*>(activeBuffer());
  if (buffer == nullptr || column.offset() < 0 || column.size() < 0 ||
      static_cast<std::size_t>(column.offset()) + static_cast<std::size_t>(column.size()) >
          buffer->record.size())
    return false;
  // As getFieldData reads it: trailing blanks dropped, cut at a NUL byte.
  const char* bytes = reinterpret_cast<const char*>(buffer->record.data()) + column.offset();
  std::string_view text(bytes, WithoutTrailingBlanks(bytes, static_cast<std::size_t>(column.size())));
  text = text.substr(0, text.find('\0'));
  // Then as translate() turns it into UTF-8.
  if (converterKeepsAscii_ &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out += text;
    return true;
  }
  if (byteTexts_.empty()) return false;
  for (char c : text) out += byteTexts_[static_cast<unsigned char>(c)];
  return true;
}

std::string DbfDataset::translate(std::string_view source, bool toOem, std::string_view fieldName) {
  if (onTranslate) return onTranslate(*this, source, toOem);
  if (!toOem && converterKeepsAscii_ &&
      std::all_of(source.begin(), source.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(source);
  }
  if (!toOem && !byteTexts_.empty()) {
    std::string text;
    text.reserve(source.size() + source.size() / 4);
    for (char c : source) text += byteTexts_[static_cast<unsigned char>(c)];
    return text;
  }
  const int codePage = converter_ ? converterCodePage_ : (file_ ? file_->useCodePage() : 0);
  return TranslateTableText(converter_.get(), codePage, source, toOem, fieldName);
}

// --- Table creation ---

void DbfDataset::createTableFile() {
  if (active()) databaseError(data_messages::kDataSetOpen);
  DbfVersion version = DbfVersion::xBaseIV;
  switch (tableLevel_) {
    case 3:
      version = DbfVersion::xBaseIII;
      break;
    case 7:
      version = DbfVersion::xBaseVII;
      break;
    case 25:
      version = DbfVersion::xFoxPro;
      break;
    default:
      break;
  }
  DbfFieldDefs columns(version);
  auto addColumn = [&](const std::string& name, FieldType type, int size, int precision) {
    DbfFieldDef& column = columns.add();
    column.setFieldName(name);
    onBehalf([&] { column.setFieldType(type); });
    if (size > 0) column.setSize(size);
    if (precision > 0) column.setPrecision(precision);
  };
  if (!fieldDefs().empty()) {
    for (std::size_t i = 0; i < fieldDefs().size(); ++i) {
      const FieldDef& def = fieldDefs()[i];
      addColumn(def.name, def.dataType, def.size, def.precision);
    }
  } else {
    for (std::size_t i = 0; i < fieldCount(); ++i) {
      const Field& f = field(i);
      if (f.calculated()) continue;
      addColumn(f.fieldName(), f.dataType(), f.size(), 0);
    }
  }
  const bool onDisk = storage_ == stoFile;
  auto table = std::make_unique<DbfFile>();
  table->setIndexFileOpener(OpenIndexFile);
  if (onDisk) {
    table->assignFileName(tablePath());
    table->setEnv(env_);
  } else {
    if (userStream_ == nullptr && !ownStream_) ownStream_ = std::make_unique<MemoryFile>();
    table->assignStream(userStream_ != nullptr ? userStream_ : ownStream_.get());
  }
  table->setMode(fileMode(true));
  table->setAutoCreate(true);
  table->setDbfVersion(version);
  table->setLanguageId(languageId_);
  table->setDateTimeHandling(dateTimeHandling_);
  try {
    onBehalf([&] {
      table->openTable();
      table->writeNewTable(columns, MemoFile::kDefaultBlockSize);
      // Every index definition is created with the table.
      createIndexes(*table);
      table->closeTable();
    });
  } catch (...) {
    table.reset();
    if (onDisk) {
      env_->deleteFile(tablePath());
    }
    throw;
  }
}

// --- Editing ---

void DbfDataset::releaseEditLock() {
  if (editLocked_ >= 0 && file_) file_->unlockRecord(editLocked_);
  editLocked_ = -1;
}

void DbfDataset::internalInsert() {
  releaseEditLock();
  forgetStreams();
}

void DbfDataset::internalEdit() {
  auto& buffer = static_cast<Buffer&>(*activeBuffer());
  releaseEditLock();
  forgetStreams();
  const std::int32_t recNo = cursor_->recordNumber();
  onBehalf([&] { file_->lockRecordForEdit(recNo, buffer.record); });
  editLocked_ = recNo;
}

void DbfDataset::internalPost() {
  auto& buffer = static_cast<Buffer&>(*activeBuffer());
  onBehalf([&] {
    writeChangedStreams(buffer);
    if (state() == dsEdit) {
      const std::int32_t recNo = editLocked_;
      file_->writeEditedRecord(recNo, buffer.record);
      editLocked_ = -1;
      // A changed key moves the row in index order: the cursor follows it there.
      cursor_->setRecordNumber(recNo);
    } else {
      const std::int32_t recNo = file_->appendRecord(buffer.record);
      // With an index cursor this is the row's place in index order.
      cursor_->setRecordNumber(recNo);
    }
  });
  forgetStreams();
}

void DbfDataset::internalCancel() {
  releaseEditLock();
  forgetStreams();
}

void DbfDataset::internalDelete() {
  auto& buffer = static_cast<Buffer&>(*activeBuffer());
  releaseEditLock();
  const std::int32_t recNo = cursor_->recordNumber();
  std::vector<std::uint8_t> before;
  try {
    onBehalf([&] {
      file_->lockRecordForEdit(recNo, buffer.record);
      editLocked_ = recNo;
      before = buffer.record;
      buffer.record[0] = '*';
      file_->recordMarkedDeleted(recNo, buffer.record);
      file_->writeEditedRecord(recNo, buffer.record);
      editLocked_ = -1;
    });
  } catch (...) {
    // The table has put the row back as it was; the row on screen goes back too, and the lock
    // is released so that the other workstations can still edit it.
    if (!before.empty()) buffer.record = before;
    releaseEditLock();
    throw;
  }
}

}  // namespace brelvane
