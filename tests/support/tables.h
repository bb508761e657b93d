// Tables made by the engine for the tests that need one on disk before they start.
#pragma once

#include <string>

#include "dbf/dbf_file.h"

namespace brelvane::testing {

// Creates an empty table at `path` with the engine (memo blocks of 512 bytes) and closes it.
inline void CreateTable(const std::string& path, DbfVersion version, const DbfFieldDefs& defs,
                        int languageId = 0x0E) {
  DbfFile table;
  table.assignFileName(path);
  table.setMode(pmExclusiveCreate);
  table.setDbfVersion(version);
  table.setLanguageId(languageId);
  table.openTable();
  table.writeNewTable(defs, 512);
  table.closeTable();
}

}  // namespace brelvane::testing
