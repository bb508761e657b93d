// The list window of the program over an exam table: time from the click on the main window's
// list icon to the list window painted (the program started as main() starts it), to go from the
// first to the last row with Ctrl+End (painted), one wheel notch and one Page Down (painted), and
// the peak resident size of the process, for tables of 10,000 and 100,000 exams, so that memory can
// be seen not to grow with the table; then the text of the whole list that the copy command puts on
// the clipboard (which does grow with the table, being all of it); then the save button: the time
// from its click to its dialog, and the list saved as PDF with the moment its progress window
// showed.
//
//   bench_list_window                 both sizes, each in a child process of its own
//   bench_list_window --rows N ...    other table sizes
//
// Runs headless (the offscreen platform) unless QT_QPA_PLATFORM says otherwise. The peak at the
// main window's first paint is the floor under the list window's own figures.
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QWheelEvent>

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

#include "app/app_windows.h"
#include "app/desktop_run.h"
#include "app/exam_record.h"
#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dbf_file.h"
#include "lists/export_report.h"
#include "lists/save_dialog.h"
#include "lists/search_form.h"
#include "platform/data/data_source.h"
#include "platform/widgets/message_box.h"

namespace {

using namespace brelvane;
using Clock = std::chrono::steady_clock;

const char* const kSurnames[] = {"MARTIN",  "BERNARD", "THOMAS", "PETIT",  "ROBERT",
                                 "RICHARD", "DURAND",  "DUBOIS", "MOREAU", "LAURENT",
                                 "LEFÈVRE", "GUÉRIN",  "ANDRÉ",  "NOËL",   "LE GALL"};

// A table of `rows` exams in `folder` written straight into the file, its index built by one
// open.
void MakeTable(long rows, const std::string& folder) {
  std::mt19937 random(20261221);
  bench::MakeExamTable(folder, rows, [&]() -> bench::ExamRowValues {
    std::string name = kSurnames[random() % std::size(kSurnames)];
    name.append(1, ' ').append(std::to_string(random() % 1000));
    return {name,
            "Marie",
            1940 + static_cast<int>(random() % 60),
            8,
            24,
            2026,
            12,
            15,
            50 + static_cast<std::int64_t>(random() % 70),
            350 + static_cast<std::int64_t>(random() % 100),
            random() % 2 ? "Masculin" : "Féminin"};
  });
}

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Everything the window shows after a command, painted.
void Paint(SearchForm& form) {
  QCoreApplication::processEvents();
  form.DBGrid1->viewport()->repaint();
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &release);
}

void Notch(QWidget* target, int delta) {
  const QPointF at(20, 40);
  QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &wheel);
}

// The save button: the time from the click to its dialog on the screen (cancelled there), five
// times; then the list saved as a PDF file, from the click on "Enregistrer" in the dialog to the
// confirmation, with the moment its progress window showed.
void SaveFigures(long rows, SearchForm& form) {
  const std::string folder = bench::NewFolder("brelvane-bench-save");
  form.setDataFolder(QString::fromStdString(folder));
  ScriptedMessageBoxes boxes;
  Clock::time_point clicked;
  std::vector<double> dialog;
  ExportSaveDialog::Script previous = ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    dialog.push_back(Milliseconds(clicked));
    d.reject();
  });
  for (int i = 0; i < 5; ++i) {
    clicked = Clock::now();
    form.Image6Click();
  }
  std::sort(dialog.begin(), dialog.end());
  std::printf("%7ld exams: save button clicked to its dialog shown median %.1f ms max %.1f ms\n",
              rows, dialog[dialog.size() / 2], dialog.back());

  Clock::time_point accepted;
  double progressAt = -1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (progressAt >= 0) return;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QProgressDialog*>(top) != nullptr && top->isVisible())
        progressAt = Milliseconds(accepted);
  });
  ExportSaveDialog::SetScript([&](ExportSaveDialog& d) {
    d.chooseIndex(static_cast<int>(ExportKind::ekPdf));
    d.fileNameBox()->setText(QStringLiteral("liste"));
    watch.start(10);
    accepted = Clock::now();
    d.accept();
  });
  form.Image6Click();
  const double exportMs = Milliseconds(accepted);
  watch.stop();
  ExportSaveDialog::SetScript(std::move(previous));
  const std::string path = folder + "/liste.pdf";
  std::error_code ignored;
  const auto bytes = std::filesystem::file_size(path, ignored);
  std::printf(
      "%7ld exams: PDF saved from the list window in %.0f ms (%.1f MB), progress window %s, "
      "%zu message box(es), peak resident size then %ld KiB\n",
      rows, exportMs, static_cast<double>(bytes) / 1e6,
      progressAt >= 0
          ? QStringLiteral("shown after %1 ms").arg(progressAt, 0, 'f', 0).toUtf8().constData()
          : "never shown",
      boxes.shown().size(), PeakResidentKiB());
  std::fflush(stdout);
  std::filesystem::remove_all(folder);
}

