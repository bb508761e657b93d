#include "dbf/index/index_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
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

struct Entry {
  std::vector<std::uint8_t> key;
  std::int32_t recNo;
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
              std::vector<std::string>& problems) {
  const std::string prefix = "Tag " + tag + ": ";
  if (!file.selectTag(tag)) {
    problems.push_back(prefix + "cannot be selected.");
    return;
  }
  // Another process may have changed the tree since this one last read it (a new root
  // leaves the one held here a mere branch): the walk starts from the tree as it is now.
  TagTree& tree = *file.selected();
  if (file.needsLocks()) tree.refresh();
  const int length = tree.header().keyLength();
  std::vector<Entry> entries;
  tree.goFirst();
  while (tree.stepForward()) {
    const std::uint8_t* key = tree.positionKey();
    entries.push_back({std::vector<std::uint8_t>(key, key + length), tree.currentRecord()});
  }

  const Uniqueness uniqueness = tree.header().uniqueness();
  std::map<std::int32_t, int> held;  // record -> entries
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0 && tree.compareKeys(entries[i - 1].key.data(), e.key.data()) > 0) {
      problems.push_back(prefix + "entry " + std::to_string(i + 1) + " (record " +
                         std::to_string(e.recNo) + ") is out of order.");
    }
    if (i > 0 && uniqueness != Uniqueness::umNone &&
        tree.compareKeys(entries[i - 1].key.data(), e.key.data()) == 0) {
      problems.push_back(prefix + "records " + std::to_string(entries[i - 1].recNo) + " and " +
                         std::to_string(e.recNo) + " hold the same key.");
    }
    if (e.recNo < 1 || e.recNo > count) {
      problems.push_back(prefix + "entry " + std::to_string(i + 1) + " names record " +
                         std::to_string(e.recNo) + ", which the table does not hold.");
      continue;
    }
    ++held[e.recNo];
  }

  std::vector<std::uint8_t> built(TagHeader::kMaxKeyLength + 1, 0);
  // For a unique tag: the keys some entry holds.
  auto keyHeld = [&](const std::uint8_t* key) {
    for (const Entry& e : entries) {
      if (tree.compareKeys(key, e.key.data()) == 0) return true;
    }
    return false;
  };
  for (const Entry& e : entries) {
    if (e.recNo < 1 || e.recNo > count) continue;
    const std::vector<std::uint8_t> row = rows.readRow(e.recNo);
    std::fill(built.begin(), built.end(), 0);
    tree.buildKey(row.data(), built.data());
    if (std::memcmp(built.data(), e.key.data(), static_cast<std::size_t>(length)) != 0) {
      problems.push_back(prefix + "the key of record " + std::to_string(e.recNo) +
                         " differs from its row.");
    }
  }
  for (std::int32_t r = 1; r <= count; ++r) {
    const auto it = held.find(r);
    const int n = it == held.end() ? 0 : it->second;
    if (n > 1) {
      problems.push_back(prefix + "record " + std::to_string(r) + " has " + std::to_string(n) +
                         " entries.");
    }
    const std::vector<std::uint8_t> row = rows.readRow(r);
    const bool deleted = row[0] == '*';
    if (uniqueness == Uniqueness::umDistinct && deleted) {
      if (n > 0) {
        problems.push_back(prefix + "record " + std::to_string(r) +
                           " is deleted and still holds its key.");
      }
      continue;
    }
    if (n > 0) continue;
    if (uniqueness == Uniqueness::umUnique) {
      std::fill(built.begin(), built.end(), 0);
      tree.buildKey(row.data(), built.data());
      if (keyHeld(built.data())) continue;  // another row holds the key for it
    }
    problems.push_back(prefix + "record " + std::to_string(r) + " is missing.");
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

std::vector<std::string> CheckTableRows(DbfFile& table) {
  std::vector<std::string> problems;
  const std::int32_t count = table.countRecords();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  const DbfFieldDefs& fields = table.fieldDefs();
  for (std::int32_t r = 1; r <= count; ++r) {
    if (table.readPage(r, row.data()) < table.recordSize()) break;
    const std::string record = "Record " + std::to_string(r);
    if (!DbfFile::rowFlagSound(row[0])) {
      problems.push_back(record + " was never written whole (its first byte is " +
                         Shown(std::span<const std::uint8_t>(row.data(), 1)) +
                         "); reindex makes it a deleted blank row.");
      continue;
    }
    for (int i = 0; i < fields.count(); ++i) {
      const DbfFieldDef& field = fields.item(i);
      const std::size_t offset = static_cast<std::size_t>(field.offset());
      const std::size_t size = static_cast<std::size_t>(field.size());
      if (offset + size > row.size()) continue;
      const std::span<const std::uint8_t> bytes(row.data() + offset, size);
      const std::string_view text = Trimmed(bytes);
      if (text.empty()) continue;
      const char type = field.nativeFieldType();
      const char* kind = nullptr;
      if ((type == 'N' || type == 'F') && !IsNumberText(text)) kind = "a number";
      if (type == 'D' && !IsDateText(text)) kind = "a date";
      if (type == 'L' && (text.size() != 1 ||
                          std::string_view("TtFfYyNn?").find(text[0]) == std::string_view::npos)) {
        kind = "a logical value";
      }
      if (kind == nullptr) continue;
      problems.push_back(record + ": field " + field.fieldName() + " holds \"" + Shown(bytes) +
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
      CheckTag(file, tag, index->rows(), count, problems);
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
