#include "app/app_windows.h"

#include <QApplication>
#include <QIcon>

#include "app/app_settings.h"
#include "platform/chart/db_chart.h"
#include "platform/widgets/french_qt.h"
#include "platform/widgets/message_box.h"

namespace brelvane {
namespace {

AppWindows* g_windows = nullptr;

// Keeps AppWindowsInstance() in step with the windows' life.
struct RegisteredWindows : AppWindows {
  ~RegisteredWindows() {
    if (g_windows == this) g_windows = nullptr;
    SetDialogOwner(nullptr);
  }
};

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
  windows->form1 = std::make_unique<Form1>(options);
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
  g_windows = windows.get();
  return windows;
}

AppWindows* AppWindowsInstance() {
  return g_windows;
}

}  // namespace brelvane
