// Another workstation on the exam table while something writes to it (bench/shared-import):
//
//   bench_shared_reader DIR NAMES.txt   opens the exam table of DIR shared, as the program opens
//                                       it, prints "ready" once it holds it, then locates the
//                                       names of NAMES.txt (UTF-8, one a line) by NOM, one after
//                                       the other and over again (none with no names), until
//                                       its standard input ends; then prints "SEARCHES LONGEST_MS P99_MS" (the
//                                       searches made, the longest and the 99th percentile of
//                                       their times, each search the time a user waits for it)
//
// Exit status 0 when every search ran, 1 when the table or the file could not be read, 2 for a
// wrong command line.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/exam_table.h"
#include "bench/exam_bench_tables.h"
#include "dbf/dataset/dbf_dataset.h"

namespace {

// Whether standard input has ended (the bench closes it to stop the reader).
bool InputEnded() {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brelvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_shared_reader DIR NAMES.txt\n");
    return 2;
  }
  const std::string folder = bench::ExamFolderArgument(argv[1]);
  std::vector<FieldValue> names;
  if (!bench::ReadSearchNames(argv[2], names)) return 1;
  try {
    DbfDataset dbf1;
    ConfigureDbf1(dbf1, folder);
    dbf1.open();
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<double> waits;
    // With no names the table is only held open.
    for (char c; names.empty() && ::read(0, &c, 1) > 0;) {
    }
    for (std::size_t i = 0; !names.empty() && !InputEnded(); i = (i + 1) % names.size()) {
      const auto start = std::chrono::steady_clock::now();
      dbf1.locate("NOM", {names[i]});
      waits.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    dbf1.close();
    std::sort(waits.begin(), waits.end());
    const double longest = waits.empty() ? 0 : waits.back();
    const double p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    std::printf("%zu %.3f %.3f\n", waits.size(), longest, p99);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_shared_reader: %s\n", e.what());
    return 1;
  }
  return 0;
}
