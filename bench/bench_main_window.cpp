// The main window on a shared exam table: time from the start of the real program (brelvane,
// built beside this bench, started as a user starts it, with BRELVANE_FIRST_PAINT=quit) to its
// first painted main window and its peak resident size then, five starts, and one more on the
// table as a writer leaves it that died in the middle of an append (when its progress window
// showed, then the main window); then, in a process that starts the program's windows the way
// main() does (RunDesktop), the time of each command of the window (the four moves, Nouveau,
// Valider, Modifier, a key on the QT's spin box while editing, Annuler, Supprimer), each
// followed by the paint it causes, and the peak resident size, for tables of 10,000 and 100,000
// exams, so that memory can be seen not to grow with the table.
//
//   bench_main_window                 both sizes
//   bench_main_window --rows N ...    other table sizes
//   bench_main_window --program P     another build of the program for the start figures
//
// Another process (this program's parent) keeps the table open in shared mode throughout, as
// a second workstation would, so the window works under the table's locks. Runs headless (the
// offscreen platform) unless QT_QPA_PLATFORM says otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/desktop_run.h"
#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "platform/widgets/bound_controls.h"
#include "platform/widgets/message_box.h"

namespace {

using namespace brelvane;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// `rows` exams written straight into the file, the index built by one open of Dbf1 (held
// exclusively), in a process of its own so that the parent stays small.
std::string MakeTable(long rows) {
  const std::string folder = bench::NewFolder("brelvane-bench-main") + "/";
  static const char* const names[] = {"MARTIN", "BERNARD", "DUBOIS", "LEFÈVRE", "GUÉRIN",
                                      "NOËL",   "PETIT",   "ROUX",   "FAURE",   "LE GALL"};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::mt19937 random(20261221);
    bench::MakeExamTable(
        folder, rows,
        [&]() -> bench::ExamRowValues {
          return {std::string(names[random() % std::size(names)]) + " " +
                      std::to_string(random() % 10000),
                  "Claire",
                  1940 + static_cast<int>(random() % 60),
                  3,
                  9,
                  2026,
                  12,
                  15,
                  50 + static_cast<std::int64_t>(random() % 70),
                  350 + 5 * static_cast<std::int64_t>(random() % 20),
                  random() % 2 ? "Masculin" : "Féminin"};
        },
        true);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the table of %ld exams could not be made\n", rows);
    std::exit(1);
  }
  return folder + "/";
}

// Starts `program` on `folder` as a user would, told to report its first paint and end there;
// its report line ("first paint N ms after start, peak resident size K KiB"), empty when it
// failed.
std::string StartProgram(const std::string& program, const std::string& folder) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const std::string clock = std::to_string(Clock::now().time_since_epoch().count());
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    setenv("BRELVANE_FIRST_PAINT", "quit", 1);
    setenv("BRELVANE_START_CLOCK", clock.c_str(), 1);
    execl(program.c_str(), program.c_str(), "--data-dir", folder.c_str(),
          static_cast<char*>(nullptr));
    std::perror("exec");
    _exit(1);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  if (text.find("brelvane: first paint ") == std::string::npos) return {};
  // Its lines, "brelvane: " left out, joined.
  std::string report;
  for (std::size_t at = text.find("brelvane: "); at != std::string::npos;
       at = text.find("brelvane: ", at + 1)) {
    if (!report.empty()) report += "; ";
    report += text.substr(at + 10, text.find('\n', at) - at - 10);
  }
  return report;
}

// The table as a writer leaves it that died after writing its last row and before counting
// it: the next open mends it (the row counted, every tag rebuilt).
void UncountLastRow(const std::string& folder) {
  std::FILE* file = std::fopen((folder + std::string(kExamTableName)).c_str(), "r+b");
  if (file == nullptr) return;
  unsigned char count[4];
  if (std::fseek(file, 4, SEEK_SET) == 0 && std::fread(count, 1, 4, file) == 4) {
    std::uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | std::uint32_t(count[3]) << 24;
    --n;
    for (int i = 0; i < 4; ++i) count[i] = static_cast<unsigned char>(n >> (8 * i));
    std::fseek(file, 4, SEEK_SET);
    std::fwrite(count, 1, 4, file);
  }
  std::fclose(file);
}

