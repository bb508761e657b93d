#include "dbf/dbf_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "dbf/codec/common.h"
#include "dbf/codec/lang_drivers.h"
#include "dbf/codec/messages.h"
#include "platform/os/codepage.h"
#include "platform/os/env.h"
#include "platform/os/file.h"

namespace brelvane {

namespace {

constexpr int kMaxFields = 4095;
constexpr std::uint8_t kDescriptorEnd = 0x0D;
constexpr int kFoxProReserve = 263;
// Default locale of the users this program is made for (French, France); with the ANSI code
// page it names driver 0x0E.
constexpr std::uint32_t kDefaultLocale = 0x040C;

std::atomic<int> gDefaultLanguageId{-1};

[[noreturn]] void Invalid() {
  throw DbfError(std::string(kInvalidDbfFile));
}

std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

void PutLe(std::span<std::uint8_t> b, std::size_t at, std::size_t n, std::uint32_t v) {
  for (std::size_t i = 0; i < n; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string NameUpToNul(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::string name;
  for (std::size_t i = 0; i < n && b[at + i] != 0; ++i)
    name.push_back(static_cast<char>(b[at + i]));
  return name;
}

// Reads three (or four) decimal digits; nothing when they are not digits.
std::optional<int> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

void ReadProperties(std::span<const std::uint8_t> bytes, std::size_t area, DbfFieldDefs& fields) {
  if (bytes.size() <= area + 16) return;  // no property area
  const std::size_t count = Le(bytes, area, 2);
  const std::size_t first = Le(bytes, area + 2, 2);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t entry = area + first + 15 * j;
    if (entry + 15 > bytes.size()) Invalid();
    const std::size_t fieldNo = Le(bytes, entry + 2, 2);
    const std::uint8_t kind = bytes[entry + 4];
    const std::size_t valueAt = area + Le(bytes, entry + 11, 2);
    const std::size_t valueLength = Le(bytes, entry + 13, 2);
    if (fieldNo == 0 || fieldNo > static_cast<std::size_t>(fields.count())) continue;
    DbfFieldDef& field = fields.item(static_cast<int>(fieldNo - 1));
    if (kind == 1) {
      field.setRequired(true);
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    if (valueAt + valueLength > bytes.size()) Invalid();
    std::span<const std::uint8_t> value = bytes.subspan(valueAt, valueLength);
    if (kind == 2) field.setMinimumValue(value);
    if (kind == 3) field.setMaximumValue(value);
    if (kind == 4) field.setDefaultValue(value);
  }
}

}  // namespace

std::optional<DbfVersion> DialectOf(std::uint8_t versionByte, std::uint8_t languageByte) {
  switch (versionByte & 0x07) {
    case 2:
    case 5:
      return DbfVersion::xFoxPro;
    case 3:
      return languageByte != 0 ? DbfVersion::xBaseIV : DbfVersion::xBaseIII;
    case 4:
      return DbfVersion::xBaseVII;
    default:
      if (versionByte == 0x30 || versionByte == 0x31) return DbfVersion::xFoxPro;
      return std::nullopt;
  }
}

DbfTableHeader ReadMainHeader(std::span<const std::uint8_t> header) {
  if (header.size() < 32) Invalid();
  DbfTableHeader h;
  h.versionByte = header[0];
  h.languageByte = header[29];
  std::optional<DbfVersion> version = DialectOf(h.versionByte, h.languageByte);
  if (!version) Invalid();
  h.version = *version;
  h.recordCount = Le(header, 4, 4);
  h.headerLength = static_cast<int>(Le(header, 8, 2));
  h.recordLength = static_cast<int>(Le(header, 10, 2));
  h.productionIndex = header[28];
  if (h.version == DbfVersion::xBaseVII) {
    h.headerPart = 68;
    h.descriptorSize = 48;
    if (header.size() >= 64) h.languageName = NameUpToNul(header, 32, 32);
  }
  return h;
}

int CodePageFromLanguageName(std::string_view name) {
  if (name.starts_with("DB")) {
    std::string_view rest = name.substr(2);
    if (rest.starts_with("WIN")) return 1252;
    if (rest.starts_with("HEBREW")) return 1255;
    std::optional<int> page = Digits(rest.substr(0, 3));
    if (!page || rest.size() < 3) return 0;
    // A fourth digit (the sixth character of the name) belongs to the number too.
    if (name.size() >= 6 && name[5] >= '0' && name[5] <= '9') *page = *page * 10 + (name[5] - '0');
    return *page;
  }
  if (name.starts_with("FOX")) {
    if (name.size() < 8) return 0;
    std::string_view at = name.substr(5, 3);
    if (at == "WIN") return 1252;
    return Digits(at).value_or(0);
  }
  return 0;
}

void ReadFieldDescriptors(const DbfTableHeader& header, std::span<const std::uint8_t> bytes,
                          DbfFieldDefs& fields, int maxUserLength, int* lockUserLength) {
  fields.clear();
  fields.setVersion(header.version);
  if (lockUserLength != nullptr) *lockUserLength = 0;
  const std::size_t part = static_cast<std::size_t>(header.headerPart);
  const std::size_t size = static_cast<std::size_t>(header.descriptorSize);
  if (bytes.size() < part || static_cast<std::size_t>(header.headerLength) != bytes.size()) {
    Invalid();
  }
  const std::size_t count = (bytes.size() - part) / size;
  const bool fox = header.version == DbfVersion::xFoxPro;
  const bool vii = header.version == DbfVersion::xBaseVII;
  std::size_t offset = 1;
  int nullPosition = 0;
  std::size_t end = part;  // where the descriptors stopped
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = part + i * size;
    if (bytes[at] == kDescriptorEnd) break;
    std::string name = UpperAscii(NameUpToNul(bytes, at, vii ? 32 : 11));
    char type = static_cast<char>(bytes[at + (vii ? 32 : 11)]);
    int length = bytes[at + (vii ? 33 : 16)];
    int decimals = bytes[at + (vii ? 34 : 17)];
    if (fox && (type == 'C' || type == 'c')) {
      length += 256 * decimals;
      decimals = 0;
    }
    if (name.empty()) Invalid();
    if (fields.count() >= kMaxFields)
      throw DbfError(InvalidFieldCountMessage(static_cast<long>(count)));
    DbfFieldDef& field = fields.add();
    field.setFieldName(name);
    field.setFromDescriptor(type, length, decimals);
    if (field.nativeFieldType() == 0) Invalid();
    // The record layout comes from the lengths as stored: normalising must not move a field.
    if (field.size() != length) Invalid();
    field.setOffset(static_cast<int>(offset));
    offset += static_cast<std::size_t>(length);
    if (fox && (bytes[at + 18] & 0x02) != 0 && name != "_NULLFLAGS") {
      field.setNullPosition(nullPosition++);
    }
    if (vii) field.setAutoIncrementNext(Le(bytes, at + 42, 4));
    if (name == "_DBASELOCK" && lockUserLength != nullptr) {
      *lockUserLength = std::clamp(length - 8, 0, std::max(0, maxUserLength));
    }
    end = at + size;
    if (end < bytes.size() && bytes[end] == kDescriptorEnd) break;
  }
  if (fields.count() < 1 || fields.count() > kMaxFields) {
    throw DbfError(InvalidFieldCountMessage(fields.count()));
  }
  // The record is the deletion flag and the fields, nothing more: a record length that says
  // otherwise would read every row shifted.
  if (offset != static_cast<std::size_t>(header.recordLength)) Invalid();
  if (const DbfFieldDef* flags = fields.nullFlagsField()) {
    if (nullPosition > 8 * flags->size()) Invalid();
  }
  if (vii && end < bytes.size() && bytes[end] == kDescriptorEnd) {
    ReadProperties(bytes, end + 1, fields);
  }
}

std::vector<std::uint8_t> BuildTableHeader(DbfVersion version, DbfFieldDefs& fields,
                                           int languageId) {
  const int count = fields.count();
  if (count < 1 || count > kMaxFields) throw DbfError(InvalidFieldCountMessage(count));
  const bool vii = version == DbfVersion::xBaseVII;
  const bool fox = version == DbfVersion::xFoxPro;
  const std::size_t part = vii ? 68 : 32;
  const std::size_t size = vii ? 48 : 32;
  std::size_t headerLength =
      part + size * static_cast<std::size_t>(count) + 1 + (fox ? kFoxProReserve : 0);
  std::size_t recordLength = 1;
  for (int i = 0; i < count; ++i) recordLength += static_cast<std::size_t>(fields.item(i).size());
  if (headerLength > 0xFFFF || recordLength > 0xFFFF) {
    throw DbfError(TableTooLargeMessage(headerLength, recordLength));
  }
  std::vector<std::uint8_t> h(headerLength, 0);
  std::uint8_t versionByte = vii ? 0x04 : fox ? 0x02 : 0x03;
  bool memo = false;
  std::size_t offset = 1;
  for (int i = 0; i < count; ++i) {
    DbfFieldDef& field = fields.item(i);
    const std::size_t at = part + size * static_cast<std::size_t>(i);
    const std::string name = UpperAscii(field.fieldName());
    field.setFieldName(name);
    field.setOffset(static_cast<int>(offset));
    const char type = field.nativeFieldType();
    const int length = field.size();
    if (vii) {
      std::memcpy(&h[at], name.data(), std::min<std::size_t>(name.size(), 31));
      h[at + 32] = static_cast<std::uint8_t>(type);
      h[at + 33] = static_cast<std::uint8_t>(length);
      h[at + 34] = static_cast<std::uint8_t>(field.precision());
      PutLe(h, at + 42, 4, field.autoIncrementNext());
    } else {
      std::memcpy(&h[at], name.data(), std::min<std::size_t>(name.size(), 10));
      h[at + 11] = static_cast<std::uint8_t>(type);
      if (fox) PutLe(h, at + 12, 4, static_cast<std::uint32_t>(offset));
      if (fox && type == 'C') {
        h[at + 16] = static_cast<std::uint8_t>(length & 0xFF);
        h[at + 17] = static_cast<std::uint8_t>(length >> 8);
      } else {
        h[at + 16] = static_cast<std::uint8_t>(length);
        h[at + 17] = static_cast<std::uint8_t>(field.precision());
      }
      if (fox && field.nullPosition() >= 0) h[at + 18] = 0x02;
    }
    if (fox) {
      if (std::string_view("+0OTY").find(type) != std::string_view::npos && versionByte == 0x02) {
        versionByte = 0x30;
      }
      if (type == '+' && versionByte == 0x30) versionByte = 0x31;
    }
    memo = memo || field.isMemoLike();
    offset += static_cast<std::size_t>(length);
  }
  h[part + size * static_cast<std::size_t>(count)] = kDescriptorEnd;
  if (memo) {
    if (version == DbfVersion::xBaseIII) versionByte |= 0x80;
    if (version == DbfVersion::xBaseIV || vii) versionByte |= 0x88;
    if (fox && versionByte == 0x02) versionByte = 0xF5;
  }
  h[0] = versionByte;
  PutLe(h, 8, 2, static_cast<std::uint32_t>(headerLength));
  PutLe(h, 10, 2, static_cast<std::uint32_t>(recordLength));
  if (vii) {
    std::optional<LangDriver> driver = LanguageDriver(languageId);
    std::string name = driver ? LanguageNameFor(driver->codePage, driver->locale, false) : "";
    std::memcpy(&h[32], name.data(), std::min<std::size_t>(name.size(), 31));
  } else if (version != DbfVersion::xBaseIII) {
    h[29] = static_cast<std::uint8_t>(languageId);
  }
  return h;
}

int DefaultLanguageId() {
  int id = gDefaultLanguageId.load();
  return id >= 0 ? id : LanguageIdFor(AnsiCodePage(), kDefaultLocale, false);
}

void SetDefaultLanguageId(int id) {
  gDefaultLanguageId.store(id);
}

std::string CompanionPath(const std::string& tablePath, std::string_view extension) {
  std::size_t slash = tablePath.find_last_of('/');
  std::size_t dot = tablePath.find_last_of('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? tablePath.substr(0, dot)
                         : tablePath;
  return base + std::string(extension);
}

std::optional<std::string> FindCompanionFile(Env& env, const std::string& tablePath,
                                             std::string_view extension) {
  return env.findFileIgnoringCase(CompanionPath(tablePath, extension));
}

}  // namespace brelvane

namespace brelvane {

DbfFile::DbfFile() = default;

DbfFile::~DbfFile() {
  // Index files and the memo file go first; the base destructor then closes the table.
  closeCompanions();
}

void DbfFile::closeCompanions() {
  // A deletion whose row was never written stays counted in flight, for the next open to heal.
  pendingChange_.reset();
  pendingChangeRow_ = 0;
  indexNames_.clear();
  production_ = nullptr;
  // The last opened closes first.
  while (!indexes_.empty()) indexes_.pop_back();
  memo_.reset();
  batchLock_.reset();
  batchDepth_ = 0;
  batchRows_.clear();
  batchCommitPending_ = false;
  headerLockDepth_ = 0;
  headerLockReleased_ = false;
  committedSize_ = -1;
}

void DbfFile::openMemoFile(std::int32_t blockSize) {
  const bool fox = version_ == DbfVersion::xFoxPro;
  const std::string_view extension = fox ? ".fpt" : ".dbt";
  std::optional<std::string> path = memoFile_;
  if (isCreateMode() && !isMemoryMode()) {
    // A new table gets a new memo file, over an old one of the same name in any case.
    path = FindCompanionFile(env(), fileName(), extension)
               .value_or(CompanionPath(fileName(), extension));
    memoFile_ = path;
  }
  memo_ = OpenMemoFile(isMemoryMode() ? std::optional<std::string>(std::string()) : path, version_,
                       blockSize, mode(), sharedEnv());
}

void DbfFile::resetTableState() {
  fields_.clear();
  previousRecord_.clear();
  lockUserLength_ = 0;
  fileCodePage_ = 0;
  useCodePage_ = 0;
  languageName_.clear();
  forceClose_ = false;
  lockField_ = nullptr;
  nullFlagsField_ = nullptr;
  hasAutoIncrement_ = false;
  productionIndex_.reset();
  memoFile_.reset();
  converter_.reset();
  blankRecord_.clear();
  stampCounter_ = 0;
  healedIndexes_.clear();
}

void DbfFile::chooseCodePage() {
  useCodePage_ = fileCodePage_ != 0 ? fileCodePage_ : AnsiCodePage();
  try {
    converter_ = std::make_unique<CodePageConverter>(useCodePage_);
  } catch (const CodePageUnavailableError&) {
    converter_.reset();
  }
}

bool DbfFile::hasMemoFields() const {
  for (int i = 0; i < fields_.count(); ++i) {
    if (fields_.item(i).isMemoLike()) return true;
  }
  return false;
}

void DbfFile::changeRecordSize(std::int32_t size) {
  PagedFile::changeRecordSize(size);
  previousRecord_.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
  blankRecord_.clear();
}

void DbfFile::openTable() {
  if (active()) return;
  closeCompanions();
  resetTableState();
  openStream();
  if (isCreateMode()) return;
  try {
    changeHeaderSize(32);
    DbfTableHeader main = ReadMainHeader(std::span<const std::uint8_t>(header(), 32));
    // A header without a header or record length describes no table: every row would be read
    // (and a new one written) at a place the file does not agree with.
    if (main.headerLength == 0 || main.recordLength == 0) Invalid();
    // The whole header must be in the file and hold at least the fixed part and the end mark.
    if (main.headerLength < main.headerPart + 1 || stream()->size() < main.headerLength) {
      Invalid();
    }
    changeRecordSize(main.recordLength);
    changeHeaderSize(main.headerLength);
    std::span<const std::uint8_t> bytes(header(), static_cast<std::size_t>(headerSize()));
    DbfTableHeader full = ReadMainHeader(bytes);
    version_ = full.version;
    bool changed = false;

    const std::int32_t count = countRecords();
    if (static_cast<std::uint32_t>(count) != full.recordCount) changed = true;

    if (version_ == DbfVersion::xBaseVII) {
      languageName_ = full.languageName;
      fileCodePage_ = CodePageFromLanguageName(languageName_);
      try {
        languageId_ = LanguageIdFromName(languageName_);
      } catch (const std::exception&) {
        languageId_ = 0;  // a name whose code page part is no number names no driver
      }
    } else {
      languageId_ = full.languageByte;
      fileCodePage_ = CodePageOf(full.languageByte);
    }
    chooseCodePage();

    ReadFieldDescriptors(full, bytes, fields_, static_cast<int>(kMaxHostNameLength),
                         &lockUserLength_);
    checkRowLayout(full.recordCount);
    lockField_ = fields_.find("_DBASELOCK");
    if (lockField_ == nullptr) lockUserLength_ = 0;
    nullFlagsField_ = fields_.nullFlagsField();
    for (int i = 0; i < fields_.count(); ++i) {
      if (fields_.item(i).nativeFieldType() == '+') hasAutoIncrement_ = true;
    }

    const bool fox = version_ == DbfVersion::xFoxPro;
    if (hasMemoFields()) {
      // A missing memo file is no error: a NullMemoFile stands in and every memo reads empty.
      memoFile_ = FindCompanionFile(env(), fileName(), fox ? ".fpt" : ".dbt");
      openMemoFile(MemoFile::kDefaultBlockSize);
    }
    if (!fox) {
      if (hasMemoFields()) {
        header()[0] |= 0x80;
      } else {
        header()[0] &= 0x7F;
      }
      changed = true;  // every open of a dBase table stamps its date
    }

    if (!fox && header()[28] != 0) {
      productionIndex_ = FindCompanionFile(env(), fileName(), ".mdx");
      if (!productionIndex_) {
        bool deleteLink = onIndexMissing_ ? onIndexMissing_() : true;
        if (!deleteLink) {
          forceClose_ = true;
          return;
        }
        header()[28] = 0;
        changed = true;
      }
    }

    // A read-only open leaves the file as it is. A writable one holds page 0's lock until any
    // append a dead writer left half done is repaired, so that no other writer meets it first.
    const bool writable = stream()->writable();
    std::optional<HeaderLock> lock;
    if (writable) lock.emplace(*this);
    bool interrupted = false;
    if (changed && writable) {
      // Other processes may have appended since the header was read: this open's corrections
      // go into the header as it is now (which a shared table reads again here), or their
      // record counts would be lost.
      const std::uint8_t versionByte = header()[0];
      const std::uint8_t indexLink = header()[28];
      interrupted = interruptedRows().has_value();
      header()[0] = versionByte;
      header()[28] = indexLink;
      if (!interrupted) {
        PutLe(std::span<std::uint8_t>(header(), 32), 4, 4,
              static_cast<std::uint32_t>(countRecords()));
      }
      headerChanged();
    } else if (static_cast<std::uint32_t>(countRecords()) != full.recordCount) {
      PutLe(std::span<std::uint8_t>(header(), 32), 4, 4,
            static_cast<std::uint32_t>(countRecords()));
    }
    if (productionIndex_) openProductionIndex();
    if (interrupted) recoverInterruptedAppend();
    // A writer stopped between moving a row's keys and writing the row left its mark.
    if (writable) healInterruptedChanges(false);
  } catch (...) {
    closeCompanions();
    closeStream();
    resetTableState();
    throw;
  }
}

// A header length that does not end where the rows begin shows in the rows' first bytes: the
// first and the last row must each begin with a deletion flag (or be a row a dead writer left
// unwritten, which the repair makes a deleted one).
//
// The rows must also fill the file as the lengths say: after the header, whole rows and at most
// an end-of-file byte. A file holding fewer rows than its header counts, with bytes left over
// that make no whole row, has its rows elsewhere than the header length says (a header length
// off by a field reads every row shifted, and an append would write into an existing row). A
// count that lags behind whole rows is what an append leaves until it has counted its row, and
// a torn last row over a sound count is an append cut short: both open as they always have.
void DbfFile::checkRowLayout(std::uint32_t headerRecordCount) {
  const std::int64_t rowBytes = stream()->size() - headerSize();
  const std::int64_t leftOver = rowBytes % recordSize();
  if (leftOver > 1 && headerRecordCount > static_cast<std::uint32_t>(rowBytes / recordSize())) {
    Invalid();
  }
  const std::int32_t count = countRecords();
  if (count <= 0) return;
  auto flagSound = [&](std::int32_t recNo) {
    std::uint8_t flag = 0;
    if (readAt(&flag, 1, pageOffset(recNo)) != 1) return false;
    return rowFlagSound(flag) || flag == 0x00 || flag == 0x1A;
  };
  if (!flagSound(1) || !flagSound(count)) Invalid();
}

void DbfFile::closeTable() {
  // An exclusive table's index files keep changed blocks in memory until now: a write that
  // fails here leaves a tag without the entries of rows the table holds, which the user must
  // hear of (reindex mends it). The table closes all the same.
  // A failure reported before (the flag stays set) is not reported again.
  bool indexesFailed = false;
  for (const auto& index : indexes_) {
    const bool failedBefore = index->writeError();
    try {
      index->flush();
    } catch (const DbfError&) {
      indexesFailed = true;
    }
    indexesFailed = indexesFailed || (!failedBefore && index->writeError());
  }
  closeCompanions();
  closeStream();
  resetTableState();
  languageId_ = 0;
  if (indexesFailed) throw DbfWriteError(std::string(kWriteErrorIndexes));
}

void DbfFile::writeNewTable(const DbfFieldDefs& fieldDefs, int memoBlockSize) {
  fields_.clear();
  fields_.setVersion(version_);
  for (int i = 0; i < fieldDefs.count(); ++i) {
    const DbfFieldDef& source = fieldDefs.item(i);
    DbfFieldDef& field = fields_.add(source);
    // Normalised again under this table's dialect.
    field.setFromDescriptor(source.nativeFieldType(), source.size(), source.precision());
    if (field.nativeFieldType() == 0) {
      throw DbfError(
          FieldTypeNotSupportedMessage(field.fieldName(), static_cast<int>(source.fieldType())));
    }
  }
  if (languageId_ == 0) languageId_ = DefaultLanguageId();
  if (version_ == DbfVersion::xBaseIII) languageId_ = 0;
  fileCodePage_ = CodePageOf(languageId_);
  chooseCodePage();

  std::vector<std::uint8_t> bytes = BuildTableHeader(version_, fields_, languageId_);
  const std::int32_t oldHeader = headerSize();
  const std::int32_t oldRecord = recordSize();
  try {
    changeHeaderSize(static_cast<std::int32_t>(bytes.size()));
    std::memcpy(header(), bytes.data(), bytes.size());
    changeRecordSize(static_cast<std::int32_t>(Le(bytes, 10, 2)));
    if (version_ == DbfVersion::xBaseVII) {
      languageName_ = NameUpToNul(bytes, 32, 32);
    }
    lockField_ = fields_.find("_DBASELOCK");
    lockUserLength_ = lockField_ == nullptr ? 0
                                            : std::clamp(lockField_->size() - 8, 0,
                                                         static_cast<int>(kMaxHostNameLength));
    nullFlagsField_ = fields_.nullFlagsField();
    for (int i = 0; i < fields_.count(); ++i) {
      if (fields_.item(i).nativeFieldType() == '+') hasAutoIncrement_ = true;
    }
    headerChanged();
    if (hasMemoFields()) openMemoFile(memoBlockSize);
  } catch (...) {
    memo_.reset();
    if (headerSize() != oldHeader) changeHeaderSize(oldHeader);
    if (recordSize() != oldRecord) changeRecordSize(oldRecord);
    throw;
  }
}

void DbfFile::stampHeaderDate() {
  LocalDateTime now = env().localNow();
  header()[1] = static_cast<std::uint8_t>(now.year - 1900);
  header()[2] = static_cast<std::uint8_t>(now.month);
  header()[3] = static_cast<std::uint8_t>(now.day);
}

void DbfFile::headerChanged() {
  if (headerSize() == 0) return;
  // The end-of-file byte goes after the last whole row the file holds now; another process
  // appending writes its row under the same lock, so the byte never lands on it.
  HeaderLock lock(*this);
  LocalDateTime now = env().localNow();
  header()[1] = static_cast<std::uint8_t>(now.year - 1900);
  header()[2] = static_cast<std::uint8_t>(now.month);
  header()[3] = static_cast<std::uint8_t>(now.day);
  PagedFile::headerChanged();
  const std::uint8_t eof = 0x1A;
  writeAt(&eof, 1, pageOffset(countRecords() + 1));
}

DbfRecordContext DbfFile::recordContext() const {
  return DbfRecordContext{version_, nullFlagsField_, dateTimeHandling_, useCodePage_};
}

bool DbfFile::getFieldValue(const DbfFieldDef& field, DbfFieldType requested, bool nativeForm,
                            DbfValue* destination, std::span<const std::uint8_t> record) const {
  return GetFieldValue(recordContext(), field, requested, nativeForm, destination, record);
}

void DbfFile::setFieldValue(const DbfFieldDef& field, DbfFieldType given, bool nativeForm,
                            std::span<std::uint8_t> record, const DbfValue& source) const {
  SetFieldValue(recordContext(), field, given, nativeForm, record, source);
}

std::string TranslateTableText(CodePageConverter* converter, int codePage, std::string_view source,
                               bool toOem, std::string_view fieldName) {
  if (!toOem) {
    if (converter) return converter->toUtf8(source, UndefinedByte::cpReplace).text;
    // Without a converter only ASCII is known for certain.
    std::string text;
    for (char c : source) {
      if (static_cast<unsigned char>(c) < 0x80) {
        text.push_back(c);
      } else {
        text.append("\xEF\xBF\xBD");
      }
    }
    return text;
  }
  CodePageConversion result;
  if (converter) {
    result = converter->fromUtf8(source);
  } else {
    result.text.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (static_cast<unsigned char>(source[i]) >= 0x80) {
        result.complete = false;
        result.badOffset = i;
        result.badLength = Utf8CharLength(source, i);
        break;
      }
      result.text.push_back(source[i]);
    }
  }
  if (!result.complete) {
    throw DbfError(CharacterNotStorableMessage(
        fieldName, source.substr(result.badOffset, result.badLength), codePage));
  }
  return result.text;
}

std::string DbfFile::translate(std::string_view source, bool toOem, std::string_view fieldName) {
  return TranslateTableText(converter_.get(), useCodePage_, source, toOem, fieldName);
}

std::optional<std::string> DbfFile::getFieldText(const DbfFieldDef& field,
                                                 std::span<const std::uint8_t> record) {
  DbfValue value;
  if (!getFieldValue(field, DbfFieldType::ftString, false, &value, record)) return std::nullopt;
  return translate(std::get<std::string>(value), false, field.fieldName());
}

void DbfFile::setFieldText(const DbfFieldDef& field, std::span<std::uint8_t> record,
                           const std::optional<std::string>& text) {
  if (!text) {
    setFieldValue(field, DbfFieldType::ftString, false, record, std::monostate{});
    return;
  }
  setFieldValue(field, DbfFieldType::ftString, false, record,
                translate(*text, true, field.fieldName()));
}

}  // namespace brelvane
