// brelvane-table: makes, lists and fills the exam table outside the program.
//
//   brelvane-table create [DIR]        a new, empty exam table with its production index
//                                      (never over an existing one)
//   brelvane-table dump [DIR]          every row as one line of UTF-8 text, fields by ";", in
//                                      the order of the names (NOM_IND); a value holding ";",
//                                      a double quote, a CR or an LF is quoted ("", doubled)
//   brelvane-table import FILE [DIR]   appends the rows of a ";"-separated UTF-8 file, quoted
//                                      values as dump writes them; the computed columns of a
//                                      dump or an export are read and ignored. A large file
//                                      into a table nobody else holds keeps it alone and
//                                      builds the tags once at the end
//   brelvane-table export --format csv|xlsx --output FILE [DIR]
//                                      the exams as data for a spreadsheet: one row per exam
//                                      in name order, every stored and computed field and the
//                                      QT class (tools/table_export.h)
//   brelvane-table check [DIR]         verifies the table, its rows and its production index
//                                      (both exam tags present) and prints every problem found
//   brelvane-table reindex [DIR]       makes the production index anew from the exam table's
//                                      index definitions and mends rows a writer left unwritten
//                                      (the table must not be open anywhere else)
//   brelvane-table --help              the summary above, on standard output
//
// Every command takes --wait SECONDS: how long to wait for a lock that another program holds
// (default: as long as it takes). A wait of more than two seconds is told once on standard
// error, naming the workstation that holds the lock where it can be known; a wait given up
// fails as on a locked record.
//
// DIR is the data folder (BRELVANE_DATA_DIR, else $HOME/Brelvane/), taken relative to the
// current directory. An append that a program which died left half done is repaired before
// anything else (check and dump included). Errors go to standard error; the exit status is 0 on
// success, 1 when the work failed (or some lines of an import were refused, or check found a
// problem), 2 for a wrong command line.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/exam_qtc.h"
#include "app/exam_record.h"
#include "app/exam_table.h"
#include "dbf/codec/messages.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/file.h"
#include "platform/report/core/export_file.h"
#include "tools/lock_wait_option.h"
#include "tools/table_dump.h"
#include "tools/table_export.h"
#include "tools/table_text.h"

