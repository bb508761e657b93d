// The exam sheet (instance ExamSheet): one A4 page of the current exam of the exam table,
// with the patient's identity, heart rate, RR, the longest QT, the chart of the six corrected
// QT values and the six values with their units.
//
// The sheet reads the main window's things without knowing the main window: it is handed the
// exam table and the models of the two exam charts when it is created.
//
//   ExamSheetReport examSheet(dbf1, &form1.DBChart1->chart(), &form1.DBChart2->chart());
//   examSheet.preview(&form1);          // "Imprimer"
//   examSheet.prepare(); ExportReport(examSheet, path, index);   // "Enregistrer"
//
// A run moves no row. Each run's OnNeedData (ReportNeedData, called twice per run) copies
// DBChart2 into the sheet's own chart (settings, then clones of its series), takes DBChart1's
// first title line, and writes the value labels.
#pragma once

#include "lists/report_pictures.h"
#include "platform/chart/chart_model.h"
#include "platform/report/report.h"

namespace brelvane {

class DataSet;

class ExamSheetReport : public Report {
 public:
  // `dbChart1` and `dbChart2` may be null (no window charts yet): the sheet's chart then keeps
  // the series of its previous run, or its placeholder.
  ExamSheetReport(DataSet& dbf1, const Chart* dbChart1, const Chart* dbChart2,
                  const ReportCredits& credits = {});

  void setCharts(const Chart* dbChart1, const Chart* dbChart2);

  // The template's OnNeedData handler; it never changes `moreData`.
  void ReportNeedData(bool& moreData);

  // The chart drawn in ReportChart1.
  Chart& ReportDBChart1() { return reportDBChart1_; }

 private:
  DataSet& dbf1_;
  const Chart* dbChart1_;
  const Chart* dbChart2_;
  Chart reportDBChart1_;
};

// The same chart again, for a page to keep: settings and a clone of each series.
std::shared_ptr<Chart> CopyChart(const Chart& chart);

}  // namespace brelvane
