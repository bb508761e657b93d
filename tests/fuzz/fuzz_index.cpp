// Opens an index file made of the input and walks every tag both ways, through a cursor
// under a key range too, searches it, then changes a few keys: a damaged file may only end
// in the damaged-index error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/index_file.h"
#include "support/index_keys.h"

namespace {

using namespace brelvane;

using brelvane::testing::RawKey;

class FuzzOwner : public IndexOwner {
 public:
  int languageId() const override { return 0x0E; }
  DbfVersion tableVersion() const override { return DbfVersion::xBaseIV; }
  void requireExclusive() const override {}
  std::unique_ptr<IndexKeyBuilder> compileKey(const std::string&) override {
    return std::make_unique<RawKey>('C', 100);
  }
};

// Rows whose keys are all "A..." (what RawKey reads).
class FuzzRows : public IndexRowSource {
 public:
  std::int32_t recordCount() override { return 50; }
  std::vector<std::uint8_t> readRow(std::int32_t) override {
    return std::vector<std::uint8_t>(101, 'A');
  }
};

// A key of 100 bytes from the input, so that ranges and searches fall anywhere.
std::vector<std::uint8_t> KeyFrom(const std::uint8_t* data, std::size_t size, std::size_t at) {
  std::vector<std::uint8_t> key(101, ' ');
  for (std::size_t i = 0; i < 4 && at + i < size; ++i) key[i] = data[at + i];
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_index_" + std::to_string(::getpid()) + ".mdx";
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  FuzzOwner owner;
  try {
    IndexFile file(owner);
    file.assignFileName(path);
    file.setMode(pmExclusiveOpen);
    file.open();
    if (!file.opened()) return 0;
    std::vector<std::string> tags;
    file.listTags(tags);
    std::vector<std::uint8_t> row(1 + 100, 'A');
    for (const std::string& tag : tags) {
      if (!file.selectTag(tag)) continue;
      TagTree& tree = *file.selected();
      tree.goFirst();
      for (int i = 0; i < 20000 && tree.stepForward(); ++i) tree.currentRecord();
      tree.goLast();
      for (int i = 0; i < 20000 && tree.stepBack(); ++i) tree.currentRecord();
      FuzzRows rows;
      IndexCursor cursor(file, rows);
      const std::vector<std::uint8_t> low = KeyFrom(data, size, 0);
      const std::vector<std::uint8_t> high = KeyFrom(data, size, 4);
      file.setKeyRange(low.data(), high.data());
      cursor.moveBeforeFirst();
      for (int i = 0; i < 20000 && cursor.moveNext(); ++i) cursor.orderNumber();
      cursor.moveAfterLast();
      for (int i = 0; i < 20000 && cursor.movePrior(); ++i) cursor.recordNumber();
      cursor.setOrderNumber(cursor.orderCount() / 2);
      for (SearchMode mode : {SearchMode::smExact, SearchMode::smAtOrAfter, SearchMode::smAfter}) {
        cursor.searchKey(high.data(), mode);
        cursor.compareAtPosition(low.data());
      }
      file.clearKeyRange();
      cursor.setRecordNumber(1);
      for (int k = 0; k < 3; ++k) {
        row[1] = static_cast<std::uint8_t>('A' + k);
        file.insertKey(100 + k, row.data());
        file.deleteKey(100 + k, row.data());
      }
    }
  } catch (const DbfError&) {
  }
  return 0;
}
