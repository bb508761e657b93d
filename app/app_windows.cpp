#include "app/app_windows.h"

#include <QApplication>
#include <QIcon>

#include "platform/data/values.h"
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

}  // namespace

void SetUpApplication() {
  SetApplicationTitle(QString::fromUtf8(kApplicationTitle));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
}

std::unique_ptr<AppWindows> CreateAppWindows(const Form1Options& options) {
  auto windows = std::make_unique<RegisteredWindows>();
  windows->form1 = std::make_unique<Form1>(options);
  SetDialogOwner(windows->form1.get());
  windows->proposForm = std::make_unique<PendingWindow>("ProposForm");
  windows->formuleForm = std::make_unique<PendingWindow>("FormuleForm");
  windows->examSheetReport = std::make_unique<PendingWindow>("ExamSheetReport");
  // The list window's creation puts "/" back as the date separator for the rest of the run.
  windows->searchForm = std::make_unique<PendingWindow>("SearchForm");
  GlobalFormatSettings().dateSeparator = '/';
  windows->examListReport = std::make_unique<PendingWindow>("ExamListReport");
  g_windows = windows.get();
  return windows;
}

AppWindows* AppWindowsInstance() {
  return g_windows;
}

}  // namespace brelvane
