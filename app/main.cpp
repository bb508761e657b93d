// BRELVANE: the main routine. Sets the application title, creates the six windows in their
// order (the main window opens the exam table), shows the main window and runs the message
// loop until the user quits. A table that cannot be opened ends the program with one error box
// and exit status 1, before any window is shown.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/app_windows.h"
#include "app/desktop_run.h"
#include "app/exam_table.h"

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
  const auto mainBegan = std::chrono::steady_clock::now();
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

  brelvane::DesktopRun run;
  run.dataFolder = brelvane::ExamDataFolder(dataDir);
  if (const auto firstPaint = brelvane::FirstPaintSwitchFromEnvironment(mainBegan)) {
    run.onFirstPaint = brelvane::FirstPaintReporter(*firstPaint);
    run.onOpenProgressPainted = brelvane::OpenProgressReporter(*firstPaint);
  }
  return brelvane::RunDesktop(argc, argv, run);
}
