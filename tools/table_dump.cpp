#include "tools/table_dump.h"

#include <string>
#include <vector>

#include "app/exam_record.h"
#include "dbf/index/index_cursor.h"
#include "tools/table_text.h"

namespace brelvane {

bool WriteExamListing(DbfDataset& dbf1, const ListingSink& write) {
  // The stored fields first, then what is computed from them: the RR interval, then the
  // formulas in the order of their names, as a reader expects them.
  std::vector<std::string_view> columns;
  for (const ExamFileField& f : kExamFileFields) columns.push_back(f.name);
  for (std::string_view computed :
       {"RR", "BAZETT", "FRIDERICIA", "HODGES", "RAUTAHARJU", "SAGIE", "TABO"}) {
    columns.push_back(computed);
  }
  std::string out;
  out.reserve(kListingPieceSize + 4096);
  std::vector<Field*> fields;
  for (std::string_view name : columns) {
    if (!fields.empty()) out += ';';
    out += name;
    fields.push_back(&dbf1.fieldByName(name));
  }
  out += '\n';
  // Start to end, writing nothing: the index may be walked in batches.
  const DbfDataset::ReadBatch batch(dbf1);
  if (IndexCursor* cursor = dbf1.indexCursor()) {
    // Only keys are read on this walk; what it finds wrong ends the listing before it starts.
    cursor->moveBeforeFirst();
    while (cursor->moveNext()) {
    }
  }
  for (dbf1.first(); !dbf1.eof(); dbf1.next()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ';';
      AppendTableValue(out, fields[i]->asString());
    }
    out += '\n';
    if (out.size() >= kListingPieceSize) {
      if (!write(out)) return false;
      out.clear();
    }
  }
  return out.empty() || write(out);
}

}  // namespace brelvane
