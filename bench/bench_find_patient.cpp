// Finding a patient and following their QTc on a shared exam table of many exams: a key typed
// in the list window's grid to the repainted row (type to find: each key one search of
// NOM_IND), and the window "Évolution du QTc" of a patient with 50 exams opened and painted
// (one key range of NOM_IND), with the rows that reading read and the peak resident size of
// the process, so that memory can be seen not to grow with the table.
//
//   bench_find_patient                 1,000,000 exams, in a child process
//   bench_find_patient --rows N ...    other table sizes
//
// Runs headless (the offscreen platform) unless QT_QPA_PLATFORM says otherwise. Build it in
// Release (cmake -DCMAKE_BUILD_TYPE=Release).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "lists/history_form.h"
#include "lists/search_form.h"
#include "platform/data/data_source.h"

namespace {

using namespace brelvane;
using Clock = std::chrono::steady_clock;

const char* const kSurnames[] = {"MARTIN",  "BERNARD", "THOMAS", "PETIT",  "ROBERT",
                                 "RICHARD", "DURAND",  "DUBOIS", "MOREAU", "LAURENT",
                                 "LEFÈVRE", "GUÉRIN",  "ANDRÉ",  "NOËL",   "LE GALL"};
const char* const kFirstNames[] = {"Marie", "Jean", "Anne", "Paul", "Zoé", "Luc"};
constexpr int kPatientExams = 50;

// `rows` exams of patients "SURNAME n" (n below 20,000), and the 50 exams of DUPONT Jean spread
// through the file.
void MakeTable(long rows, const std::string& folder) {
  std::mt19937 random(20261221);
  long written = 0;
  const long every = std::max(1L, rows / kPatientExams);
  int followUps = 0;
  bench::MakeExamTable(folder, rows, [&]() -> bench::ExamRowValues {
    const long i = written++;
    if (i % every == every / 2 && followUps < kPatientExams) {
      const int k = followUps++;
      return {"DUPONT",   "Jean", 1960,        3,           12,        2015 + k / 12,
              1 + k % 12, 15,     60 + k % 30, 380 + 3 * k, "Masculin"};
    }
    std::string name = kSurnames[random() % std::size(kSurnames)];
    name.append(1, ' ').append(std::to_string(random() % 20000));
    return {name,
            kFirstNames[random() % std::size(kFirstNames)],
            1940 + static_cast<int>(random() % 60),
            8,
            24,
            2000 + static_cast<int>(random() % 26),
            1 + static_cast<int>(random() % 12),
            15,
            50 + static_cast<std::int64_t>(random() % 70),
            350 + static_cast<std::int64_t>(random() % 100),
            random() % 2 ? "Masculin" : "Féminin"};
  });
}

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Key(QWidget* target, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

struct Times {
  std::vector<double> ms;
  void add(double t) { ms.push_back(t); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

int Run(long rows, const std::string& folder, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  DbfDataset dbf1;
  ConfigureDbf1(dbf1, folder);
  dbf1.open();
  DataSource dataSource1(&dbf1);
  const long floorKiB = PeakKiB();

  auto form = std::make_unique<SearchForm>();
  form->setDataSource(&dataSource1);
  form->show();
  QCoreApplication::processEvents();
  form->DBGrid1->viewport()->repaint();

  // Names to type: patients of the table, typed letter by letter in lower case, as a user
  // types them; a last letter that matches nobody.
  std::mt19937 random(7);
  Times found, missed;
  int keys = 0;
  for (int t = 0; t < 60; ++t) {
    const QString name = QString::fromUtf8(kSurnames[random() % std::size(kSurnames)]).toLower() +
                         QLatin1Char(' ') + QString::number(random() % 20000);
    Key(form->DBGrid1, Qt::Key_Escape);
    for (int i = 0; i < name.size(); ++i) {
      const Clock::time_point start = Clock::now();
      Key(form->DBGrid1, Qt::Key_unknown, name.mid(i, 1));
      QCoreApplication::processEvents();
      form->DBGrid1->viewport()->repaint();
      found.add(Milliseconds(start));
      ++keys;
    }
    const Clock::time_point start = Clock::now();
    Key(form->DBGrid1, Qt::Key_Q, QStringLiteral("q"));
    QCoreApplication::processEvents();
    form->DBGrid1->viewport()->repaint();
    missed.add(Milliseconds(start));
  }
  const long typedKiB = PeakKiB();
  form->hide();

  // The history of DUPONT Jean: opened (the first time with the open of its table), painted,
  // closed, twenty times.
  dbf1.locate("NOM", {FieldValue{std::string("DUPONT")}});
  HistoryForm history(&dataSource1, nullptr);
  Times opened;
  double firstMs = 0;
  int rowsRead = 0;
  std::size_t exams = 0;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point start = Clock::now();
    history.showOver(nullptr);
    QCoreApplication::processEvents();
    history.repaint();
    const double ms = Milliseconds(start);
    if (i == 0) {
      firstMs = ms;
    } else {
      opened.add(ms);
    }
    rowsRead = history.history().rowsRead;
    exams = history.history().exams.size();
    history.hide();
  }
  const long historyKiB = PeakKiB();

  std::printf(
      "%8ld exams: key typed to repainted row: median %5.2f ms, max %5.2f ms over %d keys; "
      "a key no name matches: median %5.2f ms, max %5.2f ms\n",
      rows, found.median(), found.max(), keys, missed.median(), missed.max());
  std::printf(
      "%8ld exams: history of %zu exams opened and painted: first %6.2f ms (with the open of its "
      "table), then median %6.2f ms, max %6.2f ms; rows read %d\n",
      rows, exams, firstMs, opened.median(), opened.max(), rowsRead);
  std::printf(
      "%8ld exams: peak resident size with the table open %ld KiB, after typing %ld KiB, after "
      "the history %ld KiB\n",
      rows, floorKiB, typedKiB, historyKiB);
  std::fflush(stdout);
  form.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0) sizes.push_back(std::atol(argv[++i]));
  if (sizes.empty()) sizes = {1000000};
  for (long rows : sizes) {
    const std::string folder = bench::NewFolder("brelvane-bench-find") + "/";
    const Clock::time_point start = Clock::now();
    const bool made = bench::InChild([&] {
      MakeTable(rows, folder);
      return 0;
    });
    std::printf("%8ld exams: table made in %.1f s\n", rows, Milliseconds(start) / 1000);
    const bool ok = made && bench::InChild([&] { return Run(rows, folder, argc, argv); });
    std::filesystem::remove_all(folder);
    if (!ok) {
      std::fprintf(stderr, "%ld exams: the run failed\n", rows);
      return 1;
    }
  }
  return 0;
}
