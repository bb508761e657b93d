// Checking a table against its production index, and rebuilding the index from the rows:
// what the table tool's check and reindex commands run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"

namespace brelvane {

// Checks, without changing anything, the record count of the header against the file and
// every tag of the production index against the rows: each row's entry present once (a
// unique tag holds one row per key, a distinct tag no deleted row), each key equal to the
// key built from its row, the entries in the tag's order. The problems found, one text each,
// in the order found; empty when table and index agree.
std::vector<std::string> CheckTableIndexes(DbfFile& table);

// The rows of a table as a walk in file order reads them: many rows a read, so that a walk
// through a million rows costs a few thousand reads, and a bounded buffer.
class TableRowRuns {
 public:
  explicit TableRowRuns(DbfFile& table, std::int32_t runRows = 256)
      : table_(table), runRows_(runRows) {}
  // Record `recNo` (1-based), deletion mark first; null when the file does not hold it whole.
  // Best asked for in increasing order: each miss reads the run that starts at it.
  const std::uint8_t* row(std::int32_t recNo);

 private:
  DbfFile& table_;
  std::int32_t runRows_;
  std::int32_t first_ = 0;
  std::int32_t held_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The rows of a table as a walk in the order of an index asks for them, here and there in
// the file: the run of rows around a row is read the first time one of them is asked for and
// kept for the rest of the walk, so that a walk through every row costs a read per run rather
// than one per row. Only when the rows the table counts at the start fit in `maxBytes`; rows
// appended after that, and every row of a larger table, are not held (null), and the caller
// reads them itself. What is held is the row as it was when its run was read: the caller
// must check that it is still the row it wants.
class TableRowCache {
 public:
  static constexpr std::size_t kMostBytes = std::size_t{16} << 20;
  static constexpr std::int32_t kRunBytes = 128 << 10;
  explicit TableRowCache(DbfFile& table, std::size_t maxBytes = kMostBytes,
                         std::int32_t runBytes = kRunBytes);
  ~TableRowCache();
  TableRowCache(const TableRowCache&) = delete;
  TableRowCache& operator=(const TableRowCache&) = delete;
  // Record `recNo` (1-based), deletion mark first, as its run held it; null when not held.
  const std::uint8_t* row(std::int32_t recNo);

 private:
  DbfFile& table_;
  std::int32_t size_ = 0;
  std::int32_t count_ = 0;  // the rows that may be held: 0 when the table does not fit
  std::int32_t runRows_ = 1;
  std::uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  // Per run: how many of its rows its read brought (-1: not read yet).
  std::vector<std::int32_t> held_;
};

// Checks every row, without changing anything: a first byte other than " " or "*" (a row a
// writer never wrote whole), and each numeric, date and logical field whose bytes decode to no
// value of its type (the engine reads those as 0 or as the zero date). One text per problem.
std::vector<std::string> CheckTableRows(DbfFile& table);

// Makes every row whose first byte is neither " " nor "*" a deleted blank row, so that no
// reader takes it for an exam or for the end of the table. The table must be held without
// locks (exclusively). The result is the number of rows mended.
int MendUnwrittenRows(DbfFile& table);

// A production index that the table's header names but that was left closed at the table's
// open because the language driver byte in its header (byte 31) is not the table's: another
// program rewrote one of them, and the tags can no longer be trusted to be in the table's
// order. The table then opens in physical order until the index is rebuilt.
struct DriverMismatch {
  std::string path;
  int tableDriver = 0;
  int indexDriver = 0;
};
std::optional<DriverMismatch> ProductionIndexDriverMismatch(const DbfFile& table);
// What check reports for it, and what the desktop program tells its user (in French).
std::string DriverMismatchProblem(const DriverMismatch& mismatch);
std::string DriverMismatchWarning(const DriverMismatch& mismatch);

// Rebuilds every tag of the production index from the rows, under exclusive access. Raises
// DbfError "Exclusive access is required for this operation." when another process holds
// the table, "The table has no production index." without one, and the index's errors (a
// key violation of a distinct tag, DbfWriteError on a failed write).
void ReindexTable(DbfFile& table);

}  // namespace brelvane
