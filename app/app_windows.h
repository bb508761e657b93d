// The program's six windows, created once at start-up in a fixed order and kept until exit:
//
//   1 Form1            main window (created first: it opens the exam table and writes EditDATE
//                      with blanks between day, month and year)
//   2 ProposForm       about window
//   3 FormuleForm      formulas window
//   4 ExamSheetReport  exam sheet report
//   5 SearchForm       exam list window (its creation puts the date separator back to "/")
//   6 ExamListReport   exam list report
//
// Windows not yet in the program stand as PendingWindow; each gets its class by changing its
// one line in CreateAppWindows() and its member's type here.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/formules.h"
#include "app/principal.h"
#include "app/propos.h"
#include "lists/exam_list_report.h"
#include "lists/exam_sheet_report.h"
#include "lists/search_form.h"

namespace brelvane {

// A window of the start-up order that this build does not have yet.
class PendingWindow : public QObject {
 public:
  explicit PendingWindow(const QString& className) { setObjectName(className); }
};

struct AppWindows {
  // Deleted through this type: what CreateAppWindows makes must unregister itself.
  virtual ~AppWindows() = default;

  // Declared first so that it goes last: the other windows see the exams through it.
  std::unique_ptr<Form1> form1;
  std::unique_ptr<ProposForm> proposForm;
  std::unique_ptr<FormuleForm> formuleForm;
  std::unique_ptr<ExamSheetReport> examSheetReport;
  std::unique_ptr<SearchForm> searchForm;
  std::unique_ptr<ExamListReport> examListReport;

  // The data folder the exam table was opened from.
  std::string dataFolder;
  // What the opening of the table did that the user must hear of once the main window shows
  // (the index found damaged and rebuilt), in order.
  std::vector<QString> openNotices;
};

// The application title ("BRELVANE 2.0"), which plain and error boxes show as their caption.
inline constexpr char kApplicationTitle[] = "BRELVANE 2.0";

// Sets the application's title and icon; call once the application object exists.
void SetUpApplication();

// Creates the six windows in order, none shown, and makes them the program's windows
// (AppWindowsInstance()). An error opening the exam table is thrown out of here, before any
// window but the main one exists. A damaged index is rebuilt first when nobody else holds the
// table (noted in openNotices); otherwise, and for a damaged table, the error thrown is the
// French explanation of what is wrong and what to do. While the windows live, a damaged index
// met later (an arrow, the list, a report) is healed or explained the same way.
std::unique_ptr<AppWindows> CreateAppWindows(const Form1Options& options);

// Shows the open notices (as information boxes over the main window), then forgets them.
void ShowOpenNotices(AppWindows& windows);

// The windows created last by CreateAppWindows(), null while there are none.
AppWindows* AppWindowsInstance();

}  // namespace brelvane
