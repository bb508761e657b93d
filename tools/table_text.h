// The ";"-separated text that brelvane-table dumps and imports: a value holding ";", a double
// quote, a CR or an LF is written between double quotes with its quotes doubled, and read back
// the same way, so that a dump imports again into the same rows.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

// The value as a field of a line: quoted only when it must be.
std::string QuoteTableValue(const std::string& value);
// The same, appended to `out`.
void AppendTableValue(std::string& out, std::string_view value);

// One record of the text: its values, and the line it starts on.
struct TableTextRecord {
  std::vector<std::string> values;
  std::size_t line = 0;
  // Empty when the record was read whole; otherwise what is wrong with it (the record's
  // values are then to be left out).
  std::string error;
};

// Reads records one at a time, never more than one record in memory, so that a huge or endless
// input costs no more than its longest record (which is refused beyond `maxRecordBytes`).
class TableTextReader {
 public:
  explicit TableTextReader(std::istream& in, std::size_t maxRecordBytes = kDefaultMaxRecord)
      : in_(in), maxRecord_(maxRecordBytes) {}
  static constexpr std::size_t kDefaultMaxRecord = 64u << 20;

  // The next record; nothing at the end of the input. Blank lines are passed over.
  std::optional<TableTextRecord> next();
  // Whether the input failed otherwise than by ending (a read error).
  bool failed() const { return in_.bad(); }

 private:
  std::istream& in_;
  std::size_t maxRecord_;
  std::size_t line_ = 0;  // lines read so far
};

}  // namespace brelvane
