// Feeds arbitrary bytes to the memo reader as a memo file of each layout, and stores a value
// into it: no input may make it read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/memo_file.h"

using brelvane::DbfVersion;
using brelvane::MemoryFile;

namespace {

template <class Memo>
void exercise(const std::uint8_t* data, std::size_t size, DbfVersion version) {
  MemoryFile stream(std::vector<std::uint8_t>(data, data + size));
  Memo memo(std::string(), version, 512, brelvane::pmMemoryOpen);
  memo.assignStream(&stream);
  memo.openMemo();
  // Block numbers taken from the input, as a damaged table row would give them.
  std::int32_t last = 0;
  for (std::size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    std::int32_t block = static_cast<std::int32_t>(
        std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 |
        std::uint32_t{data[i + 2]} << 16 | std::uint32_t{data[i + 3]} << 24);
    if (i >= 16) block &= 0xFF;  // mostly small numbers, which name real blocks
    std::string value = memo.loadMemo(block);
    if (value.size() > size) __builtin_trap();  // more than the file holds
    last = block;
  }
  if (size > 0 && size < 4096) {
    std::int32_t block = last;
    memo.storeMemo(block, static_cast<std::int32_t>(data[0]) * 7, std::string("fuzz value"));
    if (!memo.writeError() && block > 0 && memo.loadMemo(block) != "fuzz value") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exercise<brelvane::DbaseMemoFile>(data, size, DbfVersion::xBaseIII);
  exercise<brelvane::DbaseMemoFile>(data, size, DbfVersion::xBaseIV);
  exercise<brelvane::FoxProMemoFile>(data, size, DbfVersion::xFoxPro);
  return 0;
}
