// What the tests of indexes plugged into tables share: a temporary folder, a table with the
// exam schema, rows by name, key bytes, the walk of a tag and child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dbf_file.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/failing_file.h"
#include "support/spawn.h"
#include "support/tables.h"
#include "support/temp_dir.h"

namespace brelvane::tabletest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// The eight stored fields of an exam, in the order a new exam table lays them out.
inline DbfFieldDefs ExamFields() {
  DbfFieldDefs defs;
  defs.add("NOM", 'C', 100);
  defs.add("PRENOM", 'C', 150);
  defs.add("NAISSANCE", 'D', 8);
  defs.add("EXAMEN", 'D', 8);
  defs.add("FREQUENCE", 'N', 4);
  defs.add("MAXIMAL", 'N', 4);
  defs.add("REMARQUE", 'C', 245);
  defs.add("SEXE", 'C', 50);
  return defs;
}

// A dBase IV table with driver 0x0E (code page 850, French order), empty.
inline void CreateExamTable(const std::string& path) {
  testing::CreateTable(path, DbfVersion::xBaseIV, ExamFields(), 0x0E);
}

inline void Open(DbfFile& table, const std::string& path, PagedFileMode mode) {
  table.assignFileName(path);
  table.setMode(mode);
  table.openTable();
}

inline TagOptions ExpressionOption() {
  TagOptions options;
  options.expression = true;
  return options;
}

// Both tags of the exam table.
inline void AttachExamTags(DbfFile& table) {
  table.attachIndex("NOMINDEX", "NOM", false, ExpressionOption());
  table.attachIndex("NOM_IND", "NOM", false, ExpressionOption());
}

// A row whose NOM holds `name` (in the table's code page; ASCII here) and PRENOM `first`.
inline Bytes Row(DbfFile& table, const std::string& name, const std::string& first = "") {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  std::copy(name.begin(), name.end(), row.begin() + 1);
  std::copy(first.begin(), first.end(), row.begin() + 101);
  return row;
}

inline std::string NameOf(const Bytes& row) {
  std::string name(row.begin() + 1, row.begin() + 101);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// A character key of the exam tags: the text padded with blanks to 100 bytes.
inline Bytes Key(const std::string& text) {
  Bytes key(100, ' ');
  std::copy(text.begin(), text.end(), key.begin());
  return key;
}

inline void Append(DbfFile& table, const std::string& name, const std::string& first = "") {
  Bytes row = Row(table, name, first);
  table.appendRecord(row);
}

inline void Rename(DbfFile& table, std::int32_t recNo, const std::string& name) {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(recNo, row);
  std::fill(row.begin() + 1, row.begin() + 101, ' ');
  std::copy(name.begin(), name.end(), row.begin() + 1);
  table.writeEditedRecord(recNo, row);
}

inline void Delete(DbfFile& table, std::int32_t recNo) {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.lockRecordForEdit(recNo, row);
  row[0] = '*';
  table.recordMarkedDeleted(recNo, row);
  table.writeEditedRecord(recNo, row);
}

// The table opens its index files through `opener` and its own file as before: how a test
// makes the index alone fail.
inline void OpenIndexFilesThrough(DbfFile& table, FileOpener opener) {
  table.setIndexFileOpener(
      [opener = std::move(opener)](DbfFile& t, IndexFileOpening& o) -> std::unique_ptr<TableIndex> {
        auto index = std::make_unique<TableIndexFile>(t);
        IndexFile& file = index->file();
        file.setEnv(EnvWithOpener(opener));
        file.assignFileName(o.path);
        file.setMode(o.mode);
        file.setAutoCreate(o.autoCreate);
        file.open();
        return index;
      });
}

inline IndexFile& ProductionFile(DbfFile& table) {
  TableIndexFile* index = TableIndexFile::from(table.productionIndex());
  if (index == nullptr) throw std::runtime_error("no production index");
  return index->file();
}

// The record numbers of a tag in its order, walked forward through a cursor.
inline std::vector<std::int32_t> Walk(DbfFile& table, const std::string& tag) {
  IndexCursor cursor(ProductionFile(table));
  cursor.selectTag(tag);
  cursor.moveBeforeFirst();
  std::vector<std::int32_t> order;
  while (cursor.moveNext()) order.push_back(cursor.recordNumber());
  return order;
}

using testing::Spawn;
using testing::Wait;

}  // namespace brelvane::tabletest
