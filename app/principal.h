// The main window Form1: one exam of the exam table Dbf1 as a form of bound boxes, the
// commands that move between exams, create, modify, validate, cancel and delete them, and the
// buttons that open the other windows.
//
// Other windows reach the current exam through Dbf1() and DataSource1(), and the form's texts
// through the public components (EditNOM, EditPRENOM, EditEXAMEN, EditDATE, ...), named as in
// the window's design.
#pragma once

#include <QDate>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dataset/dbf_dataset.h"
#include "platform/chart/db_chart.h"
#include "platform/data/data_source.h"

class QDialog;
class QLabel;
class QLineEdit;
class QWheelEvent;

namespace brelvane {

class DBComboBox;
class HelpViewer;
class DBEdit;
class DBMaskEdit;
class DBSpinEdit;
class ExportSaveDialog;
class GradientButton;
class GradientPanel;
class ImageButton;
class TitleBar;
class WavePanel;
class WindowSnap;

struct Form1Options {
  // The folder of brelvane.DBF, ending in "/" (ExamDataFolder()).
  std::string dataFolder;
  // Today for the dates the window writes; the system's date when not set.
  std::optional<QDate> today;
  // Runs on the configured table before it opens (tests give it a failing file opener).
  std::function<void(DbfDataset&)> beforeOpen;
};

class Form1 : public QWidget {
  Q_OBJECT
 public:
  // Builds the window, opens the exam table and runs FormCreate. An error opening the table
  // is thrown out of here, with the engine's message.
  explicit Form1(const Form1Options& options, QWidget* parent = nullptr);
  ~Form1() override;

  DbfDataset& Dbf1() { return *dbf1_; }
  DataSource& DataSource1() { return dataSource1_; }
  QString EditDATEText() const;
  QString EditNOMText() const;
  QString EditPRENOMText() const;
  QString EditEXAMENText() const;
  // Whether Valider and Annuler are the visible pair (the editing layout).
  bool editingLayout() const { return editingLayout_; }
  // The first title line of both exam charts.
  void setChartTitles(const QString& title);
  QString chartTitle() const;

  // Tells the user, once, what the table's open left out and how to mend it (a production
  // index another program left unreadable: the exams then come in file order). The main
  // routine calls it once the window is on screen, so each notice is centred on it.
  void showOpenWarnings();

  // What "Quitter" does once confirmed: ends the application unless replaced (tests).
  std::function<void()> onQuit;

  // Handlers, named after the component and the event.
  void FormCreate();
  void Button3Click();   // Quitter, and the context menu
  void Button4Click();   // Nouveau
  void Button9Click();   // Valider
  void Button10Click();  // Modifier
  void Button11Click();  // Annuler
  void Button13Click();  // Supprimer
  void Button12Click();  // Enregistrer
  void Button1Click();   // Imprimer
  void Button6Click();   // Formules
  void Button7Click();   // A propos
  void Button8Click();   // Aide
  void Image4Click();    // first exam
  void Image2Click();    // previous exam
  void Image3Click();    // next exam
  void Image5Click();    // last exam
  void Image6Click();    // list window
  // The QT class into the charts' titles after every data event of DataSource1.
  void DataSource1DataChange(Field* field);
  // Swallows the wheel so that the chart neither scrolls nor zooms.
  void DBChart1MouseWheel(DbChart& sender, QWheelEvent& event, bool& handled);

  // --- Components, named as in the window's design ---
  TitleBar* TitleBar1;
  WindowSnap* WindowSnap1;
  GradientPanel* Banner;
  GradientPanel* ButtonStrip;
  GradientPanel* WaveBand;
  WavePanel* WavePanel1;
  DBEdit* EditNOM;
  DBEdit* EditPRENOM;
  DBMaskEdit* EdtNAISSANCE;
  DBMaskEdit* EditEXAMEN;
  DBComboBox* EditSEXE;
  DBSpinEdit* EDITFREQUENCE;
  DBEdit* EDITINTERVALLE;
  DBSpinEdit* EDITMAXIMAL;
  DBEdit* EDITBAZETT;
  DBEdit* EditFRIDERICIA;
  DBEdit* EDITHODGES;
  DBEdit* EDITRAUTAHARJU;
  DBEdit* EDITSAGIE;
  DBEdit* EditTABO;
  QLineEdit* EditDATE;
  GradientButton* Button4;
  GradientButton* Button9;
  GradientButton* Button10;
  GradientButton* Button11;
  GradientButton* Button13;
  GradientButton* Button12;
  GradientButton* Button1;
  GradientButton* Button6;
  GradientButton* Button8;
  GradientButton* Button7;
  GradientButton* Button3;
  ImageButton* Image2;
  ImageButton* Image3;
  ImageButton* Image4;
  ImageButton* Image5;
  ImageButton* Image6;
  // The exam charts: DBChart1 on the form, DBChart2 beyond its right edge as the template of
  // the exam sheet's chart.
  DbChart* DBChart1;
  DbChart* DBChart2;
  // The help pages: the index for "Aide", a topic for F1; closes its windows with this one.
  HelpViewer* HtmlHelp1;
  // The save dialog of "Enregistrer" (" Enregistrer la fiche"), placed at 146, 136 from the
  // window's corner; it keeps its file type from one save to the next.
  ExportSaveDialog* SaveDialogFICHIERS;
  QLabel* CreditLabel;
  QLabel* MailLabel;
  QLabel* LegalLabel;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildForm();
  void buildButtons();
  void buildDecorations();
  void setTabSequence();
  void setEditingLayout(bool editing);
  void openTableIfNeeded();
  void cancelQuietly();
  void notAvailable(const QString& what);
  void showSecondary(QDialog* window, TitleBar* titleBar);
  void helpKey();
  void moveRow(void (DataSet::*step)());
  // The boxes bound to stored fields, and whether `widget` is one of them or inside one.
  std::vector<QWidget*> formBoxes() const;
  bool isFormBox(QWidget* widget) const;
  // Name, first name and sex filled in; otherwise the user is told which is missing and the
  // focus goes there.
  bool requiredBoxesFilled();
  // The row is being edited or inserted and holds a change not yet in the file.
  bool hasUnsavedChanges() const;
  // Posts the row being edited or inserted (true when nothing is left to post); a missing box
  // or a refused post is said and the row stays as it is, everything typed kept.
  bool postRow();
  // Another workstation deleted the row being edited, or row `recNo` of the file.
  bool rowDeletedElsewhere();
  bool rowDeletedInFile(std::int32_t recNo) const;
  void recreateDeletedRow();
  bool storeDeletedRowAsNew();
  // Before the row is left (a move, a pick in the list, quitting): a row with changes asks
  // whether to save them. False when the row stays (Annuler, or a save that failed).
  bool leaveRowAsked(bool quitting);
  QDate today() const;
  // What the error boxes say instead of the engine's text; empty: the text itself.
  QString explainError(const QString& text) const;
  QString lockedMessage() const;

  std::unique_ptr<DbfDataset> dbf1_;
  DataSource dataSource1_;
  std::optional<QDate> today_;
  std::string dataFolder_;
  bool editingLayout_ = false;
  bool quitting_ = false;
  // The row being inserted holds the values of an exam another workstation deleted.
  bool recreatingDeleted_ = false;
};

}  // namespace brelvane
