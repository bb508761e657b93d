// The desktop program's start and run, shared by main() and the benches that time it, so that
// what is measured is what the program does: the French locale, the application object, the
// lock-wait observer, the six windows (the exam table opened, an index healed), the main window
// centred and shown, the open notices once it stands, then the message loop.
//
//   DesktopRun run;
//   run.dataFolder = ExamDataFolder(dataDirOption);
//   run.onFirstPaint = [](AppWindows& windows) { ... };   // optional
//   return RunDesktop(argc, argv, run);
//
// The environment switch BRELVANE_FIRST_PAINT (read by main(), see FirstPaintSwitch) prints
// the time of the main window's first paint and the peak resident size then, and with "quit"
// ends the program there: scripts time the start of the real program by it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace brelvane {

struct AppWindows;
struct OpenedAhead;

struct DesktopRun {
  // The folder of brelvane.DBF, ending in "/" (ExamDataFolder()).
  std::string dataFolder;
  // Called once, when the main window has been painted for the first time; the open notices
  // follow it unless it returns false, which ends the run there with status 0.
  std::function<bool(AppWindows& windows)> onFirstPaint;
  // Called when the progress window of a long open (a table mended after an interruption)
  // has been painted, before the main window exists.
  std::function<void()> onOpenProgressPainted;
};

// Calls `then` once, when `window` has been painted for the first time (the whole window, its
// children included, has gone to the screen).
void AfterFirstPaint(QWidget& window, std::function<void()> then);

// What the open ahead of the windows (OpenExamTableAheadShowingProgress) mended, and the
// windows' own open therefore no longer meets, joins the windows' open notices, once: a warning
// the windows' open gives again is left to it.
void AddOpenAheadNotices(AppWindows& windows, const OpenedAhead& ahead);

// The program from the application object to the end of its message loop: the exit status.
int RunDesktop(int& argc, char** argv, const DesktopRun& run);

// The peak resident size of this process so far, in KiB.
long PeakResidentKiB();

// BRELVANE_FIRST_PAINT: unset, nothing. "print": at the first paint the program writes to
// standard error
//   brelvane: first paint 123.4 ms after start, peak resident size 45678 KiB
// (after "brelvane: open progress window painted 234.5 ms after start" when the open had to
// mend the table) and runs on; "quit": the same, then it ends with status 0 before any notice is
// shown. The start is the moment given in BRELVANE_START_CLOCK (nanoseconds of the monotonic clock,
// taken by the launcher just before it starts the program), else the moment main() began.
struct FirstPaintSwitch {
  bool print = false;
  bool quit = false;
  std::chrono::steady_clock::time_point start;
};
std::optional<FirstPaintSwitch> FirstPaintSwitchFromEnvironment(
    std::chrono::steady_clock::time_point mainBegan);
// The handlers that carry out the switch.
std::function<bool(AppWindows&)> FirstPaintReporter(const FirstPaintSwitch& how);
std::function<void()> OpenProgressReporter(const FirstPaintSwitch& how);

}  // namespace brelvane
