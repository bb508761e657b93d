#include "dbf/index/index_check.h"

#include <cstring>
#include <map>
#include <set>

#include "dbf/common.h"
#include "dbf/index/table_index_file.h"
#include "dbf/messages.h"

namespace brelvane {

namespace {

struct Entry {
  std::vector<std::uint8_t> key;
  std::int32_t recno;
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
  if (file.needsLocks()) file.refreshCurrentTag();
  const int length = file.keyLength();
  std::vector<Entry> entries;
  file.goFirst();
  while (file.stepForward()) {
    const std::uint8_t* key = file.positionKey();
    entries.push_back({std::vector<std::uint8_t>(key, key + length), file.currentRecord()});
  }

  const Uniqueness uniqueness = file.uniqueness();
  std::map<std::int32_t, int> held;  // record -> entries
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0 && file.compareKeys(entries[i - 1].key.data(), e.key.data()) > 0) {
      problems.push_back(prefix + "entry " + std::to_string(i + 1) + " (record " +
                         std::to_string(e.recno) + ") is out of order.");
    }
    if (i > 0 && uniqueness != Uniqueness::umNone &&
        file.compareKeys(entries[i - 1].key.data(), e.key.data()) == 0) {
      problems.push_back(prefix + "records " + std::to_string(entries[i - 1].recno) + " and " +
                         std::to_string(e.recno) + " hold the same key.");
    }
    if (e.recno < 1 || e.recno > count) {
      problems.push_back(prefix + "entry " + std::to_string(i + 1) + " names record " +
                         std::to_string(e.recno) + ", which the table does not hold.");
      continue;
    }
    ++held[e.recno];
  }

  std::vector<std::uint8_t> built(IndexFile::kMaxKeyLength + 1, 0);
  // For a unique tag: the keys some entry holds.
  auto keyHeld = [&](const std::uint8_t* key) {
    for (const Entry& e : entries) {
      if (file.compareKeys(key, e.key.data()) == 0) return true;
    }
    return false;
  };
  for (const Entry& e : entries) {
    if (e.recno < 1 || e.recno > count) continue;
    const std::vector<std::uint8_t> row = rows.readRow(e.recno);
    std::fill(built.begin(), built.end(), 0);
    file.buildKey(row.data(), built.data());
    if (std::memcmp(built.data(), e.key.data(), static_cast<std::size_t>(length)) != 0) {
      problems.push_back(prefix + "the key of record " + std::to_string(e.recno) +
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
      file.buildKey(row.data(), built.data());
      if (keyHeld(built.data())) continue;  // another row holds the key for it
    }
    problems.push_back(prefix + "record " + std::to_string(r) + " is missing.");
  }
}

}  // namespace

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
    if (head[28] != 0) problems.push_back("The production index is not open.");
    return problems;
  }
  IndexFile& file = index->file();
  TagSelection selection(file);
  std::vector<std::string> tags;
  file.listTags(tags);
  for (const std::string& tag : tags) {
    try {
      CheckTag(file, tag, index->rows(), count, problems);
    } catch (const DbfError& e) {
      problems.push_back("Tag " + tag + ": " + e.what());
    }
  }
  return problems;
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
