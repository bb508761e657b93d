// What the benchmarks share to make their exam tables: a new temporary folder, an empty exam
// table written by the engine with no index, the bytes of a row from its values, and a table
// of many rows written straight into the file with its index built by one open of Dbf1; and a
// child process to run one measure in, so that each starts from a fresh process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "dbf/codec/date_time.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"

namespace brelvane::bench {

// The exam folder a command line names, absolute (a relative one counts from the current
// folder, as for the tools) and ending with "/".
inline std::string ExamFolderArgument(const char* argument) {
  std::string folder = std::filesystem::absolute(argument).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The names of a file of names to search (UTF-8, one a line, blank lines left out) into
// `names`; false, with the system's reason on standard error, when it cannot be read.
inline bool ReadSearchNames(const char* path, std::vector<FieldValue>& names) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::perror(path);
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.emplace_back(line);
  }
  return true;
}

// A new folder "/tmp/`prefix`-XXXXXX", without the final "/"; the program ends when none can
// be made.
inline std::string NewFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// A new, empty exam table at `path`, as a new exam table is laid out but with no index.
inline void CreateBareExamTable(const std::string& path) {
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  for (const ExamFileField& f : kExamFileFields) defs.add(f.name, f.dbaseType, f.width, f.decimals);
  IndexedDbfFile table;
  table.assignFileName(path);
  table.setMode(pmExclusiveCreate);
  table.setDbfVersion(DbfVersion::xBaseIV);
  table.setLanguageId(kExamLanguageId);
  table.openTable();
  table.writeNewTable(defs, 512);
  table.closeTable();
}

struct ExamRowValues {
  std::string nom;
  std::string prenom;
  int birthYear, birthMonth, birthDay;
  int examYear, examMonth, examDay;
  std::int64_t frequence;
  std::int64_t maximal;
  std::string sexe;
};

// `row` (the table's record size) made blank, then given `v`.
inline void FillExamRow(DbfFile& table, std::vector<std::uint8_t>& row, const ExamRowValues& v) {
  table.blankRecord(row);
  const DbfFieldDefs& f = table.fieldDefs();
  table.setFieldText(*f.find("NOM"), row, v.nom);
  table.setFieldText(*f.find("PRENOM"), row, v.prenom);
  table.setFieldValue(*f.find("NAISSANCE"), DbfFieldType::ftDate, false, row,
                      *DbfDateTime::fromParts(v.birthYear, v.birthMonth, v.birthDay));
  table.setFieldValue(*f.find("EXAMEN"), DbfFieldType::ftDate, false, row,
                      *DbfDateTime::fromParts(v.examYear, v.examMonth, v.examDay));
  table.setFieldValue(*f.find("FREQUENCE"), DbfFieldType::ftSmallint, false, row, v.frequence);
  table.setFieldValue(*f.find("MAXIMAL"), DbfFieldType::ftSmallint, false, row, v.maximal);
  table.setFieldText(*f.find("SEXE"), row, v.sexe);
}

inline std::vector<std::uint8_t> ExamRow(DbfFile& table, const ExamRowValues& v) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  FillExamRow(table, row, v);
  return row;
}

// The exam table of `folder` (ending in "/") with `rows` rows, the values of each from `next`
// in turn, written without any index; then the index built once by an open of Dbf1, held
// exclusively when `exclusive`.
inline void MakeExamTable(const std::string& folder, long rows,
                          const std::function<ExamRowValues()>& next, bool exclusive = false) {
  const std::string path = folder + std::string(kExamTableName);
  CreateBareExamTable(path);
  {
    IndexedDbfFile table;
    table.assignFileName(path);
    table.setMode(pmExclusiveOpen);
    table.openTable();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
    for (long i = 0; i < rows; ++i) {
      FillExamRow(table, row, next());
      table.appendRecord(row);
    }
    table.closeTable();
  }
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  if (exclusive) dbf1.setExclusive(true);
  dbf1.open();
  dbf1.close();
}

// Runs `body` in a child process of its own; false when it failed.
inline bool InChild(const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brelvane::bench
