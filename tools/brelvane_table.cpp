// brelvane-table: makes, lists and fills the exam table outside the program.
//
//   brelvane-table create [DIR]        a new, empty exam table with its production index
//                                      (never over an existing one)
//   brelvane-table dump [DIR]          every row as one line of UTF-8 text, fields by ";", in
//                                      the order of the names (NOM_IND)
//   brelvane-table import FILE [DIR]   appends the rows of a ";"-separated UTF-8 file
//   brelvane-table check [DIR]         verifies the table and its production index (both exam
//                                      tags present) without changing them; prints every
//                                      problem found
//   brelvane-table reindex [DIR]       rebuilds every tag of the production index from the rows
//                                      (the table must not be open anywhere else)
//   brelvane-table --help              the summary above, on standard output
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
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/file.h"

namespace {

using namespace brelvane;

constexpr const char* kUsage =
    "usage: brelvane-table create [DIR]\n"
    "       brelvane-table dump [DIR]\n"
    "       brelvane-table import FILE [DIR]\n"
    "       brelvane-table check [DIR]\n"
    "       brelvane-table reindex [DIR]\n"
    "       brelvane-table --help\n";

int Usage() {
  std::cerr << kUsage;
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

int Check(const std::string& folder) {
  const std::string path = TablePath(folder);
  DbfFile table;
  table.assignFileName(path);
  // Read-only: the check writes nothing, not even the header's date.
  table.setMode(pmReadOnly);
  table.openTable();
  std::vector<std::string> problems = CheckTableIndexes(table);
  // The exam table's own tags, which the program rebuilds at every open when missing.
  if (TableIndexFile* production = TableIndexFile::from(table.productionIndex())) {
    const std::vector<std::string> tags = production->tagNames();
    for (const ExamIndexDecl& decl : kExamIndexes) {
      if (std::find(tags.begin(), tags.end(), std::string(decl.tagName)) == tags.end())
        problems.push_back("Tag " + std::string(decl.tagName) + " is missing.");
    }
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
  const std::size_t tags = production != nullptr ? production->tagNames().size() : 0;
  ReindexTable(table);
  const std::int32_t rows = table.countRecords();
  table.closeTable();
  std::cout << path << ": " << tags << " tags rebuilt from " << rows << " rows\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  // Asked for, the summary is the answer: standard output and success.
  if (args.size() == 1 && (command == "--help" || command == "-h")) {
    std::cout << kUsage;
    return 0;
  }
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
