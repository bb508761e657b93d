// The save command of the reports' own preview window: the save dialog with the export kinds
// opens over the preview in the folder of the report's exam table, proposing the name that the
// report's save command on its window proposes; the chosen kind is written by a fresh run of
// the report, and a notice confirms it.
//
//   report.setPreviewSaveCommand([](Report& r, QWidget* preview) {
//     SaveFromPreview(r, preview, {" Enregistrer la liste", "Liste des examens_15 12 2026",
//                                  folder, "La liste des examens a bien été enregistrée !"});
//   });
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace brelvane {

class DataSet;
class Report;

struct PreviewSave {
  QString title;         // the dialog's title
  QString proposedName;  // no folder, no extension
  QString folder;        // where the dialog opens
  QString notice;        // shown once the file is written; "%1" stands for its name
};

// False when the user cancelled the dialog. Export errors propagate (the preview shows them).
bool SaveFromPreview(Report& report, QWidget* preview, const PreviewSave& save);

// The folder of the data set's table file ("" when it has none): where the dialogs open.
QString TableFolder(const DataSet& dataSet);

}  // namespace brelvane
