// An editor of the exam table for the kill trials (tests/tools/edit_kill_trials.py): it opens
// the table shared, as a workstation does, and edits exams one after the other as Modifier and
// Valider do, until it has made COUNT edits or is killed.
//
//   brelvane-edit-loop FOLDER rename|delete|mixed COUNT SEED
//
// rename gives a random exam a new NOM (its key moves in both tags); delete marks a random
// live exam deleted; mixed does either, two renames for one deletion. A row another editor
// holds ("Record locked.") is passed over. Prints the number of edits made and the number of
// index files its open or its own edits rebuilt (after a writer stopped half way).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "dbf/codec/messages.h"
#include "dbf/index/table_index_file.h"

int main(int argc, char** argv) {
  using namespace brelvane;
  if (argc != 5) {
    std::cerr << "usage: brelvane-edit-loop FOLDER rename|delete|mixed COUNT SEED\n";
    return 2;
  }
  const std::string folder = argv[1];
  const std::string mode = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  std::mt19937 random(static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  IndexedDbfFile table;
  table.assignFileName(folder + "/brelvane.DBF");
  table.setMode(pmSharedOpen);
  table.openTable();
  if (table.productionIndex() == nullptr) {
    std::cerr << "brelvane-edit-loop: the table has no open production index\n";
    return 1;
  }
  const DbfFieldDef* nom = table.findFieldDef("NOM");
  if (nom == nullptr) return 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.recordSize()));
  long made = 0;
  for (long i = 0; i < count; ++i) {
    const std::int32_t records = table.countRecords();
    if (records <= 0) break;
    const std::int32_t recNo = 1 + static_cast<std::int32_t>(random() % records);
    const bool rename = mode == "rename" || (mode == "mixed" && random() % 3 != 0);
    try {
      table.lockRecordForEdit(recNo, row);
    } catch (const DbfError&) {
      continue;  // another editor holds it
    }
    try {
      if (rename) {
        const std::string name = "N" + std::to_string(random() % 1000000);
        table.setFieldText(*nom, row, name);
        table.writeEditedRecord(recNo, row);
      } else if (row[0] != '*') {
        row[0] = '*';
        table.recordMarkedDeleted(recNo, row);
        table.writeEditedRecord(recNo, row);
      } else {
        table.unlockRecord(recNo);
        continue;
      }
      ++made;
    } catch (const DbfError& e) {
      table.unlockRecord(recNo);
      std::cerr << "brelvane-edit-loop: record " << recNo << ": " << e.what() << "\n";
    }
  }
  std::cout << made << " " << table.healedIndexes().size() << "\n";
  return 0;
}
