/*
 * Turns technical errors and lock information into French messages that tell the user what to do.
 * ReadLockStamp finds who holds a record and RecordLockedMessage words it; ExplainErrorText
 * handles errors met while working, ExplainStartupError those met on opening the table. The
 * explained errors keep the original text at the end, for support. CreateAppWindowsOrExplain ties
 * the start-up part together: it tries to build the windows, shows the explanation on failure and,
 * where write access was the obstacle, offers one more attempt in read-only mode.
 */
#include "app/user_messages.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/index_repair.h"
#include "dbf/codec/messages.h"
#include "dbf/dataset/dbf_dataset.h"
#include "dbf/dbf_file.h"
#include "platform/os/file.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

QString Detail(const QString& original) {
  return QStringLiteral("\n\nDétail pour l'assistance : ") + original;
}

// The system's texts that reach a message, as the user would say them.
const struct {
  // Searched for as a substring, so it must match the system's English wording exactly; a system
  // that reports in another language gets no translation here.
  const char* system;
  const char* french;
} kSystemTexts[] = {
    {"Permission denied",
     "accès refusé : vous n'avez pas le droit d'écrire à cet endroit. Choisissez un autre "
     "dossier, ou demandez ce droit à l'administrateur du poste"},
    {"Read-only file system",
     "le disque est en lecture seule. Choisissez un dossier sur un autre disque"},
    {"No space left on device", "le disque est plein. Libérez de la place, puis recommencez"},
    {"Disk quota exceeded",
     "votre quota de disque est atteint. Libérez de la place, puis recommencez"},
    {"Not a directory",
     "une partie du chemin est un fichier et non un dossier. Choisissez un autre dossier"},
    {"No such file or directory", "le dossier n'existe pas. Choisissez un dossier existant"},
    {"Is a directory", "ce nom est celui d'un dossier. Choisissez un nom de fichier"},
    {"File name too long", "le nom est trop long. Choisissez un nom plus court"},
};

}  // namespace

// Returns nothing when the holder can't be told: no open file, a record number below 1, a short
// read, or a stamp with neither a host nor a valid time. Callers must treat the result as optional
// detail, not as proof that the row is free.
std::optional<LockHolder> ReadLockStamp(const DbfDataset& dbf, std::int32_t recNo) {
  DbfFile* file = dbf.dbfFile();
  if (file == nullptr || recNo <= 0) return std::nullopt;
  if (file->lockField() == nullptr) {
    // A table without lock stamps (the exam table has none) can still name a holder that runs
    // on this computer, as the system keeps the process behind each lock; since when is unknown.
    const LockWaitHolder system =
        file->describeLockHolder(static_cast<std::int64_t>(kHeaderLockOffset) - recNo, 1);
    if (system.host.empty()) return std::nullopt;
    LockHolder holder;
    holder.host = QString::fromStdString(system.host);
    return holder;
  }
  const DbfFieldDef& field = *file->lockField();
  // Bytes 2 to 4 of the stamp hold the time, 5 to 7 the date and the rest the host name, so a
  // field under 8 bytes can't be decoded.
  if (field.size() < 8 || file->recordSize() <= 0) return std::nullopt;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(file->recordSize()), 0);
  if (file->readPage(recNo, row.data()) < field.offset() + field.size()) return std::nullopt;
  const std::uint8_t* p = row.data() + field.offset();
  LockHolder holder;
  // Keeps printable ASCII only, which drops zero padding and control bytes. A field of exactly 8
  // bytes has no room for a host and leaves it empty.
  for (int i = 8; i < field.size(); ++i)
    if (p[i] >= 0x20 && p[i] < 0x7F) holder.host += QChar(p[i]);
  holder.host = holder.host.trimmed();
  // The year is stored as an offset from 1900: date bytes 124, 3, 5 with time bytes 14, 7, 0 give
  // 5 March 2024, 14:07:00.
  const QDate date(1900 + p[5], p[6], p[7]);
  const QTime time(p[2], p[3], p[4]);
  if (date.isValid() && time.isValid() && p[6] != 0) holder.since = QDateTime(date, time);
  if (holder.host.isEmpty() && !holder.since) return std::nullopt;
  return holder;
}

