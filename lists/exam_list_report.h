// The exam list report (instance ExamList): every exam of the exam table on one line (name,
// first name, birth date, exam date, sex) in the table's active index order, 31 lines on the
// first A4 page and 37 on each following one, the banner and title on the first page, the
// column headings and the credit lines on every page, the decorative strip down each page.
//
//   ExamListReport examList(dbf1);       // created once at start-up, after the list window
//   examList.preview(listWindow);        // print command of the list window
//   examList.prepare(); ExportReport(examList, path, index);   // its save command
//
// The run walks the table itself, from its first row to its last, and leaves it on its last
// row: the windows that share the table show that exam afterwards.
#pragma once

#include "lists/report_pictures.h"
#include "platform/report/report.h"

namespace brelvane {

class DataSet;

class ExamListReport : public Report {
 public:
  explicit ExamListReport(DataSet& dbf1, const ReportCredits& credits = {});

  // The template's OnNeedData handler: the table feeds the run, so there is nothing to do.
  void ReportNeedData(bool& moreData);
};

}  // namespace brelvane
