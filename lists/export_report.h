// The shared export step of both reports: the eight file kinds of the save dialogs and
// ExportReport, which runs a report once more through the filter of the chosen kind.
//
//   // a save command, once its dialog was confirmed (save_dialog.h):
//   ExportReport(examList, dialog.chosenPath().toStdString(), dialog.chosenIndex());
//
// The kind decides the content whatever extension the name has. The filter lives for that
// one run; the file appears under its name only once it is complete (export_file.h), and an
// error (folder not writable, disk full, a file another program holds) comes out of
// ExportReport with a message naming the file.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/report/core/export_file.h"

namespace brelvane {

class Report;

// Numbered by the dialogs' file-type index, 1-based, in the order the dialogs list them.
enum class ExportKind {
  ekCsv = 1,
  ekWord = 2,  // Rich Text Format under the .doc name
  ekHtml = 3,
  ekPdf = 4,
  ekRtf = 5,
  ekText = 6,
  ekExcel = 7,
  ekXml = 8,
};

struct ExportKindEntry {
  ExportKind kind;
  const char* label;      // the dialog's entry, byte for byte
  const char* mask;       // "*.csv"
  const char* extension;  // "csv": what a name typed without extension receives
};

const std::array<ExportKindEntry, 8>& ExportKinds();
// The entry of a file-type index 1 to 8; throws std::out_of_range otherwise.
const ExportKindEntry& ExportKindAt(int index);

// The filter of a kind, created for `path` (its temporary file exists from now on).
std::unique_ptr<ExportFilter> CreateExportFilter(ExportKind kind, const std::string& path,
                                                 std::shared_ptr<Env> env = Env::System());

// Runs `report` through the filter of the kind at `index` into `path`; returns once the file
// is in place, or throws the error of the filter, the report engine or the file system.
void ExportReport(Report& report, const std::string& path, int index);

}  // namespace brelvane