struct Timings {
  std::vector<double> ms;
  void add(double value) { ms.push_back(value); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

// The commands, once the main window that RunDesktop started is painted.
int Commands(long rows, AppWindows& windows, double startMs) {
  Form1& form = *windows.form1;
  const long startKiB = PeakResidentKiB();

  ScriptedMessageBoxes boxes;
  std::map<std::string, Timings> timings;
  auto timed = [&](const char* name, const std::function<void()>& command) {
    const Clock::time_point start = Clock::now();
    command();
    form.repaint();
    timings[name].add(Milliseconds(start));
  };
  for (int round = 0; round < 20; ++round) {
    timed("(paint alone)", [] {});
    timed("first", [&] { form.Image4Click(); });
    for (int i = 0; i < 5; ++i) timed("next", [&] { form.Image3Click(); });
    timed("last", [&] { form.Image5Click(); });
    for (int i = 0; i < 5; ++i) timed("prior", [&] { form.Image2Click(); });
    timed("Nouveau", [&] { form.Button4Click(); });
    form.EditNOM->setTextAsChange(QStringLiteral("MOREAU %1").arg(round));
    form.EditPRENOM->setTextAsChange(QStringLiteral("Paul"));
    form.EditSEXE->setEditText(QStringLiteral("Masculin"));
    form.EditSEXE->dataLink().modified();
    timed("Valider (new)", [&] { form.Button9Click(); });
    timed("Modifier", [&] { form.Button10Click(); });
    // A key on the QT's spin box while editing: the value, RR, the six QTc boxes, the class
    // title and both charts follow before the paint ends.
    form.EDITMAXIMAL->setFocus();
    for (int i = 0; i < 5; ++i) {
      timed("QT arrow key", [&] {
        QKeyEvent press(QEvent::KeyPress, i % 2 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(form.EDITMAXIMAL, &press);
      });
    }
    timed("Annuler", [&] { form.Button11Click(); });
    timed("Supprimer", [&] { form.Button13Click(); });
  }
  std::printf("%7ld exams: (commands' process) start to the first painted main window %.1f ms\n",
              rows, startMs);
  std::string slowest;
  double slowestMs = 0;
  for (auto& [name, t] : timings) {
    std::printf("%7ld exams: %-14s median %6.2f ms  max %6.2f ms  (%zu runs)\n", rows, name.c_str(),
                t.median(), t.max(), t.ms.size());
    if (t.max() > slowestMs) {
      slowestMs = t.max();
      slowest = name;
    }
  }
  std::printf("%7ld exams: slowest command %s, %.2f ms\n", rows, slowest.c_str(), slowestMs);
  std::printf(
      "%7ld exams: peak resident size at the first paint %ld KiB, after the commands %ld KiB\n",
      rows, startKiB, PeakResidentKiB());
  const std::size_t expected = 20 * 2;  // each Supprimer asks, then says it is done
  if (boxes.shown().size() != expected) {
    std::fprintf(stderr, "unexpected message boxes: %zu\n", boxes.shown().size());
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

int Run(long rows, const std::string& folder, Clock::time_point processStart, int argc,
        char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  DesktopRun run;
  run.dataFolder = folder;
  int status = 1;
  run.onFirstPaint = [&](AppWindows& windows) {
    status = Commands(rows, windows, Milliseconds(processStart));
    return false;
  };
  const int ended = RunDesktop(argc, argv, run);
  return ended == 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--window") == 0) {
    // The started process: rows, folder, and the parent's clock when it started it.
    const Clock::time_point start{Clock::duration(std::atoll(argv[4]))};
    return Run(std::atol(argv[2]), argv[3], start, argc, argv);
  }
  std::vector<long> sizes;
  std::string program = BRELVANE_PROGRAM;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) sizes.push_back(std::atol(argv[++i]));
    if (std::strcmp(argv[i], "--program") == 0) program = argv[++i];
  }
  if (sizes.empty()) sizes = {10000, 100000};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (long rows : sizes) {
    const Clock::time_point made = Clock::now();
    const std::string folder = MakeTable(rows);
    std::printf("%7ld exams: table made in %.0f ms\n", rows, Milliseconds(made));
    // The other workstation: the table stays open, shared, while the window works on it.
    DbfDataset other;
    ConfigureDbf1(other, folder);
    other.open();
    for (int start = 1; start <= 5; ++start) {
      const std::string report = StartProgram(program, folder);
      if (report.empty()) {
        std::fprintf(stderr, "%ld exams: %s did not start\n", rows, program.c_str());
        return 1;
      }
      std::printf("%7ld exams: start %d of %s: %s\n", rows, start, program.c_str(), report.c_str());
    }
    // The start after a writer died half way through an append, which the open mends.
    UncountLastRow(folder);
    const std::string mended = StartProgram(program, folder);
    if (mended.empty()) {
      std::fprintf(stderr, "%ld exams: %s did not start on the table to mend\n", rows,
                   program.c_str());
      return 1;
    }
    std::printf("%7ld exams: start on a table left by an interrupted append: %s\n", rows,
                mended.c_str());
    std::fflush(stdout);
    const std::string rowsText = std::to_string(rows);
    const std::string startText = std::to_string(Clock::now().time_since_epoch().count());
    const pid_t child = fork();
    if (child == 0) {
      execl("/proc/self/exe", argv[0], "--window", rowsText.c_str(), folder.c_str(),
            startText.c_str(), static_cast<char*>(nullptr));
      std::perror("exec");
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    other.close();
    std::filesystem::remove_all(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%ld exams: the run failed\n", rows);
      return 1;
    }
  }
  return 0;
}