// Compares the end only, because the engine may put the dataset's name before its text.
bool IsRecordLockedText(const QString& errorText) {
  return errorText.endsWith(
      QString::fromUtf8(kRecordLocked.data(), static_cast<qsizetype>(kRecordLocked.size())));
}

// Each part of the holder text starts with its own space, so it fits straight after "poste" and an
// unknown holder leaves no gap. Host PC2 since 14:07 today gives "sur un autre poste « PC2 »
// depuis 14:07."; for an earlier day the date is added.
QString RecordLockedMessage(const std::optional<LockHolder>& holder, const QDate& today) {
  QString who;
  if (holder) {
    if (!holder->host.isEmpty()) who += QStringLiteral(" « %1 »").arg(holder->host);
    if (holder->since) {
      const QDateTime& since = *holder->since;
      who += since.date() == today
                 ? QStringLiteral(" depuis %1").arg(since.time().toString(QStringLiteral("HH:mm")))
                 : QStringLiteral(" depuis le %1 à %2")
                       .arg(since.date().toString(QStringLiteral("dd/MM/yyyy")),
                            since.time().toString(QStringLiteral("HH:mm")));
    }
  }
  return QStringLiteral(
             "Cet examen est en cours de modification sur un autre poste%1.\n\n"
             "Réessayez plus tard, quand la modification aura été validée ou annulée sur ce "
             "poste.")
      .arg(who);
}

// An empty result means there is no better wording and the caller should show the original text.
QString ExplainErrorText(const QString& errorText) {
  if (errorText == QStringLiteral("Grid contains no rows to print."))
    return QStringLiteral("La liste ne contient aucun examen : il n'y a rien à copier.") +
           Detail(errorText);
  for (const auto& known : kSystemTexts) {
    const QString system = QString::fromUtf8(known.system);
    if (!errorText.contains(system)) continue;
    // Only the system's part is replaced, so what surrounds it, such as a file name, stays. "X: No
    // space left on device" becomes "X: le disque est plein. Libérez de la place, puis
    // recommencez", and the full stop is added below.
    QString french = errorText;
    french.replace(system, QString::fromUtf8(known.french));
    if (!french.endsWith(QLatin1Char('.'))) french += QLatin1Char('.');
    return french + Detail(errorText);
  }
  return {};
}

