// `brelvane-table export`: the exams as data for a spreadsheet, one row per exam in name
// order with every stored and computed field and the QT class, the same columns throughout:
//
//   CSV   ";" between values, UTF-8 with a byte-order mark and CR LF line ends, which French
//         spreadsheet programs open without asking; dates dd/mm/yyyy, whole numbers as they
//         are, a value holding ";", a double quote or a line break quoted ("" doubled)
//   XLSX  one worksheet "Examens": date cells (dd/mm/yyyy), number cells, the headings bold and
//         frozen above the rows; written row by row, so that a long table takes little memory
//
// The file appears under its name only once it is complete, and replaces an existing one with
// its mode, owner and group (export_file.h); the rows are exactly those of `dump`, whose
// columns come first, and `import` reads the CSV back (the computed columns are ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

class DbfDataset;

enum class TableExportFormat { tfCsv, tfXlsx };

// The computed columns the export writes after the stored ones: those of `dump`, then the
// class.
const std::vector<std::string_view>& ExportedComputedColumns();
inline constexpr std::string_view kClassColumn = "CLASSE";

// Writes every row of the open exam table `dbf1`, first to last; returns the number of rows.
// Throws ExportError (a French message naming the file) when the file cannot be written.
long ExportExamTable(DbfDataset& dbf1, TableExportFormat format, const std::string& path);

}  // namespace brelvane
