// Appends per second on the exam table (dBase IV, the eight stored fields, no index), with the
// table held exclusively and shared.
//
//   bench_append                        the benchmarks
//   bench_append --appends N [DIR]      only N shared appends to a new table in DIR (default a
//                                       temporary folder), for counting system calls:
//                                       strace -c -f bench_append --appends 10000
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "dbf/dbf_file.h"

namespace {

using namespace brelvane;
namespace fs = std::filesystem;

std::string NewFolder() {
  char pattern[] = "/tmp/brelvane-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return made;
}

// A new, empty exam table at `path`.
void CreateExamTable(const std::string& path) {
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  for (const ExamFileField& f : kExamFileFields) defs.add(f.name, f.dbaseType, f.width, f.decimals);
  DbfFile table;
  table.assignFileName(path);
  table.setMode(pmExclusiveCreate);
  table.setDbfVersion(DbfVersion::xBaseIV);
  table.setLanguageId(0x0E);
  table.openTable();
  table.writeNewTable(defs, 512);
}

std::vector<std::uint8_t> ExamRow(DbfFile& table) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  const DbfFieldDefs& f = table.fieldDefs();
  table.setFieldText(*f.find("NOM"), row, std::string("DUPONT"));
  table.setFieldText(*f.find("PRENOM"), row, std::string("Éric"));
  table.setFieldValue(*f.find("NAISSANCE"), DbfFieldType::ftDate, false, row,
                      *DbfDateTime::fromParts(1970, 5, 12));
  table.setFieldValue(*f.find("EXAMEN"), DbfFieldType::ftDate, false, row,
                      *DbfDateTime::fromParts(2026, 1, 15));
  table.setFieldValue(*f.find("FREQUENCE"), DbfFieldType::ftSmallint, false, row, std::int64_t{72});
  table.setFieldValue(*f.find("MAXIMAL"), DbfFieldType::ftSmallint, false, row, std::int64_t{400});
  table.setFieldText(*f.find("SEXE"), row, std::string("Masculin"));
  return row;
}

void Append(benchmark::State& state, PagedFileMode mode) {
  const std::string dir = NewFolder();
  const std::string path = dir + "/" + std::string(kExamTableName);
  CreateExamTable(path);
  {
    DbfFile table;
    table.assignFileName(path);
    table.setMode(mode);
    table.openTable();
    std::vector<std::uint8_t> row = ExamRow(table);
    for (auto _ : state) benchmark::DoNotOptimize(table.appendRecord(row));
    state.SetItemsProcessed(state.iterations());
  }
  fs::remove_all(dir);
}

void BM_AppendExclusive(benchmark::State& state) {
  Append(state, pmExclusiveOpen);
}
void BM_AppendShared(benchmark::State& state) {
  Append(state, pmSharedOpen);
}

BENCHMARK(BM_AppendExclusive);
BENCHMARK(BM_AppendShared);

// N shared appends and nothing else (the table is created before, and closed after).
int CountedAppends(long count, const char* folder) {
  const std::string dir = folder != nullptr ? std::string(folder) : NewFolder();
  const std::string path = dir + "/" + std::string(kExamTableName);
  CreateExamTable(path);
  DbfFile table;
  table.assignFileName(path);
  table.setMode(pmSharedOpen);
  table.openTable();
  std::vector<std::uint8_t> row = ExamRow(table);
  std::fprintf(stderr, "appending %ld rows to %s\n", count, path.c_str());
  for (long i = 0; i < count; ++i) table.appendRecord(row);
  table.closeTable();
  if (folder == nullptr) fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--appends") == 0) {
    return CountedAppends(std::strtol(argv[2], nullptr, 10), argc >= 4 ? argv[3] : nullptr);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