namespace {

using namespace brelvane;

constexpr const char* kUsage =
    "usage: brelvane-table create [DIR]\n"
    "       brelvane-table dump [DIR]\n"
    "       brelvane-table import FILE [DIR]\n"
    "       brelvane-table export --format csv|xlsx --output FILE [DIR]\n"
    "       brelvane-table check [DIR]\n"
    "       brelvane-table reindex [DIR]\n"
    "       brelvane-table --help\n"
    "every command takes --wait SECONDS (how long to wait for another program's lock)\n";

// Rows appended under one hold of the table's append lock; other writers wait meanwhile, and
// readers of the index too. A batch also ends once it has held the table this long, so that a
// search on another workstation waits no longer than that; between two batches the import
// stands back long enough for a reader that waits to take its turn (a waiting reader tries
// again every millisecond). The larger the batch, the fewer index blocks each row costs: a
// batch reads and writes each block it touches once.
constexpr int kImportBatch = 4096;
constexpr auto kImportBatchHold = std::chrono::milliseconds(20);
constexpr auto kImportReadersTurn = std::chrono::milliseconds(2);

int Usage() {
  std::cerr << kUsage;
  return 2;
}

std::string TablePath(const std::string& folder) {
  const std::string path = folder + std::string(kExamTableName);
  return Env::System()->findFileIgnoringCase(path).value_or(path);
}

// What to do about an error the engine raised while working on `table`.
std::string Advice(const std::string& message, const std::string& folder) {
  if (message.find(kInvalidDbfFile) != std::string::npos ||
      message.find("Invalid field count") != std::string::npos) {
    return " The table is damaged: restore it from a backup copy.";
  }
  if (message.find("non trouvé") != std::string::npos) {
    return " The table's fields are damaged: restore it from a backup copy.";
  }
  if (message.find("is damaged.") != std::string::npos ||
      message.find("probably corrupted") != std::string::npos) {
    return " Rebuild the index with: brelvane-table reindex \"" + folder + "\"";
  }
  if (message.find("Disk full?") != std::string::npos) {
    return " Free some disk space, then try again.";
  }
  if (message.find(kRecordLocked) != std::string::npos) {
    return " Another program holds the table; try again once it has finished.";
  }
  return {};
}

// Opens the table alone, with its production index left closed: whatever the index file
// holds, the table can be checked and the index made anew.
void OpenTableOnly(DbfFile& table, const std::string& path, PagedFileMode mode) {
  table.assignFileName(path);
  table.setMode(mode);
  table.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
  table.openTable();
  table.setIndexFileOpener(OpenIndexFile);
}

// Runs `work` over the exam table of `folder`; when it meets a damaged index and nobody else
// holds the table, the index is made anew from the rows (the table is the truth) and the work
// runs again from its start. Otherwise the damage goes on to the caller, whose message says
// how to rebuild the index.
template <class Work>
auto HealingDamagedIndex(const std::string& folder, Work&& work) {
  try {
    return work();
  } catch (const DbfError& e) {
    if (!IsDamagedIndexError(e)) throw;
    const ExamIndexRebuild rebuilt = RebuildExamIndex(folder);
    if (rebuilt.outcome != ExamIndexRebuild::irRebuilt) throw;
    std::cerr << "brelvane-table: " << TablePath(folder) << ": " << e.what()
              << " Nobody else had the table open: the index has been rebuilt from its "
              << rebuilt.rows << " rows.\n";
  }
  return work();
}

// Whether the table's production index counts row changes in flight: a writer may have
// stopped between moving a row's keys and writing the row.
bool ChangesCountedInFlight(const DbfFile& table) {
  const std::optional<std::string>& index = table.productionIndexPath();
  return index && IndexCountsChangesInFlight(*Env::System(), *index);
}

// A writable open builds the tags again when the changes counted in flight are nobody's any
// more (and leaves them while a workstation is still making them).
void HealInterruptedChange(const std::string& path) {
  try {
    DbfFile table;
    table.setIndexFileOpener(OpenIndexFile);
    table.assignFileName(path);
    table.setMode(pmSharedOpen);
    table.openTable();
    for (const std::string& index : table.healedIndexes()) {
      std::cerr << "brelvane-table: " << index << ": a change that a program stopped half way "
                << "left the index out of step with the table; it has been rebuilt from the "
                   "table\n";
    }
    table.closeTable();
  } catch (const std::exception&) {
    // The command goes on with the table as it is and reports what it meets there.
  }
}

// The next open of a table that a dead writer left half way through an append repairs it;
// the read-only commands open it once for that first.
void RepairInterruptedAppend(const std::string& path) {
  if (!Env::System()->fileExists(path)) return;
  std::optional<std::pair<std::int32_t, std::int32_t>> rows;
  bool inFlight = false;
  {
    DbfFile probe;
    probe.assignFileName(path);
    probe.setMode(pmReadOnly);
    // The index plays no part in telling; a damaged one is the command's to report.
    probe.setIndexFileOpener([](DbfFile&, IndexFileOpening&) { return nullptr; });
    probe.openTable();
    if (probe.forceClose()) return;
    rows = probe.interruptedRows();
    inFlight = ChangesCountedInFlight(probe);
    probe.closeTable();
  }
  if (!rows) {
    if (inFlight) HealInterruptedChange(path);
    return;
  }
  auto damagedIndexRebuilt = [&] {
    // The dead writer stopped in the middle of a change of the index, which no tag can be built
    // from: with nobody else on the table, the index is made anew, as reindex does.
    DbfFile table;
    try {
      OpenTableOnly(table, path, pmExclusiveOpen);
    } catch (const FileOpenError&) {
      return false;
    }
    if (!ExamSchemaProblems(table).empty()) return false;
    MendUnwrittenRows(table);
    const bool made = MakeExamIndexAnew(table, path);
    table.closeTable();
    return made;
  };
  try {
    DbfFile table;
    table.setIndexFileOpener(OpenIndexFile);
    table.assignFileName(path);
    table.setMode(pmSharedOpen);
    try {
      table.openTable();
    } catch (const DbfError& e) {
      if (std::string(e.what()).find("is damaged.") == std::string::npos ||
          !damagedIndexRebuilt()) {
        throw;
      }
    }
    table.closeTable();
  } catch (const std::exception& e) {
    // The command goes on with the table as it is, and says what stands in the way.
    std::cerr << "brelvane-table: " << path << ": an append that a program stopped half way "
              << "(rows " << rows->first << " to " << rows->second
              << ") could not be completed: " << e.what()
              << "; open the table once with write access to complete it\n";
    return;
  }
  std::cerr << "brelvane-table: " << path << ": an append that a program stopped half way "
            << "(rows " << rows->first << " to " << rows->second << ") has been completed\n";
}

int Create(const std::string& folder) {
  const std::string path = CreateExamTableFile(folder);
  std::cout << "Table created: " << path << "\n";
  return 0;
}

int DumpRows(const std::string& folder);

int Dump(const std::string& folder) {
  RepairInterruptedAppend(TablePath(folder));
  return HealingDamagedIndex(folder, [&] { return DumpRows(folder); });
}

int DumpRows(const std::string& folder) {
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  // Listing changes nothing, not even the header's date.
  dbf1.setReadOnly(true);
  dbf1.open();
  if (dbf1.dbfFile() != nullptr) {
    if (const std::optional<DriverMismatch> m = ProductionIndexDriverMismatch(*dbf1.dbfFile())) {
      std::cerr << "brelvane-table: " << DriverMismatchProblem(*m)
                << " The exams are listed in the order of the file, not in name order.\n";
    }
  }
  // Printed as it is read: memory holds a piece of the listing, whatever the table's size.
  const bool written = WriteExamListing(dbf1, [](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  });
  dbf1.close();
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  // A full disk or a closed output: the listing is not whole, whatever reached it.
  std::cerr << "brelvane-table: the listing could not be written whole: " << std::strerror(errno)
            << "\n";
  return 1;
}

std::size_t Utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Why `value` cannot go into the stored field `field` of the exam table, beyond what the
// field itself refuses; empty when nothing stands against it.
std::string ValueProblem(const ExamFileField& field, const std::string& value) {
  const std::string name(field.name);
  if (value.find('\0') != std::string::npos) {
    return "the value of " + name + " holds a NUL character, which a field cannot store";
  }
  if (field.dbaseType == 'C') {
    const std::size_t length = Utf8Length(value);
    if (length > static_cast<std::size_t>(field.width)) {
      return "the value of " + name + " has " + std::to_string(length) +
             " characters; the field holds at most " + std::to_string(field.width);
    }
    return {};
  }
  if (field.dbaseType != 'N') return {};
  // Whole numbers only; a text that is none gets the field's own message.
  std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::string text = value.substr(first, value.find_last_not_of(' ') - first + 1);
  std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos)
    return {};
  long long low = 1;
  for (int i = 1; i < field.width; ++i) low *= 10;
  const long long high = low * 10 - 1;
  low = -(low - 1);
  const std::string magnitude = text.substr(digits);
  const bool huge = magnitude.find_first_not_of('0') != std::string::npos &&
                    magnitude.size() - magnitude.find_first_not_of('0') > 18;
  const long long number = huge ? 0 : std::stoll(text);
  if (huge || number < low || number > high) {
    return "the value " + text + " of " + name + " is outside what the field holds (" +
           std::to_string(low) + " to " + std::to_string(high) + ")";
  }
  if (name == "FREQUENCE" && number > 0) {
    // RR is shown in a 16-bit field: a heart rate whose RR interval does not fit it gives no
    // exam anybody could read.
    const std::optional<long double> rr = ComputeRR(static_cast<int>(number));
    if (rr && *rr > 32767) {
      return "a heart rate of " + text + " gives an RR interval of " +
             std::to_string(static_cast<long long>(*rr)) +
             " ms, more than the 32767 ms an exam can show; give a FREQUENCE of at least 2, or "
             "leave it empty";
    }
  }
  return {};
}

