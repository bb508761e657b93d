// The exam list of 10,000 exams exported in each of the eight kinds: the time of ExportReport
// (a fresh run of the report streamed into the filter, the file put in place) and the size of
// what it writes (with the picture files beside an HTML document).
//
//   bench_export                 10,000 exams, best of 3 runs per kind
//   bench_export --rows N        another table size
//   bench_export --runs R        another number of runs
//   bench_export --keep DIR      the exported files are written into DIR and kept
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "lists/exam_list_report.h"
#include "lists/export_report.h"

namespace {

using namespace brelvane;
namespace fs = std::filesystem;

const char* const kNames[] = {"MARTIN", "BERNARD",  "THOMAS", "PETIT",  "LEFÈVRE",
                              "GUÉRIN", "FRANÇOIS", "NOËL",   "LE GALL"};
const char* const kFirst[] = {"Éric", "Zoé", "Léa", "Hélène", "Jérôme", "Anne"};

std::string TempFolder(const char* what) {
  std::string pattern = (fs::temp_directory_path() / what).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern + "/";
}

// The exams appended through the dataset, as the program adds them.
void FillTable(DbfDataset& dbf1, long rows) {
  std::mt19937 random(20261221);
  char date[16];
  for (long i = 0; i < rows; ++i) {
    dbf1.append();
    dbf1.fieldByName("NOM").setAsString(kNames[random() % std::size(kNames)]);
    dbf1.fieldByName("PRENOM").setAsString(kFirst[random() % std::size(kFirst)]);
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", static_cast<int>(1 + random() % 28),
                  static_cast<int>(1 + random() % 12), static_cast<int>(1930 + random() % 80));
    dbf1.fieldByName("NAISSANCE").setAsString(date);
    dbf1.fieldByName("EXAMEN").setAsString("21/12/2026");
    dbf1.fieldByName("FREQUENCE").setAsInteger(static_cast<int>(50 + random() % 70));
    dbf1.fieldByName("MAXIMAL").setAsInteger(static_cast<int>(350 + random() % 100));
    dbf1.fieldByName("SEXE").setAsString(random() % 2 ? "Masculin" : "Féminin");
    dbf1.post();
  }
}

// The document, and the pictures an HTML document has beside it ("liste_1.jpg", ...).
std::uintmax_t WrittenSize(const std::string& folder, const std::string& name, bool pictures) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file == name || (pictures && file.rfind("liste_", 0) == 0)) total += entry.file_size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 10000;
  int runs = 3;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rows")) rows = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--keep")) keep = argv[i + 1];
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  const std::string data = TempFolder("brelvane-bench-export-data");
  CreateExamTableFile(data);
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, data);
  dbf1.open();
  auto filled = std::chrono::steady_clock::now();
  FillTable(dbf1, rows);
  std::printf("%ld exams appended in %.1f s\n", rows,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - filled).count());
  ExamListReport examList(dbf1);
  examList.setShowProgress(false);

  const std::string out =
      keep.empty() ? TempFolder("brelvane-bench-export-out") : fs::absolute(keep).string() + "/";
  fs::create_directories(out);
  std::printf("%-6s %10s %10s %14s\n", "kind", "best s", "median s", "bytes");
  for (const ExportKindEntry& kind : ExportKinds()) {
    const std::string stem = std::string("liste.") + kind.extension;
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      ExportReport(examList, out + stem, static_cast<int>(kind.kind));
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-6s %10.3f %10.3f %14ju\n", kind.extension, seconds.front(),
                seconds[seconds.size() / 2],
                WrittenSize(out, stem, kind.kind == ExportKind::ekHtml));
    std::fflush(stdout);
  }
  dbf1.close();
  fs::remove_all(data);
  if (keep.empty()) fs::remove_all(out);
  return 0;
}
