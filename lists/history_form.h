// The window "Évolution du QTc": every exam of the patient shown in the main window (same
// name as the name index compares it, same first name, blanks at the end ignored), as a chart
// of the Fridericia and Bazett values by exam date over the normal band, and as a table of
// the exams with their class, the change of Fridericia from the first exam (ΔQTc) and the
// alerts (Fridericia above 500 ms, ΔQTc above 60 ms). Picture buttons under the table print
// the history through the report preview, save it in the eight export kinds and close the
// window; Escape closes it too.
//
// The window is not modal: while it is open it follows the main window's current row.
//
//   HistoryForm history(&form1.DataSource1(), &form1, credits);   // made at its first use
//   history.showOver(&form1);      // the button beside the arrows, or Ctrl+H
//
// It reads the exams through a read-only open of its own of the exam table (history_data.h),
// one key range of NOM_IND per change of row; the main window's table does not move.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

#include "lists/history_data.h"
#include "lists/report_pictures.h"

class QLabel;
class QTableWidget;

namespace brelvane {

class DataSource;
class ExportSaveDialog;
class HistoryChart;
class HistoryReader;
class HistoryReport;
class PictureButton;

inline constexpr const char* kHistoryTitle = "Évolution du QTc";
// The help topic of the window (help/contexts.txt): "Rechercher un patient".
inline constexpr int kHistoryHelpContext = 6;

class HistoryForm : public QDialog {
  Q_OBJECT

 public:
  HistoryForm(DataSource* dataSource1, QWidget* form1, const ReportCredits& credits = {});
  ~HistoryForm() override;

  // Shows the history of the main window's current exam, beside `form1` the first time (or
  // against the screen's edge, clear of the arrows, when there is no room beside it), and
  // brings the window to the front when it is open already.
  void showOver(QWidget* form1);
  // Reads the history of the main window's current exam again.
  void reload();
  const PatientHistory& history() const { return history_; }
  HistoryReader& reader() { return *reader_; }
  HistoryReport& report() { return *report_; }
  // F1 in the window asks for its help topic (kHistoryHelpContext) through this.
  std::function<void(int context)> onHelp;
  // Reloads that followed the main window's moves (tests).
  int reloads() const { return reloads_; }

  // --- Components ---
  QLabel* LabelTitle = nullptr;
  QLabel* LabelPatient = nullptr;
  HistoryChart* Chart1 = nullptr;
  QTableWidget* Grid1 = nullptr;
  PictureButton* Image1 = nullptr;  // print
  PictureButton* Image6 = nullptr;  // save
  PictureButton* Image9 = nullptr;  // close
  // The save dialog, at 54, 44 from the window's corner, keeping its file type.
  ExportSaveDialog& SaveDialogFICHIERS();

  // --- Handlers ---
  void Image1Click();
  void Image6Click();
  void Image9Click();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  class Link;
  void rowChanged();
  void place(const QRect& main);
  void fillTable();
  QString folder() const;

  DataSource* dataSource1_;
  QPointer<QWidget> form1_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<HistoryReader> reader_;
  std::unique_ptr<HistoryReport> report_;
  PatientHistory history_;
  ExportSaveDialog* saveDialog_ = nullptr;
  bool placed_ = false;
  int reloads_ = 0;
};

// The 22 x 22 picture of the main window's history button: a small line chart.
QImage HistoryPicture();

}  // namespace brelvane
