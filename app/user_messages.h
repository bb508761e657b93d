// What the user is told when something goes wrong: in French, in the user's words, with what
// to do. The engine's and the system's own text follows in a last paragraph, for support.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/app_windows.h"

namespace brelvane {

class DbfDataset;

// Who holds a row's lock and since when, as the table's lock stamp tells (tables with a
// "_DBASELOCK" field); nothing when the table keeps no stamp or the stamp is blank.
struct LockHolder {
  QString host;
  std::optional<QDateTime> since;
};
std::optional<LockHolder> ReadLockStamp(const DbfDataset& dbf, std::int32_t recNo);

// The error text of a row that another workstation holds ("Dbf1: Record locked.").
bool IsRecordLockedText(const QString& errorText);
// The exam is being changed on another workstation: who and since when when known, and to try
// again later. `today` writes a lock of today as a time alone.
QString RecordLockedMessage(const std::optional<LockHolder>& holder, const QDate& today);

// The French explanation of an error text that commands show; empty when there is nothing
// better to say than the text itself.
QString ExplainErrorText(const QString& errorText);

// The start-up error box's text for a table that could not be opened in `dataFolder`.
// `readOnlyMayHelp` is set when the table could still be opened read-only (no right to write
// there), so that the caller may offer it.
QString ExplainStartupError(const std::exception& error, const std::string& dataFolder,
                            bool* readOnlyMayHelp = nullptr);
// The question that offers a read-only open after ExplainStartupError set readOnlyMayHelp.
QString ReadOnlyOpenQuestion();

// The start of the program's windows on `options`: an open that fails is explained in one
// box (ExplainStartupError); where only the right to write is missing, the box asks whether
// to open the exams read-only, and "Oui" does. Null when the program must end.
std::unique_ptr<AppWindows> CreateAppWindowsOrExplain(Form1Options options);

}  // namespace brelvane
