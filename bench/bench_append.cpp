// Appends per second on the exam table (dBase IV, the eight stored fields, no index), with the
// table held exclusively and shared.
//
//   bench_append                        the benchmarks
//   bench_append --appends N [DIR]      only N shared appends to a new table in DIR (default a
//                                       temporary folder), for counting system calls:
//                                       strace -c -f bench_append --appends 10000
//   bench_append --appends N --indexed [DIR]
//                                       the same on the exam table with its production index
//                                       (both tags), as the program appends
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"

namespace {

using namespace brelvane;
namespace fs = std::filesystem;

// The row every append writes.
std::vector<std::uint8_t> ExamRow(DbfFile& table) {
  return bench::ExamRow(table, {"DUPONT", "Éric", 1970, 5, 12, 2026, 1, 15, 72, 400, "Masculin"});
}

void Append(benchmark::State& state, PagedFileMode mode) {
  const std::string dir = bench::NewFolder("brelvane-bench");
  const std::string path = dir + "/" + std::string(kExamTableName);
  bench::CreateBareExamTable(path);
  {
    IndexedDbfFile table;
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
int CountedAppends(long count, bool indexed, const char* folder) {
  const std::string dir =
      folder != nullptr ? std::string(folder) : bench::NewFolder("brelvane-bench");
  const std::string path = dir + "/" + std::string(kExamTableName);
  if (indexed) {
    CreateExamTableFile(dir);
  } else {
    bench::CreateBareExamTable(path);
  }
  IndexedDbfFile table;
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
    const bool indexed = argc >= 4 && std::strcmp(argv[3], "--indexed") == 0;
    const int folderAt = indexed ? 4 : 3;
    return CountedAppends(std::strtol(argv[2], nullptr, 10), indexed,
                          argc > folderAt ? argv[folderAt] : nullptr);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