// "NOM, PRENOM, ... and SEXE": the columns an import may name.
std::string FileFieldNames() {
  std::string names;
  for (std::size_t i = 0; i < kExamFileFields.size(); ++i) {
    if (i > 0) names += i + 1 == kExamFileFields.size() ? " and " : ", ";
    names += kExamFileFields[i].name;
  }
  return names;
}

const ExamFileField* FileField(const std::string& name) {
  for (const ExamFileField& f : kExamFileFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The columns dump and export compute; an import reads and ignores them.
bool IsComputedColumn(const std::string& name) {
  if (name == kClassColumn) return true;
  for (std::string_view computed : ExportedComputedColumns()) {
    if (computed == name) return true;
  }
  return false;
}

// brelvane-table export --format csv|xlsx --output FILE [DIR]
int Export(const std::vector<std::string>& args) {
  std::optional<TableExportFormat> format;
  std::string output;
  std::optional<std::string> folderArg;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--format" || args[i] == "--output") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (args[i - 1] == "--output") {
        output = value;
      } else if (value == "csv" || value == "xlsx") {
        format = value == "csv" ? TableExportFormat::tfCsv : TableExportFormat::tfXlsx;
      } else {
        std::cerr << "brelvane-table: unknown export format \"" << value << "\" (csv or xlsx)\n";
        return 2;
      }
    } else if (args[i].rfind("--", 0) != 0 && !folderArg) {
      folderArg = args[i];
    } else {
      return Usage();
    }
  }
  if (!format || output.empty()) return Usage();
  const std::string folder = ExamDataFolder(folderArg);
  try {
    RepairInterruptedAppend(TablePath(folder));
    DbfDataset dbf1;
    ConfigureDbf1(dbf1, folder);
    // Exporting changes nothing, not even the header's date.
    dbf1.setReadOnly(true);
    dbf1.open();
    const long rows = ExportExamTable(dbf1, *format, output);
    dbf1.close();
    std::cerr << "brelvane-table: " << rows << " exams exported to " << output << "\n";
    return 0;
  } catch (const ExportError& e) {
    std::cerr << "brelvane-table: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    std::cerr << "brelvane-table: " << TablePath(folder) << ": " << message
              << Advice(message, folder) << "\n";
    return 1;
  }
}

