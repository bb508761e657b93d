// What the desktop does when the exam table's index is damaged: with nobody else on the table it
// rebuilds the index from the rows (a progress window shows when that takes more than half a
// second) and says so; otherwise it explains in French what is wrong and what to do, the
// engine's own text as a second paragraph. A physician has no command line: the window never
// shows an empty or short table without a word.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/exam_table.h"

class QWidget;

namespace brelvane {

class Form1;

// How long a rebuild runs before its progress window shows; half a second unless a test says.
void SetIndexRebuildProgressDelay(int milliseconds);
// Whether the last rebuild showed its progress window.
bool IndexRebuildProgressShown();

// Rebuilds the index of the exam table of `folder` (RebuildExamIndex) on a worker thread, while
// this thread keeps the windows painted and shows a progress window, modal over `owner`, once
// the delay has passed. User input waits meanwhile.
ExamIndexRebuild RebuildExamIndexShowingProgress(const std::string& folder, QWidget* owner);

// What the open of the exam table does before the first exam can show is mostly nothing; after
// a writer died half way (an append, a change of the index) or with a tag missing it mends the
// table, which on a large table takes seconds. This opens the table of `folder` as Dbf1 opens
// it, on a worker thread, and closes it again, while this thread keeps painting and shows a
// progress window once the delay has passed; the windows' own open then finds the table sound.
// An error is left for that open to explain; a wait for another workstation's lock that lasts
// beyond the delay of the lock-wait notice is given up, so that the windows' own open waits
// with its notice. Returns what the open had to tell (the indexes it mended) to be told once
// the main window stands.
struct OpenedAhead {
  std::vector<std::string> warnings;
  bool progressShown = false;
};
// `shown` is called with the progress window when it shows.
OpenedAhead OpenExamTableAheadShowingProgress(
    const std::string& folder, const std::function<void(QWidget& progress)>& shown = {});
// How long the open goes on before its progress window shows; 150 ms unless a test says, so
// that a window is on the screen within the start the program promises.
void SetOpenAheadProgressDelay(int milliseconds);

// The notice that the index was rebuilt, and the explanations when it was not (the engine's
// text `engineText` as their second paragraph).
QString IndexRebuiltNotice(const ExamIndexRebuild& rebuilt, const std::string& engineText);
QString DamagedIndexExplanation(const ExamIndexRebuild& rebuilt, const std::string& folder,
                                const std::string& engineText);

// An error whose text is already the French explanation the user is shown (what is wrong, what
// to do, the engine's text last): shown as it is.
class ExplainedOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running program meets a damaged index in a walk (an arrow, the list, a report, a search):
// the exam table of `form1` is closed, the index rebuilt when nobody else holds the table, the
// table opened again at the row that was current, and the user told. An exam being typed is
// never dropped for it: the user is asked to finish it first. True: the error was dealt with.
bool HealDamagedIndex(Form1& form1, const std::string& folder, const std::exception& error,
                      QWidget* owner);

}  // namespace brelvane
