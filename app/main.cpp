// BRELVANE: the main routine. Sets the application title, creates the six windows in their
// order (the main window opens the exam table), shows the main window and runs the message
// loop until the user quits. A table that cannot be opened ends the program with one error box
// and exit status 1, before any window is shown.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/app_windows.h"
#include "app/exam_table.h"
#include "app/user_messages.h"
#include "platform/widgets/french_qt.h"
#include "platform/widgets/guarded_application.h"
#include "platform/widgets/lock_wait_notice.h"
#include "platform/widgets/message_box.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "Usage: brelvane [--data-dir DIR]\n"
      "       brelvane --help | --version\n"
      "\n"
      "Starts BRELVANE on the exam table brelvane.DBF of the data folder: DIR when given,\n"
      "else $BRELVANE_DATA_DIR, else $HOME/Brelvane/. The table must exist\n"
      "(brelvane-table create DIR makes an empty one).\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> dataDir;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s\n", brelvane::kApplicationTitle);
      return 0;
    }
    if (std::strcmp(arg, "--data-dir") == 0 && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (std::strncmp(arg, "--data-dir=", 11) == 0) {
      dataDir = arg + 11;
    } else if (std::strncmp(arg, "-platform", 9) == 0 && i + 1 < argc) {
      ++i;  // Qt's own option, read by the application object
    } else {
      std::fprintf(stderr, "brelvane: unknown argument \"%s\"\n", arg);
      Usage(stderr);
      return 2;
    }
  }

  brelvane::PrepareFrenchSystemLocale();
  brelvane::GuardedApplication app(argc, argv);
  brelvane::SetUpApplication();
  // A wait for another workstation's lock is told, and can be given up, from start-up on.
  brelvane::DesktopLockWaitObserver lockWaits;
  const brelvane::ScopedLockWaitObserver observingLockWaits(&lockWaits);
  brelvane::Form1Options options;
  options.dataFolder = brelvane::ExamDataFolder(dataDir);
  // A table that cannot be opened is explained, with what to do, before any window shows;
  // where only the right to write is missing, the exams may still be opened read-only.
  std::unique_ptr<brelvane::AppWindows> windows = brelvane::CreateAppWindowsOrExplain(options);
  if (!windows) return 1;
  brelvane::Form1& form1 = *windows->form1;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    form1.move(area.center() - QPoint(form1.width() / 2, form1.height() / 2));
  }
  form1.show();
  QTimer::singleShot(0, &form1, [&form1, &windows] {
    brelvane::ShowOpenNotices(*windows);
    form1.showOpenWarnings();
  });
  const int status = app.exec();
  windows.reset();
  return status;
}
