// The exam table with its production index on 100,000 rows of French surnames (accents, double
// names, many repeats): building both tags at open, a full scan in name order through Dbf1,
// 10,000 locates by name, and appends with both tags kept, the table held exclusively and
// shared.
//
//   bench_exam_index                    the benchmarks, in this process
//   bench_exam_index --memory           each benchmark in a child process of its own, then the
//                                       peak resident size of each child (getrusage)
//   bench_exam_index --rows N ...       another number of rows (default 100000)
//   bench_exam_index --prepare-only     makes the table and its index, prints the folder and
//                                       leaves it there (for timing and counting the system
//                                       calls of brelvane-table on it)
//   bench_exam_index --shared-appends N only N shared appends with both tags after the table
//                                       is made: strace -c -f counts them beside a run with
//                                       N = 0
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/exam_record.h"
#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dbf_file.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/table_index_file.h"

namespace {

using namespace brelvane;
namespace fs = std::filesystem;

const char* const kSurnames[] = {
    "MARTIN",    "BERNARD",    "THOMAS",   "PETIT",       "ROBERT",    "RICHARD",   "DURAND",
    "DUBOIS",    "MOREAU",     "LAURENT",  "SIMON",       "MICHEL",    "LEFÈVRE",   "LEROY",
    "ROUX",      "DAVID",      "BERTRAND", "MOREL",       "FOURNIER",  "GIRARD",    "BONNET",
    "DUPONT",    "LAMBERT",    "FONTAINE", "ROUSSEAU",    "VINCENT",   "MULLER",    "LEFEBVRE",
    "FAURE",     "ANDRÉ",      "MERCIER",  "BLANC",       "GUÉRIN",    "BOYER",     "GARNIER",
    "CHEVALIER", "FRANÇOIS",   "LEGRAND",  "GAUTHIER",    "GARCIA",    "PERRIN",    "ROBIN",
    "CLÉMENT",   "MORIN",      "NICOLAS",  "HENRY",       "ROUSSEL",   "MATHIEU",   "GAUTIER",
    "MASSON",    "MARCHAND",   "DUVAL",    "DENIS",       "DUMONT",    "MARIE",     "LEMAIRE",
    "NOËL",      "MEYER",      "DUFOUR",   "MEUNIER",     "BRUN",      "BLANCHARD", "GIRAUD",
    "JOLY",      "RIVIÈRE",    "LUCAS",    "BRUNET",      "GAILLARD",  "BARBIER",   "ARNAUD",
    "MARTINEZ",  "GÉRARD",     "ROCHE",    "RENARD",      "SCHMITT",   "ROY",       "LEROUX",
    "COLIN",     "VIDAL",      "CARON",    "PICARD",      "ROGER",     "FABRE",     "AUBERT",
    "LEMOINE",   "RENAUD",     "DUMAS",    "LACROIX",     "OLIVIER",   "PHILIPPE",  "BOURGEOIS",
    "PIERRE",    "BENOÎT",     "REY",      "LECLERC",     "PAYET",     "ROLLAND",   "LECLERCQ",
    "GUILLAUME", "LECOMTE",    "LÓPEZ",    "JEAN",        "DUPUY",     "GUILLOT",   "HUBERT",
    "BERGER",    "CARPENTIER", "SANCHEZ",  "DUPUIS",      "MOULIN",    "LOUIS",     "DESCHAMPS",
    "HUET",      "VASSEUR",    "PEREZ",    "BOUCHER",     "FLEURY",    "ROYER",     "KLEIN",
    "JACQUET",   "ADAM",       "PARIS",    "POIRIER",     "MARTY",     "AUBRY",     "GUYOT",
    "CARRÉ",     "CHARLES",    "RENAULT",  "CHARPENTIER", "MÉNARD",    "MAILLARD",  "BARON",
    "BERTIN",    "BAILLY",     "HERVÉ",    "SCHNEIDER",   "FERNANDEZ", "LE GALL",   "COLLET",
    "LÉGER",     "BOUVIER",    "JULIEN",   "PRÉVOST",     "MILLET",    "PERROT",    "DANIEL",
    "LE ROUX",   "COUSIN",     "GERMAIN",  "BRETON",      "BESSON",    "LANGLOIS",  "RÉMY",
    "LE GOFF",   "PELLETIER",  "LÉVÊQUE",  "PERRIER",     "LEBLANC",   "BARRÉ",     "LEBRUN",
    "MARCHAL",   "WEBER",      "MALLET",   "HAMON",       "BOULANGER", "JACOB",     "MONNIER",
    "MICHAUD",   "RODRIGUEZ",  "GUICHARD", "GILLET",      "ÉTIENNE",   "GRONDIN",   "POULAIN",
    "TESSIER",   "CHEVALLIER", "COLLIN",   "CHAUVIN",     "DA SILVA",  "BOUCHET",   "GAY",
    "LEMAÎTRE",  "BÉNARD",     "MARÉCHAL", "HUMBERT",     "REYNAUD",   "ANTOINE",   "HOARAU",
    "PERRET",    "BARTHÉLEMY", "CORDIER",  "PICHON",      "LEJEUNE",   "GILBERT",   "LAMY",
    "DELAUNAY",  "PASQUIER",   "CARLIER",  "LAPORTE",     "ÉVRARD",    "ÇAVIN",     "NUÑEZ",
};
constexpr std::size_t kSurnameCount = sizeof kSurnames / sizeof kSurnames[0];

const char* const kFirstNames[] = {"Éric", "Zoé",  "Léa",    "Hélène", "Jérôme", "François",
                                   "Anne", "Paul", "Noémie", "Gaëlle", "Marc",   "Inès"};

long gRows = 100000;
std::string gFolder;  // the data folder of the prepared table

// A surname as the program's users type them: mostly one name, sometimes two joined.
std::string RandomName(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, kSurnameCount - 1);
  std::string name = kSurnames[pick(random)];
  if (random() % 10 == 0) name += std::string("-") + kSurnames[pick(random)];
  return name;
}

