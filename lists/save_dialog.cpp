#include "lists/save_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include "lists/export_report.h"
#include "platform/report/report_progress.h"
#include "platform/report/report_run.h"
#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {

ExportSaveDialog::Script& script() {
  static ExportSaveDialog::Script s;
  return s;
}

// The filter list the dialog works with: a pattern per kind that it can parse. The labels shown
// in its box are then put in place byte for byte; they are not patterns Qt could read (the
// CSV one has a square bracket, the HTML one two blanks after its parenthesis).
QStringList patternFilters() {
  QStringList filters;
  int i = 1;
  for (const ExportKindEntry& e : ExportKinds()) {
    filters << QStringLiteral("%1 (%2)").arg(i++).arg(QString::fromLatin1(e.mask));
  }
  return filters;
}

}  // namespace

ExportSaveDialog::ExportSaveDialog(const QString& title, QPoint offset, QWidget* owner)
    : QFileDialog(owner), offset_(offset) {
  setObjectName(QStringLiteral("SaveDialogFICHIERS"));
  setWindowTitle(title);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  // Qt's own dialog, not the desktop's: its position, its file types and its places can be set.
  // The replace question is this dialog's own, in French.
  setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  setNameFilters(patternFilters());
  QComboBox* box = fileTypeBox();
  if (box) {
    int i = 0;
    for (const ExportKindEntry& e : ExportKinds()) {
      box->setItemText(i++, QString::fromUtf8(e.label));
    }
  }
  // The dialog speaks French like the rest of the program, whatever translations the system has.
  setLabelText(QFileDialog::LookIn, QString::fromUtf8("Enregistrer dans :"));
  setLabelText(QFileDialog::FileName, QString::fromUtf8("Nom du fichier :"));
  setLabelText(QFileDialog::FileType, QString::fromUtf8("Type :"));
  setLabelText(QFileDialog::Accept, QString::fromUtf8("&Enregistrer"));
  setLabelText(QFileDialog::Reject, QString::fromUtf8("Annuler"));
  setSidebarUrls({});
  if (QWidget* places = findChild<QWidget*>(QStringLiteral("sidebar"))) places->hide();
  connect(this, &QFileDialog::filterSelected, this, [this] { useIndex(currentIndex()); });
}

QComboBox* ExportSaveDialog::fileTypeBox() const {
  return findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

QLineEdit* ExportSaveDialog::fileNameBox() const {
  return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

int ExportSaveDialog::currentIndex() const {
  QComboBox* box = fileTypeBox();
  return box ? box->currentIndex() + 1 : 1;
}

ExportSaveDialog::Script ExportSaveDialog::SetScript(Script s) {
  Script previous = std::move(script());
  script() = std::move(s);
  return previous;
}

void ExportSaveDialog::useIndex(int index) {
  setDefaultSuffix(QString::fromLatin1(ExportKindAt(index).extension));
}

void ExportSaveDialog::chooseIndex(int index) {
  ExportKindAt(index);  // throws for an index out of range
  selectNameFilter(patternFilters().at(index - 1));
  // selectNameFilter found the entry by its pattern text while the box shows the labels: set it
  // through the box, as a user's choice does.
  if (QComboBox* box = fileTypeBox()) {
    box->setCurrentIndex(index - 1);
    Q_EMIT box->activated(index - 1);
  }
  useIndex(index);
}

QString ShortenedFileName(const QString& name) {
  // A file name holds at most 255 bytes; the longest extension (".html") and the export's
  // temporary name beside the target ("." + name + ".xxxxxxxxxxxx.tmp") must fit as well.
  // A longer proposal would leave "Enregistrer" disabled without a word.
  constexpr qsizetype kMaxBytes = 255 - 5 - 18;
  QString shortened = name;
  while (!shortened.isEmpty() && shortened.toUtf8().size() > kMaxBytes) {
    shortened.chop(1);
    // Never half of a character outside the basic plane.
    if (!shortened.isEmpty() && shortened.back().isHighSurrogate()) shortened.chop(1);
  }
  return shortened;
}

bool ExportSaveDialog::run(const QString& startFolder, const QString& proposedName) {
  setDirectory(startFolder);
  chooseIndex(rememberedIndex_);
  selectFile(ShortenedFileName(proposedName));
  chosenPath_.clear();
  chosenIndex_ = 0;
  if (exec() != QDialog::Accepted) return false;
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return false;
  chosenPath_ = files.first();
  chosenIndex_ = currentIndex();
  rememberedIndex_ = chosenIndex_;
  return true;
}

void ExportSaveDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.size() == 1) {
    QFileInfo target(files.first());
    if (target.exists() && !target.isDir()) {
      const QString question =
          target.fileName() + QStringLiteral(" existe déjà.\nVoulez-vous le remplacer ?");
      if (ShowMessageBox(question, mkConfirmation, mbYesNo, this) != maYes) return;
    }
  }
  QFileDialog::accept();
}

void ExportSaveDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  SaveDialogPDFShow();
  if (script()) {
    QTimer::singleShot(0, this, [this] {
      if (script() && isVisible()) script()(*this);
    });
  }
}

// Once the dialog has appeared its frame goes to the offset from the calling window's corner,
// keeping its size, instead of being centred.
void ExportSaveDialog::SaveDialogPDFShow() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner) return;
  move(owner->frameGeometry().topLeft() + offset_);
  update();
}

bool SaveReportThroughDialog(Report& report, ExportSaveDialog& dialog, const QString& startFolder,
                             const QString& proposedName,
                             const std::function<void(const QString& fileName)>& confirm) {
  if (!dialog.run(startFolder, proposedName)) return false;
  const QString fileName = QFileInfo(dialog.chosenPath()).fileName();
  // A long run's progress window says what is being written, under the dialog's title.
  const ProgressCaption caption(
      dialog.windowTitle(),
      QString::fromUtf8("Enregistrement du fichier « %1 » en cours...").arg(fileName));
  try {
    ExportReport(report, dialog.chosenPath().toStdString(), dialog.chosenIndex());
  } catch (const ReportCancelled&) {
    // Annuler in the progress window: the export's temporary file is gone with its filter, and
    // the user asked for nothing more to be said.
    return false;
  }
  if (confirm) confirm(fileName);
  return true;
}

}  // namespace brelvane
