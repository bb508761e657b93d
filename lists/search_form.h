// The list window (unit rechercher): every exam of the exam table in a grid, in name order,
// sharing its current row with the main window through the main window's data source, with
// four picture buttons under the grid to copy the list to the clipboard, save the exam list
// report into a file, preview and print it, and close the window.
//
// Created once at start-up, after the main window (its creation sets the date separator of
// the whole program back to "/"), and shown modally any number of times:
//
//   SearchForm searchForm;                      // fifth window of start-up
//   searchForm.setDataSource(&form1.DataSource1());
//   searchForm.setListReport(&examList);        // the exam list report
//   searchForm.setMainWindow(&form1);           // centring, and the boxes' owner
//   searchForm.setExamDateText(form1.EditDATEText());
//   searchForm.setDataFolder(dataFolder);        // where the save dialog opens
//   searchForm.showModalOver(&form1);           // returns when the window closes
//
// It sees the main window only through what it is handed, so lists does not depend on app.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "lists/copy_db_grid.h"

class QPainter;

namespace brelvane {

class ExportSaveDialog;
class GradientPanel;
class Report;
class TitleBar;

// A picture that acts as a button: the hand pointer over it, a click on release, no keyboard
// access.
class PictureButton : public QLabel {
  Q_OBJECT

 public:
  explicit PictureButton(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

class SearchForm : public QDialog {
  Q_OBJECT

 public:
  explicit SearchForm(QWidget* parent = nullptr);
  ~SearchForm() override;

  void setDataSource(DataSource* dataSource1);
  void setListReport(Report* examList) { examList_ = examList; }
  // The window the list is centred over and whose boxes it shares.
  void setMainWindow(QWidget* form1) { form1_ = form1; }
  // The main window's hidden date text (today's date with blanks: "15 12 2026"), for the
  // file name a saved list is offered under.
  void setExamDateText(const QString& editDate) { editDate_ = editDate; }
  const QString& examDateText() const { return editDate_; }

  // Shows the window modally, caption-less, centred over `form1` (the screen when null);
  // returns when it closes.
  int showModalOver(QWidget* form1);

  // The folder the save dialog opens in (the data folder, ExamDataFolder() by default).
  void setDataFolder(const QString& folder) { dataFolder_ = folder; }
  const QString& dataFolder() const { return dataFolder_; }

  // --- Components ---
  GradientPanel* GradientPanel2 = nullptr;
  CopyDBGrid* DBGrid1 = nullptr;
  PictureButton* Image8 = nullptr;
  PictureButton* Image6 = nullptr;
  PictureButton* Image1 = nullptr;
  PictureButton* Image9 = nullptr;
  GradientPanel* GradientPanel1 = nullptr;
  // Type to find: letters typed in the grid go to the first exam, in name order, whose name
  // begins with them whatever their case and accents (name_search.h). The text shows here,
  // over the grid's lower edge, until 1.5 s pass without a key, Escape, a click or a move by
  // another key; Backspace takes a letter back; when no name begins with it the row stays
  // and the field turns red.
  QLabel* SearchField = nullptr;
  QString searchText() const { return searchText_; }
  bool searchFailed() const { return searchFailed_; }
  static constexpr int kSearchClearMs = 1500;
  // Placed 54, 44 pixels from the window's top-left corner when it appears; made at its
  // first use (a file dialog is slow to build) and kept, with the file type last chosen.
  ExportSaveDialog& SaveDialogFICHIERS();

  // --- Handlers ---
  void FormCreate();
  void DBGrid1DrawColumnCell(QPainter& painter, const QRect& rect, int column, const QString& text,
                             bool selected);
  void DBGrid1DblClick();
  void Image8Click();
  void Image6Click();
  void Image1Click();
  void Image9Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void centre();
  QWidget* boxOwner() const;
  DataSet* dbf1() const;
  // A key of the grid for the search; true when it was the search's.
  bool searchKey(QKeyEvent& event);
  void seekSearchText();
  void clearSearch();
  void showSearchField();

  TitleBar* titleBar_ = nullptr;
  Report* examList_ = nullptr;
  QPointer<QWidget> form1_;
  QString editDate_;
  QString dataFolder_;
  ExportSaveDialog* saveDialog_ = nullptr;
  QString searchText_;
  bool searchFailed_ = false;
  QTimer searchTimer_;
};

}  // namespace brelvane