bench::ExamRowValues RandomExam(std::mt19937& random) {
  return {RandomName(random),
          kFirstNames[random() % 12],
          1940 + static_cast<int>(random() % 60),
          5,
          12,
          2026,
          1,
          15,
          50 + static_cast<std::int64_t>(random() % 70),
          350 + static_cast<std::int64_t>(random() % 100),
          random() % 2 ? "Masculin" : "Féminin"};
}

std::vector<std::uint8_t> ExamRow(DbfFile& table, std::mt19937& random) {
  return bench::ExamRow(table, RandomExam(random));
}

std::string TablePath() {
  return gFolder + std::string(kExamTableName);
}
std::string IndexPath() {
  return CompanionPath(TablePath(), ".mdx");
}

// The rows, written without any index, then the index built once by an open of Dbf1.
void Prepare() {
  gFolder = bench::NewFolder("brelvane-bench") + "/";
  std::mt19937 random(20260115);
  bench::MakeExamTable(
      gFolder, gRows, [&] { return RandomExam(random); }, true);
}

void Cleanup() {
  if (!gFolder.empty()) fs::remove_all(gFolder);
}

// Deletes the index file and opens Dbf1 exclusively: both tags are made and built from every
// row.
void BM_BuildBothTagsAtOpen(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(IndexPath());
    state.ResumeTiming();
    DbfDataset dbf1;
    ConfigureDbf1(dbf1, gFolder);
    dbf1.setExclusive(true);
    dbf1.open();
    dbf1.close();
  }
  state.SetItemsProcessed(state.iterations() * gRows);
}

// Every row in the order of NOM_IND, with the computed fields filled for each: shared as the
// program opens it (every step finds its place again in the tree as it is on disk), shared in
// read batches as a listing walks it, and held exclusively.
void Scan(benchmark::State& state, bool exclusive, bool batched = false) {
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, gFolder);
  dbf1.setExclusive(exclusive);
  dbf1.open();
  long rows = 0;
  for (auto _ : state) {
    std::optional<DbfDataset::ReadBatch> batch;
    if (batched) batch.emplace(dbf1);
    for (dbf1.first(); !dbf1.eof(); dbf1.next()) ++rows;
  }
  state.SetItemsProcessed(rows);
  dbf1.close();
}

void BM_ScanInNameOrder(benchmark::State& state) {
  Scan(state, false);
}
void BM_ScanInNameOrderBatched(benchmark::State& state) {
  Scan(state, false, true);
}
void BM_ScanInNameOrderExclusive(benchmark::State& state) {
  Scan(state, true);
}

