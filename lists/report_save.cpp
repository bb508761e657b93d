/*
 * Joins a preview window's save command to the save dialog, and finds the folder where such
 * dialogs open.
 */
#include "lists/report_save.h"

#include <QFileInfo>

#include "dbf/dataset/dbf_dataset.h"
#include "lists/save_dialog.h"
#include "platform/widgets/message_box.h"

namespace brelvane {

namespace {
// Where the dialog goes from the preview window's corner, as on the list window.
const QPoint kDialogOffset(54, 44);
}  // namespace

// The dialog is made anew for each save, so it opens on the first file type every time.
bool SaveFromPreview(Report& report, QWidget* preview, const PreviewSave& save) {
  ExportSaveDialog dialog(save.title, kDialogOffset, preview);
  return SaveReportThroughDialog(report, dialog, save.folder, save.proposedName,
                                 [&](const QString& fileName) {
                                   // Works on a copy, as save is constant; a notice without "%1"
                                   // is shown unchanged.
                                   QString notice = save.notice;
                                   notice.replace(QStringLiteral("%1"), fileName);
                                   ShowCenteredDialog(notice, mkInformation, mbOK, preview);
                                 });
}

// A data set of another kind, or a table without a path, gives an empty string. A relative path is
// completed from the current folder.
QString TableFolder(const DataSet& dataSet) {
  const auto* table = dynamic_cast<const DbfDataset*>(&dataSet);
  if (!table || table->tablePath().empty()) return QString();
  return QFileInfo(QString::fromStdString(table->tablePath())).absolutePath();
}

}  // namespace brelvane