// One table size, in this process (a child): the program's own start (RunDesktop, as main()
// runs it), then, once the main window is painted, the list icon clicked and the list window
// timed until it is painted, the commands inside its modal loop, and the window closed.
int Run(long rows, const std::string& folder, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  DesktopRun run;
  run.dataFolder = folder;
  bool measured = false;
  run.onFirstPaint = [&](AppWindows& windows) {
    Form1& form1 = *windows.form1;
    SearchForm& form = *windows.searchForm;
    DbfDataset& dbf1 = form1.Dbf1();
    const long floorKiB = PeakResidentKiB();
    Clock::time_point start = Clock::now();
    double openMs = 0;
    AfterFirstPaint(form, [&] {
      openMs = Milliseconds(start);
      start = Clock::now();
      Key(form.DBGrid1, Qt::Key_End, Qt::ControlModifier);
      Paint(form);
      const double lastMs = Milliseconds(start);
      const std::string lastName = dbf1.fieldByName("NOM").asString();

      Key(form.DBGrid1, Qt::Key_Home, Qt::ControlModifier);
      Paint(form);
      constexpr int kNotches = 200;
      std::vector<double> notches;
      for (int i = 0; i < kNotches; ++i) {
        start = Clock::now();
        Notch(form.DBGrid1->viewport(), i < kNotches / 2 ? -120 : 120);
        Paint(form);
        notches.push_back(Milliseconds(start));
      }
      std::vector<double> pages;
      for (int i = 0; i < 50; ++i) {
        start = Clock::now();
        Key(form.DBGrid1, Qt::Key_PageDown);
        Paint(form);
        pages.push_back(Milliseconds(start));
      }
      const long windowKiB = PeakResidentKiB();
      start = Clock::now();
      const std::size_t copied = form.DBGrid1->clipboardText().size();
      const double copyMs = Milliseconds(start);
      std::sort(notches.begin(), notches.end());
      std::sort(pages.begin(), pages.end());

      std::printf(
          "%7ld exams: list icon clicked to the list window painted %6.1f ms, Ctrl+End %6.1f ms "
          "(%s), wheel notch median %5.2f ms max %5.2f ms, Page Down median %5.2f ms max "
          "%5.2f ms\n",
          rows, openMs, lastMs, lastName.c_str(), notches[notches.size() / 2], notches.back(),
          pages[pages.size() / 2], pages.back());
      std::printf(
          "%7ld exams: peak resident size at the main window's first paint %ld KiB, with the "
          "list window %ld KiB\n",
          rows, floorKiB, windowKiB);
      std::printf(
          "%7ld exams: text of the whole list for the clipboard %.0f ms (%zu bytes), peak "
          "resident size then %ld KiB\n",
          rows, copyMs, copied, PeakResidentKiB());
      std::fflush(stdout);
      SaveFigures(rows, form);
      measured = true;
      form.Image9Click();
    });
    form1.Image6Click();
    return false;
  };
  const int status = RunDesktop(argc, argv, run);
  return status == 0 && measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0) sizes.push_back(std::atol(argv[++i]));
  if (sizes.empty()) sizes = {10000, 100000};
  for (long rows : sizes) {
    const std::string folder = bench::NewFolder("brelvane-bench-list") + "/";
    // The table is made by a process of its own, so that the peak memory of the run is the
    // program's alone.
    const bool ok = bench::InChild([&] {
                      MakeTable(rows, folder);
                      return 0;
                    }) &&
                    bench::InChild([&] { return Run(rows, folder, argc, argv); });
    std::filesystem::remove_all(folder);
    if (!ok) {
      std::fprintf(stderr, "%ld exams: the run failed\n", rows);
      return 1;
    }
  }
  return 0;
}
