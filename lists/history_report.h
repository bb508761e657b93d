// The report of a patient's history (the window "Évolution du QTc" prints and saves it, and
// brelvane-report history writes it): an A4 page with the title, the patient's name, first
// name, birth date and sex, the chart of the exams and the table of the exams, continued on
// further pages with its column headings; the credit lines at the foot of every page.
//
//   HistoryReport report(credits);
//   report.setHistory(history);      // a copy: the pages keep what was printed
//   report.preview(window);          // or ExportReport(report, path, index)
#pragma once

#include "lists/history_data.h"
#include "lists/report_pictures.h"
#include "platform/report/report.h"

namespace brelvane {

class HistoryReport : public Report {
 public:
  explicit HistoryReport(const ReportCredits& credits = {});

  void setHistory(const PatientHistory& history);
  const PatientHistory& history() const { return *history_; }

  // The template's OnNeedData handler: one detail band per exam, in the order of the dates.
  void ReportNeedData(bool& moreData);

  // The file name a save proposes: "Evolution QTc NOM Prénom".
  QString proposedFileName() const;

 protected:
  void beforeRun() override;

 private:
  void showExam(std::size_t index);

  std::shared_ptr<const PatientHistory> history_;
  std::size_t next_ = 0;
};

}  // namespace brelvane
