#include "dbf/index/index_check.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/index/table_index_file.h"
#include "dbf/index/tree_rules.h"
#include "platform/os/file.h"

namespace brelvane {

namespace {

// A 64-bit digest of a key: what the walk keeps of each entry, so that the rows can be read
// afterwards in file order, in runs, and their keys held against the entries' without the
// entries themselves in memory.
std::uint64_t KeyDigest(const std::uint8_t* key, std::size_t length) {
  constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25ull;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * kMultiplier);
  auto mix = [&](std::uint64_t word) {
    h ^= word;
    h *= kMultiplier;
    h ^= h >> 28;
  };
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key + i, 8);
    mix(word);
  }
  if (i < length) {
    std::uint64_t word = 0;
    std::memcpy(&word, key + i, length - i);
    mix(word ^ (std::uint64_t{length - i} << 56));
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

// How many entries each record has, one byte a record, and the rare counts beyond a byte.
class EntryCounts {
 public:
  explicit EntryCounts(std::int32_t count) : counts_(static_cast<std::size_t>(count) + 1, 0) {}
  void add(std::int32_t recNo) {
    std::uint8_t& c = counts_[static_cast<std::size_t>(recNo)];
    if (c < kMany) {
      ++c;
    } else {
      ++many_[recNo];
    }
  }
  int of(std::int32_t recNo) const {
    const std::uint8_t c = counts_[static_cast<std::size_t>(recNo)];
    if (c < kMany) return c;
    const auto it = many_.find(recNo);
    return kMany + (it == many_.end() ? 0 : it->second);
  }

 private:
  static constexpr std::uint8_t kMany = 255;
  std::vector<std::uint8_t> counts_;
  std::map<std::int32_t, int> many_;
};

// Rows read in runs of records, one after the other from the first.
class RowRuns {
 public:
  RowRuns(IndexRowSource& rows, std::int32_t count, std::size_t rowSize)
      : rows_(rows), count_(count), rowSize_(rowSize) {}
  const std::uint8_t* row(std::int32_t recNo) {
    if (recNo < first_ || recNo >= first_ + held_) {
      first_ = recNo;
      held_ = std::min<std::int32_t>(kRunRows, count_ - recNo + 1);
      rows_.readRows(first_, held_, rowSize_, buffer_);
    }
    return buffer_.data() + static_cast<std::size_t>(recNo - first_) * rowSize_;
  }

 private:
  static constexpr std::int32_t kRunRows = 256;
  IndexRowSource& rows_;
  std::int32_t count_;
  std::size_t rowSize_;
  std::int32_t first_ = 0;
  std::int32_t held_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Selects a tag for the check and the previously selected one again afterwards.
class TagSelection {
 public:
  explicit TagSelection(IndexFile& file) : file_(file), previous_(file.currentTagName()) {}
  ~TagSelection() {
    try {
      if (previous_.empty()) {
        file_.selectTag("");
      } else {
        file_.selectTag(previous_);
      }
    } catch (...) {
      // A damaged tag was already reported; the selection is all that is lost.
    }
  }
  TagSelection(const TagSelection&) = delete;
  TagSelection& operator=(const TagSelection&) = delete;

 private:
  IndexFile& file_;
  std::string previous_;
};

void CheckTag(IndexFile& file, const std::string& tag, IndexRowSource& rows, std::int32_t count,
              std::size_t rowSize, std::vector<std::string>& problems) {
  const std::string prefix = "Tag " + tag + ": ";
  if (!file.selectTag(tag)) {
    problems.push_back(prefix + "cannot be selected.");
    return;
  }
  // Another process may have changed the tree since this one last read it (a new root
  // leaves the one held here a mere branch): the walk starts from the tree as it is now.
  TagTree& tree = *file.selected();
  // One state of the tree, other processes' writers waiting meanwhile, as for its blocks.
  std::optional<IndexFile::SharedReads> reads(std::in_place, file);
  if (file.needsLocks()) tree.refresh();
  const int length = tree.header().keyLength();
  const auto keyBytes = static_cast<std::size_t>(std::max(length, 0));
  const Uniqueness uniqueness = tree.header().uniqueness();
  count = std::max<std::int32_t>(count, 0);

  // The walk keeps, of each entry, its place, and its key's digest by record: the first
  // entry of each record in a table of digests, any further one aside. What the walk finds
  // wrong with the order is told only once it has gone through: a walk stopped by damage
  // reports the damage alone.
  std::vector<std::string> walkProblems;
  EntryCounts held(count);
  std::vector<std::uint64_t> digests(static_cast<std::size_t>(count) + 1, 0);
  std::vector<std::uint32_t> places(static_cast<std::size_t>(count) + 1, 0);
  struct Further {
    std::int32_t recNo;
    std::uint32_t place;
    std::uint64_t digest;
  };
  std::vector<Further> further;
  std::vector<std::uint8_t> previous(keyBytes, 0);
  std::uint32_t entries = 0;
  std::int32_t previousRecord = 0;
  tree.goFirst();
  while (tree.stepForward()) {
    const std::uint8_t* key = tree.positionKey();
    const std::int32_t recNo = tree.currentRecord();
    const std::uint32_t i = entries++;
    if (i > 0) {
      const int order = tree.compareKeys(previous.data(), key);
      if (order > 0) {
        walkProblems.push_back(prefix + "entry " + std::to_string(i + 1) + " (record " +
                               std::to_string(recNo) + ") is out of order.");
      }
      if (uniqueness != Uniqueness::umNone && order == 0) {
        walkProblems.push_back(prefix + "records " + std::to_string(previousRecord) + " and " +
                               std::to_string(recNo) + " hold the same key.");
      }
    }
    std::memcpy(previous.data(), key, keyBytes);
    previousRecord = recNo;
    const std::uint64_t digest = KeyDigest(key, keyBytes);
    if (recNo < 1 || recNo > count) {
      walkProblems.push_back(prefix + "entry " + std::to_string(i + 1) + " names record " +
                             std::to_string(recNo) + ", which the table does not hold.");
      continue;
    }
    if (held.of(recNo) == 0) {
      digests[static_cast<std::size_t>(recNo)] = digest;
      places[static_cast<std::size_t>(recNo)] = i;
    } else {
      further.push_back({recNo, i, digest});
    }
    held.add(recNo);
  }
  reads.reset();
  for (std::string& p : walkProblems) problems.push_back(std::move(p));
  walkProblems.clear();
  std::stable_sort(further.begin(), further.end(),
                   [](const Further& a, const Further& b) { return a.recNo < b.recNo; });

  // The rows, in file order: each key built from its row against its entries' (told in the
  // order of the entries, as the walk met them), then each row's entries counted.
  std::vector<std::pair<std::uint32_t, std::int32_t>> differing;  // place, record
  std::vector<std::string> rowProblems;
  std::vector<std::uint8_t> built(TagHeader::kMaxKeyLength + 1, 0);
  // A unique tag holds one row of each key: a row without an entry is missing only when no
  // entry holds its key. Those rows' keys, and where each is told.
  struct Unheld {
    std::size_t told;
    std::vector<std::uint8_t> key;
  };
  std::vector<Unheld> unheld;
  RowRuns runs(rows, count, rowSize);
  std::size_t nextFurther = 0;
  for (std::int32_t r = 1; r <= count; ++r) {
    const int n = held.of(r);
    const std::uint8_t* row = runs.row(r);
    bool keyBuilt = false;
    auto builtDigest = [&] {
      if (!keyBuilt) {
        std::fill(built.begin(), built.end(), 0);
        tree.buildKey(row, built.data());
        keyBuilt = true;
      }
      return KeyDigest(built.data(), keyBytes);
    };
    if (n > 0) {
      const std::uint64_t own = builtDigest();
      if (own != digests[static_cast<std::size_t>(r)])
        differing.emplace_back(places[static_cast<std::size_t>(r)], r);
      for (; nextFurther < further.size() && further[nextFurther].recNo == r; ++nextFurther) {
        if (own != further[nextFurther].digest)
          differing.emplace_back(further[nextFurther].place, r);
      }
    }
    if (n > 1) {
      rowProblems.push_back(prefix + "record " + std::to_string(r) + " has " + std::to_string(n) +
                            " entries.");
    }
    const bool deleted = row[0] == '*';
    if (uniqueness == Uniqueness::umDistinct && deleted) {
      if (n > 0) {
        rowProblems.push_back(prefix + "record " + std::to_string(r) +
                              " is deleted and still holds its key.");
      }
      continue;
    }
    if (n > 0) continue;
    if (uniqueness == Uniqueness::umUnique) {
      builtDigest();
      unheld.push_back({rowProblems.size(), std::vector<std::uint8_t>(built.begin(), built.end())});
    }
    rowProblems.push_back(prefix + "record " + std::to_string(r) + " is missing.");
  }
  if (!unheld.empty()) {
    // Another row may hold the key for it (the tag's comparison decides what is equal).
    const IndexFile::SharedReads again(file);
    tree.goFirst();
    while (tree.stepForward() && !unheld.empty()) {
      const std::uint8_t* key = tree.positionKey();
      std::erase_if(unheld, [&](const Unheld& u) {
        if (tree.compareKeys(u.key.data(), key) != 0) return false;
        rowProblems[u.told].clear();
        return true;
      });
    }
  }
  std::sort(differing.begin(), differing.end());
  for (const auto& [place, r] : differing) {
    problems.push_back(prefix + "the key of record " + std::to_string(r) +
                       " differs from its row.");
  }
  for (std::string& p : rowProblems) {
    if (!p.empty()) problems.push_back(std::move(p));
  }
}

std::string Shown(std::span<const std::uint8_t> bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string_view Trimmed(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsNumberText(std::string_view t) {
  // Other programs mark a value too wide for its field with asterisks: no value.
  if (t.find_first_not_of('*') == std::string_view::npos) return true;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') ++i;
  bool digits = false;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digits = true;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

bool IsDateText(std::string_view t) {
  if (t == "00000000") return true;  // how other programs write no date
  if (t.size() != 8 || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int year = std::stoi(std::string(t.substr(0, 4)));
  const int month = std::stoi(std::string(t.substr(4, 2)));
  const int day = std::stoi(std::string(t.substr(6, 2)));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

const std::uint8_t* TableRowRuns::row(std::int32_t recNo) {
  const std::int32_t size = table_.recordSize();
  if (recNo < 1 || size <= 0) return nullptr;
  if (recNo < first_ || recNo >= first_ + held_) {
    const std::int32_t wanted = std::max<std::int32_t>(1, std::min(runRows_, 0x7FFFFFFF / size));
    buffer_.resize(static_cast<std::size_t>(wanted) * static_cast<std::size_t>(size));
    const std::int32_t got = table_.readAt(buffer_.data(), wanted * size, table_.pageOffset(recNo));
    first_ = recNo;
    held_ = std::max(got, 0) / size;
    if (held_ == 0) return nullptr;
  }
  return buffer_.data() + static_cast<std::size_t>(recNo - first_) * static_cast<std::size_t>(size);
}

TableRowCache::TableRowCache(DbfFile& table, std::size_t maxBytes, std::int32_t runBytes)
    : table_(table), size_(table.recordSize()) {
  if (size_ <= 0) return;
  const std::int32_t count = table_.countRecords();
  if (count <= 0 || static_cast<std::size_t>(count) > maxBytes / static_cast<std::size_t>(size_))
    return;
  count_ = count;
  runRows_ = std::max<std::int32_t>(1, runBytes / size_);
  // Its pages are all made at once: one fault per page as the runs come in would cost as much
  // as the reads the runs save.
  const std::size_t length = static_cast<std::size_t>(count_) * static_cast<std::size_t>(size_);
  void* bytes = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (bytes == MAP_FAILED) {
    count_ = 0;
    return;
  }
  bytes_ = static_cast<std::uint8_t*>(bytes);
  length_ = length;
  held_.assign(static_cast<std::size_t>((count_ - 1) / runRows_ + 1), -1);
}

TableRowCache::~TableRowCache() {
  if (bytes_ != nullptr) ::munmap(bytes_, length_);
}

const std::uint8_t* TableRowCache::row(std::int32_t recNo) {
  if (recNo < 1 || recNo > count_) return nullptr;
  const auto run = static_cast<std::size_t>((recNo - 1) / runRows_);
  const std::int32_t first = static_cast<std::int32_t>(run) * runRows_ + 1;
  std::uint8_t* at = bytes_ + static_cast<std::size_t>(first - 1) * static_cast<std::size_t>(size_);
  if (held_[run] < 0) {
    const std::int32_t rows = std::min(runRows_, count_ - first + 1);
    const std::int32_t got = table_.readAt(at, rows * size_, table_.pageOffset(first));
    held_[run] = std::max(got, 0) / size_;
  }
  if (recNo - first >= held_[run]) return nullptr;
  return at + static_cast<std::size_t>(recNo - first) * static_cast<std::size_t>(size_);
}

std::vector<std::string> CheckTableRows(DbfFile& table) {
  std::vector<std::string> problems;
  const std::int32_t count = table.countRecords();
  const DbfFieldDefs& fields = table.fieldDefs();
  TableRowRuns runs(table);
  const std::size_t rowSize = static_cast<std::size_t>(std::max(table.recordSize(), 0));
  for (std::int32_t r = 1; r <= count; ++r) {
    const std::uint8_t* at = runs.row(r);
    if (at == nullptr) break;
    const std::span<const std::uint8_t> row(at, rowSize);
    auto record = [r] { return "Record " + std::to_string(r); };
    if (!DbfFile::rowFlagSound(row[0])) {
      problems.push_back(record() + " was never written whole (its first byte is " +
                         Shown(std::span<const std::uint8_t>(row.data(), 1)) +
                         "); reindex makes it a deleted blank row.");
      continue;
    }
    for (int i = 0; i < fields.count(); ++i) {
      const DbfFieldDef& field = fields.item(i);
      const std::size_t offset = static_cast<std::size_t>(field.offset());
      const std::size_t size = static_cast<std::size_t>(field.size());
      if (offset + size > row.size()) continue;
      const char type = field.nativeFieldType();
      // Only numbers, dates and logical values can hold bytes of no value.
      if (type != 'N' && type != 'F' && type != 'D' && type != 'L') continue;
      const std::span<const std::uint8_t> bytes(row.data() + offset, size);
      const std::string_view text = Trimmed(bytes);
      if (text.empty()) continue;
      const char* kind = nullptr;
      if ((type == 'N' || type == 'F') && !IsNumberText(text)) kind = "a number";
      if (type == 'D' && !IsDateText(text)) kind = "a date";
      if (type == 'L' && (text.size() != 1 ||
                          std::string_view("TtFfYyNn?").find(text[0]) == std::string_view::npos)) {
        kind = "a logical value";
      }
      if (kind == nullptr) continue;
      problems.push_back(record() + ": field " + field.fieldName() + " holds \"" + Shown(bytes) +
                         "\", which is not " + kind + ".");
    }
  }
  return problems;
}

int MendUnwrittenRows(DbfFile& table) {
  table.requireExclusive();
  const std::int32_t count = table.countRecords();
  const std::size_t size = static_cast<std::size_t>(table.recordSize());
  std::vector<std::uint8_t> blank(size);
  table.blankRecord(blank);
  blank[0] = '*';
  // The rows are read in runs of about a megabyte, not one by one.
  const std::int32_t perRead =
      static_cast<std::int32_t>(std::max<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(size, 1), 1));
  std::vector<std::uint8_t> rows;
  int mended = 0;
  for (std::int32_t first = 1; first <= count; first += perRead) {
    const std::int32_t n = std::min(perRead, count - first + 1);
    rows.resize(static_cast<std::size_t>(n) * size);
    const std::int32_t got = table.readAt(rows.data(), static_cast<std::int32_t>(rows.size()),
                                          table.pageOffset(first));
    const std::int32_t whole = std::max(got, 0) / static_cast<std::int32_t>(std::max<std::size_t>(size, 1));
    for (std::int32_t i = 0; i < whole; ++i) {
      if (DbfFile::rowFlagSound(rows[static_cast<std::size_t>(i) * size])) continue;
      table.writePage(first + i, blank.data());
      ++mended;
    }
    if (whole < n) break;
  }
  if (table.writeError()) {
    table.clearWriteError();
    throw DbfWriteError(std::string(kWriteErrorDiskFull));
  }
  return mended;
}

std::vector<std::string> CheckTableIndexes(DbfFile& table) {
  std::vector<std::string> problems;
  const std::int32_t count = table.countRecords();
  std::uint8_t head[32] = {};
  // The header as it is on disk: the open corrects the copy in memory.
  if (table.readAt(head, 32, 0) == 32 && GetLe32(head + 4) != static_cast<std::uint32_t>(count)) {
    problems.push_back("The header counts " + std::to_string(GetLe32(head + 4)) +
                       " records; the file holds " + std::to_string(count) + ".");
  }
  TableIndexFile* index = TableIndexFile::from(table.productionIndex());
  if (index == nullptr) {
    if (const std::optional<DriverMismatch> mismatch = ProductionIndexDriverMismatch(table)) {
      problems.push_back(DriverMismatchProblem(*mismatch));
    } else if (head[28] != 0) {
      problems.push_back("The production index is not open.");
    }
    return problems;
  }
  IndexFile& file = index->file();
  TagSelection selection(file);
  std::vector<std::string> tags;
  file.listTags(tags);
  std::set<std::int32_t> held;  // the blocks of the trees walked so far
  for (const std::string& tag : tags) {
    try {
      CheckTag(file, tag, index->rows(), count,
               static_cast<std::size_t>(std::max(table.recordSize(), 1)), problems);
    } catch (const DbfError& e) {
      problems.push_back("Tag " + tag + ": " + e.what());
    }
    // The blocks themselves, also where the walk above stopped at damage.
    try {
      if (file.selectTag(tag)) {
        for (const std::string& p : CheckTagTree(*file.selected(), held))
          problems.push_back("Tag " + tag + ": " + p);
      }
    } catch (const DbfError&) {
      // The tag's damage is reported above.
    }
  }
  return problems;
}

namespace {

std::string DriverByte(int id) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(id >> 4) & 0xF] + kDigits[id & 0xF];
}

}  // namespace

std::optional<DriverMismatch> ProductionIndexDriverMismatch(const DbfFile& table) {
  if (!table.active() || table.productionIndex() != nullptr || table.header()[28] == 0) {
    return std::nullopt;
  }
  const std::optional<std::string>& path = table.productionIndexPath();
  if (!path) return std::nullopt;
  // The file's header as it is on disk: the open that refused it kept nothing of it.
  std::uint8_t head[32] = {};
  try {
    const std::unique_ptr<File> in = table.env().openFile(*path, FileOpenMode::fmRead, false);
    if (in->readAt(head, sizeof head, 0) != static_cast<std::int64_t>(sizeof head))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const int stored = head[31];
  const int own = table.languageId();
  if (own == 0 || stored == 0 || stored == own) return std::nullopt;
  return DriverMismatch{*path, own, stored};
}

std::string DriverMismatchProblem(const DriverMismatch& mismatch) {
  return "The production index \"" + mismatch.path + "\" is not open: its language driver " +
         DriverByte(mismatch.indexDriver) + " differs from the table's " +
         DriverByte(mismatch.tableDriver) +
         ". Close the table everywhere and run reindex to rebuild it from the table.";
}

std::string DriverMismatchWarning(const DriverMismatch& mismatch) {
  return "L'index \"" + mismatch.path + "\" n'a pas été ouvert : son pilote de langue (" +
         DriverByte(mismatch.indexDriver) + ") n'est pas celui de la table (" +
         DriverByte(mismatch.tableDriver) +
         "). Les examens sont affichés dans l'ordre du fichier et non par nom. Pour le "
         "réparer, fermez le programme sur tous les postes puis reconstruisez l'index avec "
         "la commande : brelvane-table reindex \"" +
         mismatch.path.substr(0, mismatch.path.find_last_of('/') + 1) + "\"";
}

void ReindexTable(DbfFile& table) {
  TableIndexFile* index = TableIndexFile::from(table.productionIndex());
  if (index == nullptr) throw DbfError("The table has no production index.");
  table.enterExclusive();
  struct Leave {
    DbfFile& table;
    ~Leave() {
      try {
        table.leaveExclusive();
      } catch (...) {
        // The table stays in the mode it reached.
      }
    }
  } leave{table};
  if (table.needsLocks()) throw DbfError("Exclusive access is required for this operation.");
  IndexFile& file = index->file();
  file.buildTag("", index->rows());
  if (file.writeError()) {
    file.clearWriteError();
    throw DbfWriteError(std::string(kWriteErrorIndexes));
  }
}

}  // namespace brelvane
