/*
 * Builds the windows, keeps a global pointer to the set and ties error handling to its life.
 * CreateAppWindows opens the main window first, since several later ones take its data source,
 * table or charts, and registers the set once all of them exist. A damaged index met while opening
 * is rebuilt and noted in openNotices for ShowOpenNotices to show later; one met afterwards goes
 * to the error reaction installed here. Destroying the set undoes the registration.
 */
#include "app/app_windows.h"

#include <QApplication>
#include <QIcon>
#include <stdexcept>

#include "app/app_settings.h"
#include "app/index_repair.h"
#include "platform/chart/db_chart.h"
#include "platform/widgets/french_qt.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

AppWindows* g_windows = nullptr;

// Keeps AppWindowsInstance() in step with the windows' life.
struct RegisteredWindows : AppWindows {
  // Runs before the base's members are destroyed, so a registered set is already unreachable while
  // its windows go.
  ~RegisteredWindows() {
    // False for a set whose creation threw before registration: it must not clear another set's
    // pointer or reaction.
    if (g_windows == this) {
      g_windows = nullptr;
      SetErrorReaction(nullptr);
    }
    SetDialogOwner(nullptr);
  }
};

// The main window, with the exam table open. An index found damaged is rebuilt once when nobody
// else holds the table; what cannot be mended is explained.
std::unique_ptr<Form1> OpenMainWindow(const Form1Options& options, std::vector<QString>& notices) {
  for (bool rebuilt = false;;) {
    try {
      return std::make_unique<Form1>(options);
    } catch (const std::exception& e) {
      if (!IsDamagedIndexError(e)) throw;
      ExamIndexRebuild rebuild;
      // A second damage error finds `rebuilt` true and skips this, so the loop cannot rebuild over
      // and over.
      if (!rebuilt) rebuild = RebuildExamIndexShowingProgress(options.dataFolder, nullptr);
      if (rebuild.outcome != ExamIndexRebuild::irRebuilt) {
        throw ExplainedOpenError(
            DamagedIndexExplanation(rebuild, options.dataFolder, e.what()).toStdString());
      }
      notices.push_back(IndexRebuiltNotice(rebuild, e.what()));
      rebuilt = true;
    }
  }
}

ReportCredits Credits() {
  ReportCredits credits;
  credits.authorLine = std::string("Logiciel développé par ") + kAuthor;
  return credits;
}

}  // namespace

void SetUpApplication() {
  SetApplicationTitle(QString::fromUtf8(kApplicationTitle));
  UseFrenchForQt();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
}

std::unique_ptr<AppWindows> CreateAppWindows(const Form1Options& options) {
  auto windows = std::make_unique<RegisteredWindows>();
  windows->dataFolder = options.dataFolder;
  windows->form1 = OpenMainWindow(options, windows->openNotices);
  SetDialogOwner(windows->form1.get());
  windows->proposForm = std::make_unique<ProposForm>();
  windows->formuleForm = std::make_unique<FormuleForm>(windows->form1->DataSource1());
  windows->examSheetReport =
      std::make_unique<ExamSheetReport>(windows->form1->Dbf1(), &windows->form1->DBChart1->chart(),
                                        &windows->form1->DBChart2->chart(), Credits());
  // The list window's creation puts "/" back as the date separator for the rest of the run.
  windows->searchForm = std::make_unique<SearchForm>();
  windows->searchForm->setDataSource(&windows->form1->DataSource1());
  windows->searchForm->setMainWindow(windows->form1.get());
  windows->searchForm->setExamDateText(windows->form1->EditDATEText());
  windows->searchForm->setDataFolder(QString::fromStdString(options.dataFolder));
  windows->examListReport = std::make_unique<ExamListReport>(windows->form1->Dbf1(), Credits());
  windows->searchForm->setListReport(windows->examListReport.get());
  // Published last: if a step above throws, no half-built set becomes reachable.
  g_windows = windows.get();
  // Looks the windows up when the error arrives instead of capturing them, and returns false once
  // they are gone.
  SetErrorReaction([](const std::exception& error, QWidget* owner) {
    AppWindows* open = AppWindowsInstance();
    if (open == nullptr || !open->form1 || !IsDamagedIndexError(error)) return false;
    return HealDamagedIndex(*open->form1, open->dataFolder, error,
                            owner != nullptr ? owner : open->form1.get());
  });
  return windows;
}

void ShowOpenNotices(AppWindows& windows) {
  // Emptied before the first box, so a call made while a box is open cannot repeat the notices.
  const std::vector<QString> notices = std::move(windows.openNotices);
  windows.openNotices.clear();
  for (const QString& notice : notices)
    ShowCenteredDialog(notice, mkInformation, mbOK, windows.form1.get());
}

AppWindows* AppWindowsInstance() {
  return g_windows;
}

}  // namespace brelvane
