// brelvane-table: makes, lists and fills the exam table outside the program.
//
//   brelvane-table create [DIR]        a new, empty exam table with its production index
//                                      (never over an existing one)
//   brelvane-table dump [DIR]          every row as one line of UTF-8 text, fields by ";", in
//                                      the order of the names (NOM_IND)
//   brelvane-table import FILE [DIR]   appends the rows of a ";"-separated UTF-8 file
//   brelvane-table check [DIR]         verifies the table and its production index without
//                                      changing them; prints every problem found
//   brelvane-table reindex [DIR]       rebuilds every tag of the production index from the rows
//                                      (the table must not be open anywhere else)
//
// DIR is the data folder (BRELVANE_DATA_DIR, else $HOME/Brelvane/). Errors go to standard
// error; the exit status is 0 on success, 1 when the work failed (or some lines of an import
// were refused, or check found a problem), 2 for a wrong command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "dbf/index/index_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/file.h"

namespace {

using namespace brelvane;

int Usage() {
  std::cerr << "usage: brelvane-table create [DIR]\n"
               "       brelvane-table dump [DIR]\n"
               "       brelvane-table import FILE [DIR]\n"
               "       brelvane-table check [DIR]\n"
               "       brelvane-table reindex [DIR]\n";
  return 2;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(';', start);
    parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

int Create(const std::string& folder) {
  const std::string path = CreateExamTableFile(folder);
  std::cout << "Table created: " << path << "\n";
  return 0;
}

int Dump(const std::string& folder) {
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  // Listing changes nothing, not even the header's date.
  dbf1.setReadOnly(true);
  dbf1.open();
  // The stored fields first, then what is computed from them, as a reader expects them.
  static constexpr const char* kColumns[] = {
      "NOM", "PRENOM", "NAISSANCE",  "EXAMEN", "FREQUENCE",  "MAXIMAL", "REMARQUE", "SEXE",
      "RR",  "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE",   "TABO"};
  std::vector<Field*> fields;
  std::string out;
  for (const char* name : kColumns) {
    if (!fields.empty()) out += ';';
    out += name;
    fields.push_back(&dbf1.fieldByName(name));
  }
  out += '\n';
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ';';
      out += fields[i]->asString();
    }
    out += '\n';
  }
  dbf1.close();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int Import(const std::string& file, const std::string& folder) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "brelvane-table: cannot read \"" << file << "\"\n";
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  if (lines.empty()) {
    std::cerr << "brelvane-table: " << file << ": the first line must name the columns\n";
    return 1;
  }
  if (lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);

  const std::vector<std::string> columns = Split(lines[0]);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool known = false;
    for (const ExamFileField& f : kExamFileFields) known = known || columns[i] == f.name;
    if (!known) {
      std::cerr << "brelvane-table: " << file << ": line 1: unknown column \"" << columns[i]
                << "\"\n";
      return 1;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[j] == columns[i]) {
        std::cerr << "brelvane-table: " << file << ": line 1: column \"" << columns[i]
                  << "\" given twice\n";
        return 1;
      }
    }
  }

  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  dbf1.open();
  int refused = 0, stored = 0;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::vector<std::string> values = Split(line);
    const std::size_t lineNumber = n + 1;
    if (values.size() != columns.size()) {
      std::cerr << "brelvane-table: " << file << ": line " << lineNumber << ": " << values.size()
                << " values for " << columns.size() << " columns\n";
      ++refused;
      continue;
    }
    try {
      dbf1.append();
      for (std::size_t i = 0; i < columns.size(); ++i)
        dbf1.fieldByName(columns[i]).setAsString(values[i]);
      dbf1.post();
      ++stored;
    } catch (const std::exception& e) {
      // Nothing of the line reaches the file before the post, and a failed post undoes itself.
      dbf1.cancel();
      std::cerr << "brelvane-table: " << file << ": line " << lineNumber << ": " << e.what()
                << "\n";
      ++refused;
    }
  }
  dbf1.close();
  std::cerr << "brelvane-table: " << stored << " rows imported, " << refused << " refused\n";
  return refused == 0 ? 0 : 1;
}