// The engine's part of a shared scan: the cursor over NOM_IND and each row's bytes read, no
// dataset around them.
void BM_WalkNameTagShared(benchmark::State& state) {
  IndexedDbfFile table;
  table.assignFileName(TablePath());
  table.setMode(pmSharedOpen);
  table.openTable();
  TableIndexFile* index = TableIndexFile::from(table.productionIndex());
  if (index == nullptr) {
    state.SkipWithError("no production index");
    return;
  }
  IndexCursor cursor(*index);
  cursor.selectTag("NOM_IND");
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  long rows = 0;
  for (auto _ : state) {
    cursor.moveBeforeFirst();
    while (cursor.moveNext()) {
      table.readPage(cursor.recordNumber(), row.data());
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
}

// 10,000 locates of random names through NOM_IND (shared).
void BM_LocateByName(benchmark::State& state) {
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, gFolder);
  dbf1.open();
  std::mt19937 random(7);
  std::vector<FieldValue> names;
  for (int i = 0; i < 10000; ++i) names.emplace_back(RandomName(random));
  long found = 0;
  for (auto _ : state) {
    for (const FieldValue& name : names) found += dbf1.locate("NOM", {name}) ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  dbf1.close();
}

// One row appended per iteration, both tags receiving its key.
void Append(benchmark::State& state, PagedFileMode mode) {
  IndexedDbfFile table;
  table.assignFileName(TablePath());
  table.setMode(mode);
  table.openTable();
  std::mt19937 random(11);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> row = ExamRow(table, random);
    state.ResumeTiming();
    benchmark::DoNotOptimize(table.appendRecord(row));
  }
  state.SetItemsProcessed(state.iterations());
  table.closeTable();
}

void BM_AppendBothTagsExclusive(benchmark::State& state) {
  Append(state, pmExclusiveOpen);
}
void BM_AppendBothTagsShared(benchmark::State& state) {
  Append(state, pmSharedOpen);
}

BENCHMARK(BM_BuildBothTagsAtOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanInNameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInNameOrderBatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInNameOrderExclusive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkNameTagShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendBothTagsExclusive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendBothTagsShared)->Unit(benchmark::kMicrosecond);

const char* const kCases[] = {"BM_BuildBothTagsAtOpen",     "BM_ScanInNameOrder",
                              "BM_ScanInNameOrderBatched",  "BM_ScanInNameOrderExclusive",
                              "BM_WalkNameTagShared",       "BM_LocateByName",
                              "BM_AppendBothTagsExclusive", "BM_AppendBothTagsShared"};

// Each case in a child of its own: the child's peak resident size is that case's alone (plus
// the program itself).
int MeasureMemory(char* program) {
  for (const char* name : kCases) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      std::string filter = std::string("--benchmark_filter=^") + name + "(/|$)";
      char* args[] = {program, filter.data(), nullptr};
      int count = 2;
      benchmark::Initialize(&count, args);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    std::printf("%-28s peak resident size %ld KiB%s\n", name, usage.ru_maxrss,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (failed)");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  bool prepareOnly = false;
  long sharedAppends = -1;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0) {
      memory = true;
    } else if (std::strcmp(argv[i], "--shared-appends") == 0 && i + 1 < argc) {
      sharedAppends = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--prepare-only") == 0) {
      prepareOnly = true;
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      gRows = std::strtol(argv[++i], nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  Prepare();
  if (sharedAppends >= 0) {
    IndexedDbfFile table;
    table.assignFileName(TablePath());
    table.setMode(pmSharedOpen);
    table.openTable();
    std::mt19937 random(11);
    for (long i = 0; i < sharedAppends; ++i) {
      std::vector<std::uint8_t> row = ExamRow(table, random);
      table.appendRecord(row);
    }
    table.closeTable();
    Cleanup();
    return 0;
  }
  if (prepareOnly) {
    std::printf("%s\n", gFolder.c_str());
    return 0;
  }
  int result = 0;
  if (memory) {
    result = MeasureMemory(argv[0]);
  } else {
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
      Cleanup();
      return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  Cleanup();
  return result;
}