// The import FILE must be a text file (or a pipe): a folder or a device is refused at once,
// before anything is read.
std::string InputProblem(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder; give the path of a text file";
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return "it is not a regular file; give the path of a text file";
  }
  return {};
}

// Whether an import of `file` into a table of `rows` rows is better off building the tags once
// at the end than moving a key per row: when it brings a good share of the rows the tags will
// hold, each about 64 bytes of text or more. A pipe, whose size nobody knows, moves its keys.
bool WorthBuildingTagsAtEnd(const std::string& file, std::int32_t rows) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::int64_t lines = static_cast<std::int64_t>(st.st_size) / 64;
  return lines >= 256 && lines >= std::int64_t{rows} / 4;
}

int Import(const std::string& file, const std::string& folder,
           const std::optional<double>& waitSeconds) {
  const std::string who = "brelvane-table: " + file + ": ";
  RepairInterruptedAppend(TablePath(folder));
  if (const std::string problem = InputProblem(file); !problem.empty()) {
    std::cerr << "brelvane-table: cannot read \"" << file << "\": " << problem << "\n";
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "brelvane-table: cannot read \"" << file << "\": " << std::strerror(errno) << "\n";
    return 1;
  }
  TableTextReader reader(in);
  std::optional<TableTextRecord> head = reader.next();
  if (!head || !head->error.empty()) {
    std::cerr << who << "the first line must name the columns (NOM;PRENOM;...)"
              << (head ? " and " + head->error : std::string()) << "\n";
    return 1;
  }
  std::vector<std::string>& columns = head->values;
  if (columns[0].rfind("\xEF\xBB\xBF", 0) == 0) columns[0].erase(0, 3);
  std::vector<const ExamFileField*> targets;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ExamFileField* known = FileField(columns[i]);
    if (known == nullptr && IsComputedColumn(columns[i])) {
      // What dump and export compute from the stored fields is read and left: the table
      // computes it again.
      targets.push_back(nullptr);
      continue;
    }
    if (known == nullptr) {
      std::cerr << who << "line " << head->line << ": unknown column \"" << columns[i]
                << "\"; the columns are " << FileFieldNames() << "\n";
      return 1;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[j] == columns[i]) {
        std::cerr << who << "line " << head->line << ": column \"" << columns[i]
                  << "\" given twice\n";
        return 1;
      }
    }
    targets.push_back(known);
  }

  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  // What is computed from a row is never read here: the table computes it again when it shows
  // it.
  dbf1.onCalcFields = nullptr;
  // The open walks to the first exam in name order, which meets a damaged index; then the rows
  // go in in the order of the file, with no cursor following them in name order.
  // Another import or a reindex that has the table alone holds it exclusively for its run:
  // the open waits for its end as for a lock, as long as --wait allows.
  const auto waitStart = std::chrono::steady_clock::now();
  bool toldWait = false;
  for (;;) {
    try {
      HealingDamagedIndex(folder, [&] { dbf1.open(); });
      break;
    } catch (const FileOpenError& e) {
      if (!e.sharingConflict()) throw;
      const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
      if (waitSeconds && waited >= *waitSeconds) throw;
      if (waited > 2 && !toldWait) {
        toldWait = true;
        std::cerr << "brelvane-table: " << TablePath(folder)
                  << " is held alone by another program; waiting for it to finish\n";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  dbf1.setIndexName("");
  DbfFile& table = *dbf1.dbfFile();
  // A large import into a table that nobody else holds keeps it alone for its whole run: the
  // rows go in without their keys and the tags are built once at the end. With another
  // workstation on the table, the rows go in in batches, their keys with them.
  std::optional<ExclusivePeriod> alone;
  if (WorthBuildingTagsAtEnd(file, table.countRecords())) {
    alone.emplace(table);
    if (table.needsLocks()) alone.reset();
  }
  const bool deferred = alone.has_value();
  // The dataset's field of each column, looked up once.
  std::vector<Field*> fields;
  for (std::size_t i = 0; i < columns.size(); ++i)
    fields.push_back(targets[i] != nullptr ? &dbf1.fieldByName(columns[i]) : nullptr);
  int refused = 0, stored = 0, inBatch = 0;
  std::chrono::steady_clock::time_point batchStart;
  bool batchEnded = false;
  std::optional<std::size_t> stoppedAt;
  // The lines of the rows appended and still held in memory by a deferred run.
  std::vector<std::size_t> heldLines;
  // A refused write of rows kept those that fitted: the import stops at the first line whose
  // row is not in the table. `failedLine` is the line whose append made the write, not counted
  // as stored yet.
  auto rowsLost = [&](std::optional<std::size_t> failedLine, const std::string& why) {
    std::vector<std::size_t> lines = heldLines;
    if (failedLine) lines.push_back(*failedLine);
    heldLines.clear();
    const std::size_t lost = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(table.deferredRowsLost(), 1)), lines.size());
    const std::size_t first = lines[lines.size() - lost];
    stored -= static_cast<int>(lost) - (failedLine ? 1 : 0);
    std::cerr << who << "line " << first << ": " << why << "\n";
    ++refused;
    stoppedAt = first;
  };
  std::optional<std::string> tagsNotWritten;
  auto endBatch = [&] {
    if (deferred) {
      if (!table.inDeferredAppend()) return;
      try {
        table.endDeferredAppend();
      } catch (const DbfWriteError& e) {
        // Said as the dataset says what its appends meet.
        if (table.deferredRowsLost() > 0 && !heldLines.empty()) {
          rowsLost(std::nullopt, dbf1.errorText(e.what()));
        } else {
          tagsNotWritten = dbf1.errorText(e.what());
        }
      }
      heldLines.clear();
      return;
    }
    if (inBatch > 0) {
      table.endAppendBatch();
      batchEnded = true;
    }
    inBatch = 0;
  };
  try {
    if (deferred) table.beginDeferredAppend();
    while (std::optional<TableTextRecord> record = reader.next()) {
      auto refuse = [&](const std::string& why) {
        std::cerr << who << "line " << record->line << ": " << why << "\n";
        ++refused;
      };
      if (!record->error.empty()) {
        refuse(record->error);
        continue;
      }
      const std::vector<std::string>& values = record->values;
      if (values.size() != columns.size()) {
        refuse(std::to_string(values.size()) + " values for " + std::to_string(columns.size()) +
               " columns");
        continue;
      }
      std::string problem;
      for (std::size_t i = 0; i < columns.size() && problem.empty(); ++i)
        if (targets[i] != nullptr) problem = ValueProblem(*targets[i], values[i]);
      if (!problem.empty()) {
        refuse(problem);
        continue;
      }
      try {
        if (!deferred && inBatch == 0) {
          if (batchEnded && table.needsLocks()) std::this_thread::sleep_for(kImportReadersTurn);
          table.beginAppendBatch();
          batchStart = std::chrono::steady_clock::now();
        }
        ++inBatch;
        dbf1.append();
        for (std::size_t i = 0; i < columns.size(); ++i)
          if (fields[i] != nullptr) fields[i]->setAsString(values[i]);
        dbf1.post();
        ++stored;
        if (deferred) {
          heldLines.push_back(record->line);
          if (table.deferredRowsPending() == 0) heldLines.clear();
        } else if (inBatch >= kImportBatch ||
                   (table.needsLocks() &&
                    std::chrono::steady_clock::now() - batchStart >= kImportBatchHold)) {
          endBatch();
        }
      } catch (const DbfWriteError& e) {
        // The disk took no more: every later line would fail the same way.
        dbf1.cancel();
        if (deferred) {
          rowsLost(record->line, e.what());
        } else {
          refuse(e.what());
          stoppedAt = record->line;
        }
        break;
      } catch (const std::exception& e) {
        // Nothing of the line reaches the file before the post, and a failed post undoes
        // itself.
        dbf1.cancel();
        refuse(e.what());
      }
    }
    endBatch();
  } catch (...) {
    try {
      endBatch();
    } catch (...) {
      // The error under way says what went wrong; the mark left standing mends the tags.
    }
    throw;
  }
  alone.reset();
  const bool readFailed = reader.failed();
  dbf1.close();
  std::cerr << "brelvane-table: " << stored << " rows imported, " << refused << " refused\n";
  if (tagsNotWritten) {
    std::cerr << "brelvane-table: " << TablePath(folder) << ": the rows are in the table but its "
              << "index could not be written (" << *tagsNotWritten
              << "); free some disk space: the next open builds the index again from the rows\n";
  }
  if (stoppedAt) {
    std::cerr << who << "the import stopped at line " << *stoppedAt
              << ": free some disk space, then import the lines from there on again\n";
  }
  if (readFailed) {
    std::cerr << who << "the file could not be read to its end\n";
    return 1;
  }
  return refused == 0 && !tagsNotWritten ? 0 : 1;
}

