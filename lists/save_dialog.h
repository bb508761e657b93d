// The save dialog of both save commands (SaveDialogFICHIERS of the main window and of the list
// window): the eight file kinds of export_report.h with their labels byte for byte, the start
// folder, the proposed name, the file type chosen at the last completed use of the same dialog,
// the extension of the chosen type added to a name typed without one, a confirmation before an
// existing file is replaced, no places bar, and the window moved to its offset from the calling
// window's top-left corner when it appears.
//
//   // a member of the window, made once:
//   ExportSaveDialog SaveDialogFICHIERS{" Enregistrer la liste", QPoint(54, 44), this};
//   // the save command (the report runs once the file is chosen):
//   if (!SaveDialogFICHIERS.run(QString::fromStdString(ExamDataFolder()),
//                               "Liste des examens_" + EditDATE))
//     return;                                        // cancelled: nothing written, no message
//   ExportReport(examList, SaveDialogFICHIERS.chosenPath().toStdString(),
//                SaveDialogFICHIERS.chosenIndex());  // throws on failure: no confirmation
//   ShowCenteredDialog("La liste des examens a bien été enregistrée !                ",
//                      mkInformation, mbOK, this);
//
// Tests drive the real dialog through SetScript: the script runs once the dialog is on the
// screen and chooses a type, types a name and accepts or rejects it, as a user would.
#pragma once

#include <QFileDialog>
#include <QPoint>
#include <QString>
#include <functional>

class QComboBox;
class QLineEdit;

namespace brelvane {

class ExportSaveDialog : public QFileDialog {
  Q_OBJECT

 public:
  // `offset`: where the dialog's frame goes, from the top-left corner of `owner`'s frame.
  ExportSaveDialog(const QString& title, QPoint offset, QWidget* owner);

  // Shows the dialog modally in `startFolder` with `proposedName` (no folder, no extension).
  // True when the user confirmed a name; then chosenPath() and chosenIndex() hold the choice,
  // and the next run opens on the same file type.
  bool run(const QString& startFolder, const QString& proposedName);

  // The full path of the chosen file, the extension of its type added when it had none.
  QString chosenPath() const { return chosenPath_; }
  // The chosen file type, 1 to 8 (ExportKind).
  int chosenIndex() const { return chosenIndex_; }
  // The file type the next run opens with: 1 until a run was confirmed.
  int rememberedIndex() const { return rememberedIndex_; }

  QPoint offset() const { return offset_; }
  // The file-type index the dialog shows now.
  int currentIndex() const;

  // For tests: the dialog's file type and file name boxes.
  QComboBox* fileTypeBox() const;
  QLineEdit* fileNameBox() const;

  // Replaces what the user does: called once the dialog is shown (an empty script puts back
  // the user). Returns the previous script.
  using Script = std::function<void(ExportSaveDialog& dialog)>;
  static Script SetScript(Script script);

  // Chooses the file type as a user does in its box (1 to 8).
  void chooseIndex(int index);

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SaveDialogPDFShow();
  void useIndex(int index);

  QPoint offset_;
  QString chosenPath_;
  int chosenIndex_ = 0;
  int rememberedIndex_ = 1;
};

// `name` cut, at a character, so that a file of that name with any of the eight extensions can
// be written (names of 255 bytes at most).
QString ShortenedFileName(const QString& name);

class Report;

// The save commands from the dialog on: the proposed name, the dialog, ExportReport with the
// chosen path and type (the report runs then, its progress window showing after half a
// second), then `confirm` with the chosen file's name (no folder). False when the user
// cancelled the dialog or the run (Annuler in the progress window): nothing written, nothing
// shown, no file left of the run. An export error propagates to the caller's error box and
// `confirm` is not called.
bool SaveReportThroughDialog(Report& report, ExportSaveDialog& dialog, const QString& startFolder,
                             const QString& proposedName,
                             const std::function<void(const QString& fileName)>& confirm);

}  // namespace brelvane
