#include "app/desktop_run.h"

#include <sys/resource.h>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/index_repair.h"
#include "app/user_messages.h"
#include "platform/widgets/french_qt.h"
#include "platform/widgets/guarded_application.h"
#include "platform/widgets/lock_wait_notice.h"

namespace brelvane {

namespace {

// Calls `then` once the window's first paint has gone to the screen: the paint event starts
// the painting of the whole window, and a zero timer set from it runs once that is over.
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget& window, std::function<void()> then)
      : QObject(&window), window_(window), then_(std::move(then)) {
    window_.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      window_.removeEventFilter(this);
      QTimer::singleShot(0, this, [this] {
        const std::function<void()> then = std::move(then_);
        deleteLater();
        then();
      });
    }
    return false;
  }

 private:
  QWidget& window_;
  std::function<void()> then_;
  bool seen_ = false;
};

}  // namespace

void AfterFirstPaint(QWidget& window, std::function<void()> then) {
  new FirstPaintWatch(window, std::move(then));
}

void AddOpenAheadNotices(AppWindows& windows, const OpenedAhead& ahead) {
  const std::vector<std::string>& told = windows.form1->Dbf1().openWarnings();
  for (const std::string& warning : ahead.warnings) {
    if (std::find(told.begin(), told.end(), warning) == told.end())
      windows.openNotices.push_back(QString::fromStdString(warning));
  }
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int RunDesktop(int& argc, char** argv, const DesktopRun& run) {
  PrepareFrenchSystemLocale();
  GuardedApplication app(argc, argv);
  SetUpApplication();
  // A wait for another workstation's lock is told, and can be given up, from start-up on.
  DesktopLockWaitObserver lockWaits;
  const ScopedLockWaitObserver observingLockWaits(&lockWaits);
  Form1Options options;
  options.dataFolder = run.dataFolder;
  // A table a dead writer left half changed is mended by its open, which takes seconds on a
  // large one: that open goes first, with a window that says so, rather than a screen with
  // nothing on it.
  const OpenedAhead ahead =
      OpenExamTableAheadShowingProgress(run.dataFolder, [&run](QWidget& progress) {
        if (run.onOpenProgressPainted) AfterFirstPaint(progress, run.onOpenProgressPainted);
      });
  // A table that cannot be opened is explained, with what to do, before any window shows;
  // where only the right to write is missing, the exams may still be opened read-only.
  std::unique_ptr<AppWindows> windows = CreateAppWindowsOrExplain(options);
  if (!windows) return 1;
  Form1& form1 = *windows->form1;
  AddOpenAheadNotices(*windows, ahead);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    form1.move(area.center() - QPoint(form1.width() / 2, form1.height() / 2));
  }
  // What the open has to tell waits for the window to stand, so that each box is centred on it.
  AfterFirstPaint(form1, [&] {
    if (run.onFirstPaint && !run.onFirstPaint(*windows)) {
      QCoreApplication::exit(0);
      return;
    }
    ShowOpenNotices(*windows);
    form1.showOpenWarnings();
  });
  form1.show();
  const int status = app.exec();
  windows.reset();
  return status;
}

std::optional<FirstPaintSwitch> FirstPaintSwitchFromEnvironment(
    std::chrono::steady_clock::time_point mainBegan) {
  const char* mode = std::getenv("BRELVANE_FIRST_PAINT");
  if (mode == nullptr || *mode == 0) return std::nullopt;
  FirstPaintSwitch how;
  how.print = true;
  how.quit = std::string(mode) == "quit";
  how.start = mainBegan;
  if (const char* clock = std::getenv("BRELVANE_START_CLOCK"); clock != nullptr && *clock != 0) {
    char* end = nullptr;
    const long long ns = std::strtoll(clock, &end, 10);
    if (end != clock && *end == 0 && ns > 0)
      how.start = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
  }
  return how;
}

std::function<void()> OpenProgressReporter(const FirstPaintSwitch& how) {
  return [how] {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - how.start)
            .count();
    std::fprintf(stderr, "brelvane: open progress window painted %.1f ms after start\n", ms);
    std::fflush(stderr);
  };
}

std::function<bool(AppWindows&)> FirstPaintReporter(const FirstPaintSwitch& how) {
  return [how](AppWindows&) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - how.start)
            .count();
    std::fprintf(stderr, "brelvane: first paint %.1f ms after start, peak resident size %ld KiB\n",
                 ms, PeakResidentKiB());
    std::fflush(stderr);
    return !how.quit;
  };
}

}  // namespace brelvane
