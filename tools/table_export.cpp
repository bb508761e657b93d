/*
 * Writes the exam table out as CSV or XLSX, one row per exam under a heading row. ExportExamTable
 * has Columns resolve the headings and field pointers once, then passes that list to WriteCsv or
 * WriteXlsx, which walks the dataset from first() to eof(). The walk moves the dataset's own
 * cursor, and both the field pointers and ClassOf read whichever row it stands on. Commit comes
 * last, so an exception from either writer leaves before the target is replaced.
 */
#include "tools/table_export.h"

#include <xlsxwriter.h>

#include <optional>

#include "app/exam_classification.h"
#include "app/exam_record.h"
#include "dbf/dataset/dbf_dataset.h"
#include "platform/report/core/export_file.h"
#include "tools/table_text.h"

namespace brelvane {

namespace {

// The type chooses the kind of cell and the column width in the workbook; the CSV writer ignores
// it. The field belongs to the dataset, which must outlive the list.
struct Column {
  std::string_view name;
  ExamFieldType type;
  Field* field;  // null for the class
};

// A name absent from kExamFields falls back to Text, so its values are written as strings.
ExamFieldType TypeOf(std::string_view name) {
  for (const ExamFieldDecl& decl : kExamFields) {
    if (decl.name == name) return decl.type;
  }
  return ExamFieldType::Text;
}

// The order built here is the column order of both formats: stored fields, computed fields, then
// the class, which has no field behind it.
std::vector<Column> Columns(DbfDataset& dbf1) {
  std::vector<Column> columns;
  for (const ExamFileField& f : kExamFileFields) {
    columns.push_back({f.name, TypeOf(f.name), &dbf1.fieldByName(f.name)});
  }
  for (std::string_view name : ExportedComputedColumns()) {
    columns.push_back({name, TypeOf(name), &dbf1.fieldByName(name)});
  }
  columns.push_back({kClassColumn, ExamFieldType::Text, nullptr});
  return columns;
}

// The class the chart titles show; empty where they say no class (no Fridericia value, or a
// sex that is neither of the two known texts).
std::string ClassOf(DbfDataset& dbf1) {
  const Field& fridericia = dbf1.fieldByName("FRIDERICIA");
  std::optional<long double> value;
  // A null field leaves `value` empty, so ClassifyQt is told that there is no figure rather than
  // given a zero.
  if (!fridericia.isNull()) value = fridericia.asFloat();
  const std::string_view title = ClassifyQt(dbf1.fieldByName("SEXE").asString(), value);
  return title == kTitleNone ? std::string() : std::string(title);
}

// The byte-order mark starts the same buffer as the headings, so it is written once, ahead of the
// first name. An empty table still gets its heading line, and the result is 0.
long WriteCsv(DbfDataset& dbf1, const std::vector<Column>& columns, ReplacingFile& out) {
  std::string line = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ';';
    line += columns[i].name;
  }
  line += "\r\n";
  out.write(line);
  long rows = 0;
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    line.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += ';';
      AppendTableValue(line, columns[i].field ? columns[i].field->asString() : ClassOf(dbf1));
    }
    line += "\r\n";
    out.write(line);
    ++rows;
  }
  return rows;
}

// Turns a library error into an ExportError. `path` is the target the user asked for, not the
// temporary file being filled.
void Check(lxw_error error, const std::string& path) {
  if (error == LXW_NO_ERROR) return;
  throw ExportError("Impossible d'écrire le fichier " + path + " : " +
                    (error == LXW_ERROR_MEMORY_MALLOC_FAILED ? "la mémoire manque"
                     : error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE
                         ? "le fichier ou un fichier temporaire n'a pas pu être créé (le disque "
                           "est peut-être plein)"
                         : std::string("l'écriture a échoué (") + lxw_strerror(error) + ")"));
}