// Patient data readable by every account of the machine is worth a word, not a failure: the
// check still passes.
void WarnIfOthersCanRead(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (const std::string& what : {path, folder}) {
    struct stat st {};
    if (::stat(what.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IWOTH | S_IXOTH)) == 0)
      continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::cout << path << ": warning: " << (what == path ? "the table" : "its folder " + what)
              << " can be read by every account of this computer (mode " << mode
              << "); keep it to the practice's group with: chmod o-rwx \"" << what << "\"\n";
  }
}

int Check(const std::string& folder) {
  const std::string path = TablePath(folder);
  RepairInterruptedAppend(path);
  DbfFile table;
  table.setIndexFileOpener(OpenIndexFile);
  table.assignFileName(path);
  // Read-only: the check writes nothing, not even the header's date.
  table.setMode(pmReadOnly);
  std::vector<std::string> problems;
  try {
    table.openTable();
  } catch (const DbfError& e) {
    const std::string message = e.what();
    if (message.find("is damaged.") == std::string::npos) throw;
    // The table may be sound while its index is not.
    problems.push_back(message + Advice(message, folder));
    table.closeTable();
    OpenTableOnly(table, path, pmReadOnly);
  }
  for (std::string& p : ExamSchemaProblems(table)) problems.push_back(std::move(p));
  for (std::string& p : CheckTableRows(table)) problems.push_back(std::move(p));
  for (std::string& p : ExamRowProblems(table)) problems.push_back(std::move(p));
  for (std::string& p : CheckTableIndexes(table)) problems.push_back(std::move(p));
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
  WarnIfOthersCanRead(path);
  if (problems.empty()) {
    std::cout << path << ": no problem found\n";
    return 0;
  }
  return 1;
}

