#include "dbf/cursor.h"

#include "dbf/paged_file.h"

namespace brelvane {

std::int32_t DbfCursor::orderCount() {
  return file().countRecords();
}

bool DbfCursor::moveNext() {
  // From a position that is no record (past the end, or a record another process cut off),
  // stop just after the last record there is.
  if (position_ < 0 || !file().hasRecord(position_)) {
    position_ = file().countRecords() + 1;
    return false;
  }
  ++position_;
  return file().hasRecord(position_);
}

bool DbfCursor::movePrior() {
  if (position_ > 0) --position_;
  if (position_ < 0) position_ = 0;
  return position_ > 0;
}

void DbfCursor::moveAfterLast() {
  const std::int32_t count = file().countRecords();
  position_ = count > 0 ? count + 1 : 0;
}

}  // namespace brelvane