std::string TablePath(const std::string& folder) {
  const std::string path = folder + std::string(kExamTableName);
  return FindFileIgnoringCase(path).value_or(path);
}

// A key as a reader can follow it: the stored bytes without their trailing blanks, bytes
// outside printable ASCII as \xNN.
std::string ShowKey(const std::uint8_t* key, int length) {
  int end = length;
  while (end > 0 && key[end - 1] == ' ') --end;
  std::string out;
  for (int i = 0; i < end; ++i) {
    const unsigned char c = key[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Walks one tag from its first entry to its last and compares it with the rows: one entry per
// row (a distinct tag leaves deleted rows out, a unique tag holds each key once), each entry's
// key the key of its row, the entries in the tag's order.
void CheckTag(DbfFile& table, IndexFile& index, const std::string& tag,
              std::vector<std::string>& problems) {
  auto problem = [&](const std::string& text) { problems.push_back("tag " + tag + ": " + text); };
  if (!index.selectTag(tag)) {
    problem("cannot be selected");
    return;
  }
  const int length = index.keyLength();
  const std::int32_t rows = table.countRecords();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  std::vector<std::uint8_t> key(static_cast<std::size_t>(std::max(length, 1)));
  auto rowKey = [&](std::int32_t recno) {
    table.readPage(recno, row.data());
    index.buildKey(row.data(), key.data());
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(length));
  };

  std::map<std::int32_t, int> entriesOf;
  std::set<std::string> keysSeen;
  std::string previous;
  bool first = true;
  std::int32_t position = 0;
  index.goFirst();
  while (index.stepForward()) {
    ++position;
    const std::int32_t recno = index.currentRecord();
    const std::uint8_t* at = index.positionKey();
    if (at == nullptr) break;
    const std::string stored(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
    if (!first) {
      const int order =
          index.compareKeys(reinterpret_cast<const std::uint8_t*>(previous.data()), at);
      if (order > 0) {
        problem("entry " + std::to_string(position) + " (row " + std::to_string(recno) + ", key '" +
                ShowKey(at, length) + "') comes before the key of the entry ahead of it");
      }
    }
    first = false;
    previous = stored;
    if (index.uniqueness() != Uniqueness::umNone && !keysSeen.insert(stored).second)
      problem("key '" + ShowKey(at, length) + "' is held more than once");
    if (recno < 1 || recno > rows) {
      problem("entry " + std::to_string(position) + " names row " + std::to_string(recno) +
              ", which the table does not hold");
      continue;
    }
    ++entriesOf[recno];
    const std::string expected = rowKey(recno);
    if (expected != stored) {
      problem("row " + std::to_string(recno) + " is entered under key '" + ShowKey(at, length) +
              "', its key is '" +
              ShowKey(reinterpret_cast<const std::uint8_t*>(expected.data()), length) + "'");
    }
    if (index.uniqueness() == Uniqueness::umDistinct && row[0] == '*')
      problem("row " + std::to_string(recno) + " is deleted but still entered");
  }

  std::set<std::string> uniqueKeys;
  for (std::int32_t recno = 1; recno <= rows; ++recno) {
    const int count = entriesOf.count(recno) ? entriesOf[recno] : 0;
    if (count > 1) {
      problem("row " + std::to_string(recno) + " is entered " + std::to_string(count) + " times");
      continue;
    }
    const std::string expected = rowKey(recno);
    const bool deleted = row[0] == '*';
    switch (index.uniqueness()) {
      case Uniqueness::umNone:
        if (count == 0) problem("row " + std::to_string(recno) + " has no entry");
        break;
      case Uniqueness::umDistinct:
        if (count == 0 && !deleted) problem("row " + std::to_string(recno) + " has no entry");
        break;
      case Uniqueness::umUnique:
        // Each key once, for whichever row first brought it.
        if (uniqueKeys.insert(expected).second && keysSeen.count(expected) == 0)
          problem("row " + std::to_string(recno) + "'s key '" +
                  ShowKey(reinterpret_cast<const std::uint8_t*>(expected.data()), length) +
                  "' has no entry");
        break;
    }
  }
}

int Check(const std::string& folder) {
  const std::string path = TablePath(folder);
  std::vector<std::string> problems;
  DbfFile table;
  table.assignFileName(path);
  // Read-only: the check writes nothing, not even the header's date.
  table.setMode(pmReadOnly);
  table.openTable();
  // The header as it lies on disk: the open takes the count from the file's size.
  std::uint8_t header[12] = {};
  {
    std::ifstream raw(path, std::ios::binary);
    raw.read(reinterpret_cast<char*>(header), sizeof header);
  }
  auto get = [&](int at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | header[at + i];
    return value;
  };
  const std::uint32_t recorded = get(4, 4);
  const std::uintmax_t size = std::filesystem::file_size(path);
  const std::uint32_t headerLength = get(8, 2), recordLength = get(10, 2);
  const std::uintmax_t held =
      recordLength == 0 || size < headerLength ? 0 : (size - headerLength) / recordLength;
  if (recorded != held) {
    problems.push_back("header: " + std::to_string(recorded) + " rows recorded, the file holds " +
                       std::to_string(held));
  }
  TableIndexFile* production = TableIndexFile::from(table.productionIndex());
  if (production == nullptr) {
    problems.push_back("the production index is missing");
  } else {
    std::vector<std::string> tags = production->tagNames();
    for (const ExamIndexDecl& decl : kExamIndexes) {
      if (std::find(tags.begin(), tags.end(), std::string(decl.tagName)) == tags.end())
        problems.push_back("tag " + std::string(decl.tagName) + " is missing");
    }
    for (const std::string& tag : tags) CheckTag(table, production->file(), tag, problems);
  }
  table.closeTable();
  for (const std::string& p : problems) std::cout << path << ": " << p << "\n";
  if (problems.empty()) {
    std::cout << path << ": no problem found\n";
    return 0;
  }
  return 1;
}

int Reindex(const std::string& folder) {
  const std::string path = TablePath(folder);
  DbfFile table;
  table.assignFileName(path);
  table.setMode(pmExclusiveOpen);
  try {
    table.openTable();
  } catch (const FileOpenError& e) {
    if (!e.sharingConflict()) throw;
    std::cerr << "brelvane-table: " << path
              << " is open in another program; close it there, then run reindex again\n";
    return 1;
  }
  // A missing tag or production index is made first, then every tag is built anew.
  TagOptions options;
  options.expression = true;
  for (const ExamIndexDecl& decl : kExamIndexes)
    table.attachIndex(std::string(decl.tagName), std::string(decl.expression), false, options);
  TableIndexFile* production = TableIndexFile::from(table.productionIndex());
  if (production == nullptr) throw std::runtime_error("the production index cannot be opened");
  const std::vector<std::string> tags = production->tagNames();
  for (const std::string& tag : tags) production->buildTag(tag);
  const bool failed = production->writeError() || table.writeError();
  const std::int32_t rows = table.countRecords();
  table.closeTable();
  if (failed)
    throw DbfWriteError("Error while writing occurred; indexes probably corrupted. (Disk full?)");
  std::cout << path << ": " << tags.size() << " tags rebuilt from " << rows << " rows\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  auto folderAt = [&](std::size_t i) {
    return ExamDataFolder(i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt);
  };
  try {
    if (command == "create" && args.size() <= 2) return Create(folderAt(1));
    if (command == "dump" && args.size() <= 2) return Dump(folderAt(1));
    if (command == "check" && args.size() <= 2) return Check(folderAt(1));
    if (command == "reindex" && args.size() <= 2) return Reindex(folderAt(1));
    if (command == "import" && args.size() >= 2 && args.size() <= 3)
      return Import(args[1], folderAt(2));
  } catch (const std::exception& e) {
    std::cerr << "brelvane-table: " << e.what() << "\n";
    return 1;
  }
  return Usage();
}
