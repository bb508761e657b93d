// Opens a table from arbitrary bytes held in memory and decodes every field of every record in
// every requested form: no input may make the engine read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dbf_file.h"
#include "dbf/index/table_index_file.h"
#include "platform/os/file.h"

using namespace brelvane;

// Runs one input through open, read and decode on a table held wholly in memory. A DbfError from
// opening ends the run as an ordinary rejection, while an exception thrown later is not caught and
// stops the fuzzer. At most 64 records go through one shared buffer, which each field is then
// decoded from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile memory(std::vector<std::uint8_t>(data, data + size));
  IndexedDbfFile table;
  table.assignStream(&memory);
  table.setMode(pmMemoryOpen);
  try {
    table.openTable();
  } catch (const DbfError&) {
    return 0;
  }
  if (table.forceClose() || table.recordSize() <= 0) return 0;
  static constexpr DbfFieldType kRequests[] = {
      DbfFieldType::ftString,  DbfFieldType::ftSmallint, DbfFieldType::ftLargeint,
      DbfFieldType::ftBoolean, DbfFieldType::ftFloat,    DbfFieldType::ftCurrency,
      DbfFieldType::ftBCD,     DbfFieldType::ftDate,     DbfFieldType::ftDateTime,
  };
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.recordSize()));
  // A count of zero or less skips the loop; the cap keeps a huge claimed count from slowing each
  // run.
  const std::int32_t count = std::min<std::int32_t>(table.countRecords(), 64);
  for (std::int32_t n = 1; n <= count; ++n) {
    std::int32_t got = table.readPage(n, record.data());
    if (got != table.recordSize()) break;
    for (int i = 0; i < table.fieldDefs().count(); ++i) {
      const DbfFieldDef& field = table.fieldDefs().item(i);
      // Takes the path with no destination, in the field's own type, before the conversions below.
      table.getFieldValue(field, field.fieldType(), false, nullptr, record);
      for (DbfFieldType requested : kRequests) {
        DbfValue value;
        table.getFieldValue(field, requested, requested == DbfFieldType::ftDate, &value, record);
      }
      if (field.nativeFieldType() == 'C') table.getFieldText(field, record);
    }
  }
  table.closeTable();
  return 0;
}