// Goes from the most specific cause to a general message, so the result always has an explanation
// unless the error already carries its own. The flag is cleared first and set only for a refused
// write access, which gives the caller a defined value on every path.
QString ExplainStartupError(const std::exception& error, const std::string& dataFolder,
                            bool* readOnlyMayHelp) {
  if (readOnlyMayHelp) *readOnlyMayHelp = false;
  const QString original = QString::fromUtf8(error.what());
  if (dynamic_cast<const ExplainedOpenError*>(&error) != nullptr) return original;
  const QString folder = QString::fromStdString(dataFolder);
  // The folder appears twice in this text, as %1 both times; a single arg() call fills both.
  if (original.startsWith(QStringLiteral("Open: file not found:")))
    return QStringLiteral(
               "Le dossier « %1 » ne contient pas de table d'examens (brelvane.DBF).\n\n"
               "Si vos examens sont dans un autre dossier, démarrez BRELVANE sur ce dossier : "
               "brelvane --data-dir DOSSIER.\n"
               "Pour commencer avec une table d'examens vide : brelvane-table create \"%1\".")
               .arg(folder) +
           Detail(original);
  if (const auto* open = dynamic_cast<const FileOpenError*>(&error)) {
    // Tested before the error code: a conflict may carry an access code as well, and would then
    // wrongly lead to the read-only offer.
    if (open->sharingConflict())
      return QStringLiteral(
                 "La table d'examens du dossier « %1 » est ouverte en exclusivité par un autre "
                 "programme.\n\nFermez-la dans cet autre programme, puis redémarrez BRELVANE.")
                 .arg(folder) +
             Detail(original);
    // Other codes fall through to the text tests and the general message below.
    const int e = open->osError();
    if (e == EACCES || e == EPERM || e == EROFS) {
      if (readOnlyMayHelp) *readOnlyMayHelp = true;
      return QStringLiteral(
                 "BRELVANE n'a pas le droit d'écrire dans la table d'examens du dossier « %1 » "
                 "(dossier ou fichiers protégés en écriture, ou disque en lecture seule).\n\n"
                 "Demandez le droit d'écriture à l'administrateur du poste, ou ouvrez les "
                 "examens en lecture seule pour les consulter sans les modifier.")
                 .arg(folder) +
             Detail(original + QStringLiteral(" : ") + QString::fromUtf8(std::strerror(e)));
    }
  }
  // At start-up only a lock wait given up ends so: no row is locked by an open.
  if (original.endsWith(QStringLiteral("Record locked.")))
    return QStringLiteral(
               "Un autre poste garde la table d'examens du dossier « %1 » verrouillée, et "
               "BRELVANE a cessé d'attendre.\n\nRedémarrez BRELVANE quand ce poste aura fini "
               "d'écrire ; s'il est arrêté ou bloqué, redémarrez d'abord ce poste.")
               .arg(folder) +
           Detail(original);
  // The engine's text, with or without the dataset's name before it.
  if (original.endsWith(QStringLiteral("Invalid DBF file.")))
    return QStringLiteral(
               "Le fichier brelvane.DBF du dossier « %1 » n'est pas une table d'examens lisible "
               "(fichier endommagé ou d'un autre programme).\n\nRestaurez-le depuis une "
               "sauvegarde, ou démarrez BRELVANE sur un autre dossier : brelvane --data-dir "
               "DOSSIER.")
               .arg(folder) +
           Detail(original);
  return QStringLiteral(
             "La table d'examens du dossier « %1 » n'a pas pu être ouverte.\n\nVérifiez le "
             "dossier et ses fichiers, ou démarrez BRELVANE sur un autre dossier : brelvane "
             "--data-dir DOSSIER.")
             .arg(folder) +
         Detail(original);
}

QString ReadOnlyOpenQuestion() {
  return QStringLiteral(
      "Ouvrir les examens en lecture seule ? Vous pourrez les consulter, les imprimer et les "
      "enregistrer en fichier, mais pas les modifier.");
}

// Takes the options by value because the second attempt changes them. A null result means the user
// has already seen an error box or declined the read-only offer, so the caller has nothing more to
// report.
std::unique_ptr<AppWindows> CreateAppWindowsOrExplain(Form1Options options) {
  try {
    return CreateAppWindows(options);
  } catch (const std::exception& e) {
    bool readOnlyMayHelp = false;
    const QString text = ExplainStartupError(e, options.dataFolder, &readOnlyMayHelp);
    if (!readOnlyMayHelp) {
      ShowErrorBox(text);
      return nullptr;
    }
    if (ShowMessageBox(text + QStringLiteral("\n\n") + ReadOnlyOpenQuestion(), mkConfirmation,
                       mbYesNo, nullptr) != maYes)
      return nullptr;
  }
  // The earlier hook is copied before being replaced, and runs first so that it can't undo the
  // read-only setting. It may be empty, and calling an empty std::function throws.
  auto before = options.beforeOpen;
  options.beforeOpen = [before](DbfDataset& dbf) {
    if (before) before(dbf);
    dbf.setReadOnly(true);
  };
  try {
    return CreateAppWindows(options);
  } catch (const std::exception& again) {
    // No flag is passed this time: a second failure is final and the read-only question isn't
    // asked again.
    ShowErrorBox(ExplainStartupError(again, options.dataFolder));
    return nullptr;
  }
}

}  // namespace brelvane
