#include "app/index_repair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/principal.h"
#include "platform/os/lock_wait.h"
#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

int gProgressDelay = 500;
bool gProgressShown = false;

// The engine's own text, last, as every message of the program ends.
QString Paragraph(const std::string& engineText) {
  return engineText.empty() ? QString()
                            : QString::fromUtf8("\n\nDétail pour l'assistance : ") +
                                  QString::fromStdString(engineText);
}

}  // namespace

void SetIndexRebuildProgressDelay(int milliseconds) {
  gProgressDelay = milliseconds;
}

bool IndexRebuildProgressShown() {
  return gProgressShown;
}

namespace {

// Runs `work` on a worker thread while this thread keeps the windows painted (user input waits)
// and shows a progress window with `text`, modal over `owner`, once `delay` has passed. True
// when the window showed. The worker touches nothing of this thread's: only files and objects
// of its own, its results read once it has ended.
bool RunShowingProgress(const std::function<void()>& work, const QString& text, QWidget* owner,
                        int delay, const std::function<void(QWidget&)>& shown = {}) {
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable ended;
  std::thread worker([&] {
    work();
    const std::lock_guard<std::mutex> lock(mutex);
    done.store(true);
    ended.notify_all();
  });
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QProgressDialog> progress;
  while (!done.load()) {
    if (!progress && clock.elapsed() >= delay) {
      progress = std::make_unique<QProgressDialog>(text, QString(), 0, 0, owner);
      progress->setWindowTitle(QStringLiteral("BRELVANE"));
      progress->setWindowModality(Qt::ApplicationModal);
      progress->setCancelButton(nullptr);
      progress->setMinimumDuration(0);
      progress->show();
      if (shown) shown(*progress);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // Back to the events every few milliseconds, at once when the work is done.
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return done.load(); });
  }
  worker.join();
  return progress != nullptr;
}

int gOpenAheadDelay = 150;

// A wait for a lock during the open ahead: given up once it lasts as long as the desktop lets a
// wait go on before it speaks of it. Asked on the worker thread; it keeps no state.
class OpenAheadLockWaits : public LockWaitObserver {
 public:
  bool stillWaiting(const LockWait& wait) override {
    return wait.waitedMilliseconds() < kLockWaitNoticeMilliseconds;
  }
};

}  // namespace

ExamIndexRebuild RebuildExamIndexShowingProgress(const std::string& folder, QWidget* owner) {
  ExamIndexRebuild result;
  gProgressShown = RunShowingProgress(
      [&] { result = RebuildExamIndex(folder); },
      QString::fromUtf8("Reconstruction de l'index des examens en cours, veuillez patienter…"),
      owner, gProgressDelay);
  return result;
}

void SetOpenAheadProgressDelay(int milliseconds) {
  gOpenAheadDelay = milliseconds;
}

OpenedAhead OpenExamTableAheadShowingProgress(const std::string& folder,
                                              const std::function<void(QWidget&)>& shown) {
  OpenedAhead opened;
  OpenAheadLockWaits lockWaits;
  const ScopedLockWaitObserver observing(&lockWaits);
  opened.progressShown = RunShowingProgress(
      [&] {
        try {
          DbfDataset dbf1;
          ConfigureDbf1(dbf1, folder);
          dbf1.open();
          opened.warnings = dbf1.openWarnings();
          dbf1.close();
        } catch (const std::exception&) {
          // The windows' own open meets it again and explains it.
        }
      },
      QString::fromUtf8("Ouverture du fichier des examens en cours, veuillez patienter…"), nullptr,
      gOpenAheadDelay, shown);
  return opened;
}

QString IndexRebuiltNotice(const ExamIndexRebuild& rebuilt, const std::string& engineText) {
  return QString::fromUtf8(
             "L'index des examens (brelvane.mdx) était endommagé : BRELVANE l'a reconstruit à "
             "partir des %1 fiches du fichier des examens. Aucun examen n'a été perdu, et tous "
             "sont de nouveau présentés dans l'ordre des noms.")
             .arg(rebuilt.rows) +
         Paragraph(engineText);
}

QString DamagedIndexExplanation(const ExamIndexRebuild& rebuilt, const std::string& folder,
                                const std::string& engineText) {
  QString text = QString::fromUtf8(
      "L'index des examens (brelvane.mdx) est endommagé : BRELVANE ne peut pas présenter les "
      "examens dans l'ordre des noms sans risquer d'en cacher certains.\n");
  switch (rebuilt.outcome) {
    case ExamIndexRebuild::irInUse:
      text += QString::fromUtf8(
          "Le fichier des examens est ouvert sur un autre poste ou dans un autre programme, et "
          "l'index ne peut être reconstruit que lorsque personne d'autre ne l'utilise. Fermez "
          "BRELVANE sur les autres postes, puis relancez-le ici : l'index sera reconstruit à "
          "partir des examens, sans aucune perte.");
      break;
    case ExamIndexRebuild::irNotExamTable:
      text += QString::fromUtf8(
          "Les champs du fichier des examens sont eux aussi endommagés : l'index ne peut pas "
          "être reconstruit. Restaurez le fichier brelvane.DBF à partir d'une copie de "
          "sauvegarde.");
      break;
    default:
      text += QString::fromUtf8(
                  "La reconstruction de l'index a échoué (%1). Vérifiez qu'il reste de la "
                  "place sur le disque et que le dossier %2 est accessible en écriture, puis "
                  "relancez BRELVANE, ou reconstruisez l'index avec la commande : "
                  "brelvane-table reindex \"%2\"")
                  .arg(QString::fromStdString(rebuilt.error), QString::fromStdString(folder));
      break;
  }
  return text + Paragraph(engineText);
}

bool HealDamagedIndex(Form1& form1, const std::string& folder, const std::exception& error,
                      QWidget* owner) {
  const std::string engineText = error.what();
  DbfDataset& dbf1 = form1.Dbf1();
  if (dbf1.state() == dsEdit || dbf1.state() == dsInsert) {
    // Closing the table would drop what is being typed.
    ShowErrorBox(QString::fromUtf8("L'index des examens (brelvane.mdx) est endommagé. Validez "
                                   "ou annulez d'abord l'examen en cours : BRELVANE "
                                   "reconstruira l'index au prochain déplacement.") +
                     Paragraph(engineText),
                 owner);
    return true;
  }
  const Bookmark current = dbf1.active() ? dbf1.bookmark() : Bookmark();
  dbf1.close();
  const ExamIndexRebuild rebuilt = RebuildExamIndexShowingProgress(folder, owner);
  try {
    dbf1.open();
    if (!current.empty()) {
      try {
        dbf1.gotoBookmark(current);
      } catch (const std::exception&) {
        // The row is gone (another workstation): the first exam stays current.
      }
    }
  } catch (const std::exception& again) {
    if (rebuilt.outcome == ExamIndexRebuild::irRebuilt) {
      ShowErrorBox(QString::fromUtf8(again.what()), owner);
      return true;
    }
  }
  if (rebuilt.outcome == ExamIndexRebuild::irRebuilt) {
    ShowCenteredDialog(IndexRebuiltNotice(rebuilt, engineText), mkInformation, mbOK, owner);
  } else {
    ShowErrorBox(DamagedIndexExplanation(rebuilt, folder, engineText), owner);
  }
  return true;
}

}  // namespace brelvane
