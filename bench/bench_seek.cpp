// Searches by name through the engine, for timing a whole process against another program
// that does the same on the same table (bench/side-by-side):
//
//   bench_seek DIR NAMES.txt     opens the exam table of DIR shared, as the program opens it,
//                                locates every name of NAMES.txt (UTF-8, one a line) by NOM
//                                through NOM_IND, the row found made current with its computed
//                                fields, and prints "found/names"
//
// Exit status 0 when every search ran (found or not), 1 when the table or the file could not
// be read, 2 for a wrong command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dataset/dbf_dataset.h"

int main(int argc, char** argv) {
  using namespace brelvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_seek DIR NAMES.txt\n");
    return 2;
  }
  const std::string folder = bench::ExamFolderArgument(argv[1]);
  // Read before the table opens, so that the time of the searches is not the file's.
  std::vector<FieldValue> names;
  if (!bench::ReadSearchNames(argv[2], names)) return 1;
  try {
    DbfDataset dbf1;
    ConfigureDbf1(dbf1, folder);
    dbf1.open();
    long found = 0;
    for (const FieldValue& name : names) found += dbf1.locate("NOM", {name}) ? 1 : 0;
    dbf1.close();
    std::printf("%ld/%zu\n", found, names.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_seek: %s\n", e.what());
    return 1;
  }
  return 0;
}