int Reindex(const std::string& folder) {
  const std::string path = TablePath(folder);
  DbfFile table;
  try {
    OpenTableOnly(table, path, pmExclusiveOpen);
  } catch (const FileOpenError& e) {
    if (!e.sharingConflict()) throw;
    std::cerr << "brelvane-table: " << path
              << " is open in another program; close it there, then run reindex again\n";
    return 1;
  }
  // The index is made from the exam table's fields: a table without them cannot be mended
  // by an index.
  const std::vector<std::string> schema = ExamSchemaProblems(table);
  if (!schema.empty()) {
    for (const std::string& p : schema)
      std::cerr << "brelvane-table: " << path << ": " << p << "\n";
    std::cerr << "brelvane-table: " << path
              << ": the table's fields are damaged; restore it from a backup copy\n";
    return 1;
  }
  const int mended = MendUnwrittenRows(table);
  // Whatever the old file holds (a damaged block, another driver, a broken expression), the
  // production index is written anew from the exam table's definitions and the table's driver.
  if (!MakeExamIndexAnew(table, path)) {
    std::cerr << "brelvane-table: cannot replace the index of " << path
              << "; check that the folder can be written, then run reindex again\n";
    return 1;
  }
  TableIndexFile* production = TableIndexFile::from(table.productionIndex());
  const std::size_t tags = production != nullptr ? production->tagNames().size() : 0;
  const std::int32_t rows = table.countRecords();
  // The header takes the file's count at close.
  table.closeTable();
  if (mended > 0) {
    std::cout << path << ": " << mended << " rows never written whole made deleted blank rows\n";
  }
  std::cout << path << ": " << tags << " tags rebuilt from " << rows << " rows\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<double> waitSeconds;
  if (const std::optional<std::string> problem = TakeWaitOption(args, waitSeconds)) {
    std::cerr << "brelvane-table: " << *problem << "\n";
    return Usage();
  }
  ToolLockWaitObserver lockWaits("brelvane-table", waitSeconds, std::cerr);
  const ScopedLockWaitObserver observing(&lockWaits);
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
  std::string folder;
  try {
    if (command == "create" && args.size() <= 2) return Create(folder = folderAt(1));
    if (command == "dump" && args.size() <= 2) return Dump(folder = folderAt(1));
    if (command == "check" && args.size() <= 2) return Check(folder = folderAt(1));
    if (command == "reindex" && args.size() <= 2) return Reindex(folder = folderAt(1));
    if (command == "export") return Export(args);
    if (command == "import" && args.size() >= 2 && args.size() <= 3)
      return Import(args[1], folder = folderAt(2), waitSeconds);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // Engine errors name no file: the table's is named for them.
    const bool named =
        folder.empty() || message.find(folder.substr(0, folder.size() - 1)) != std::string::npos;
    std::cerr << "brelvane-table: " << (named ? "" : TablePath(folder) + ": ") << message
              << Advice(message, folder) << "\n";
    return 1;
  }
  return Usage();
}