long WriteXlsx(DbfDataset& dbf1, const std::vector<Column>& columns, const std::string& into,
               const std::string& path) {
  lxw_workbook_options options{};
  // Each row goes to disk once written: a table of any length takes the memory of one row.
  options.constant_memory = LXW_TRUE;
  // The workbook is built under the temporary name `into`. A null result throws before the try
  // block, when there is no workbook to close.
  lxw_workbook* book = workbook_new_opt(into.c_str(), &options);
  if (book == nullptr) Check(LXW_ERROR_CREATING_XLSX_FILE, path);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Examens");
  lxw_format* heading = workbook_add_format(book);
  format_set_bold(heading);
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "dd/mm/yyyy");
  try {
    if (sheet == nullptr) Check(LXW_ERROR_MEMORY_MALLOC_FAILED, path);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const lxw_col_t col = static_cast<lxw_col_t>(c);
      const double width = columns[c].type == ExamFieldType::Text ? 24 : 12;
      Check(worksheet_set_column(sheet, col, col, width, nullptr), path);
      Check(worksheet_write_string(sheet, 0, col, std::string(columns[c].name).c_str(), heading),
            path);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // Row 0 holds the headings, so the counter is raised before each exam is written: three exams
    // fill rows 1 to 3, and the final value is also the count returned. Constant-memory mode needs
    // this rising order, since a finished row cannot be revisited.
    lxw_row_t row = 0;
    for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
      ++row;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const lxw_col_t col = static_cast<lxw_col_t>(c);
        const Column& column = columns[c];
        if (column.field == nullptr) {
          const std::string cls = ClassOf(dbf1);
          if (!cls.empty())
            Check(worksheet_write_string(sheet, row, col, cls.c_str(), nullptr), path);
          continue;
        }
        // A null value leaves its cell unwritten, so a missing number does not appear as 0; empty
        // texts and empty classes are skipped likewise.
        if (column.field->isNull()) continue;
        switch (column.type) {
          case ExamFieldType::Text: {
            const std::string text = column.field->asString();
            if (!text.empty()) {
              Check(worksheet_write_string(sheet, row, col, text.c_str(), nullptr), path);
            }
            break;
          }
          case ExamFieldType::Date: {
            const DateTime d = column.field->asDateTime();
            // The time parts stay zero, which makes the cell a whole day.
            lxw_datetime when{d.year(),
                              static_cast<std::uint8_t>(d.month()),
                              static_cast<std::uint8_t>(d.day()),
                              0,
                              0,
                              0};
            Check(worksheet_write_datetime(sheet, row, col, &when, date), path);
            break;
          }
          case ExamFieldType::Smallint:
          case ExamFieldType::Float:
            Check(worksheet_write_number(sheet, row, col, column.field->asFloat(), nullptr), path);
            break;
        }
      }
    }
    // Closing is what assembles the xlsx file, so a full disk may show up only here, and the
    // caller must not commit before this has succeeded.
    const lxw_error closed = workbook_close(book);
    // workbook_close frees the workbook even when it fails; clearing the pointer before Check
    // throws keeps the handler below from closing it twice.
    book = nullptr;
    Check(closed, path);
    return static_cast<long>(row);
  } catch (...) {
    // Closing is also how the library releases a workbook, so it is done for a half-written one
    // too; its result is ignored in favour of the first error.
    if (book != nullptr) workbook_close(book);
    throw;
  }
}

}  // namespace

const std::vector<std::string_view>& ExportedComputedColumns() {
  // Columns looks up each of these names in the dataset, so each must be a field there. The class
  // is computed per row and is added separately.
  static const std::vector<std::string_view> columns = {
      "RR", "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"};
  return columns;
}

long ExportExamTable(DbfDataset& dbf1, TableExportFormat format, const std::string& path) {
  const std::vector<Column> columns = Columns(dbf1);
  // The temporary file beside the target takes the document; it replaces the target only once
  // complete, whichever writer filled it.
  ReplacingFile out(path);
  long rows = 0;
  const DbfDataset::ReadBatch batch(dbf1);
  if (format == TableExportFormat::tfCsv) {
    rows = WriteCsv(dbf1, columns, out);
  } else {
    // The writer fills the temporary file by name and has closed it by the time it returns, ready
    // for the commit.
    rows = WriteXlsx(dbf1, columns, out.temporaryPath(), path);
  }
  out.commit();
  return rows;
}

}  // namespace brelvane
