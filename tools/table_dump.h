// The listing of brelvane-table dump: a line naming the columns, then every row of the exam
// table in the dataset's order, one line each, values by ";" (quoted as tools/table_text.h
// says): the stored fields, then the RR interval and the formulas in the order of their names.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "dbf/dataset/dbf_dataset.h"

namespace brelvane {

// Takes a piece of the listing; false when it could not be written (the listing then stops).
using ListingSink = std::function<bool(std::string_view piece)>;

// About this much of the listing is held before it goes to the sink.
inline constexpr std::size_t kListingPieceSize = std::size_t{64} << 10;
// A listing up to this long is held whole and handed over once the walk has gone through.
inline constexpr std::size_t kHeldListing = std::size_t{4} << 20;

// Lists the rows of `dbf1` (open, with the exam fields) into `write` as they are read, so that
// what the listing holds never grows with the table. A listing up to `heldBytes` long is held
// until the walk has gone through; a longer one has the active index walked once from one end
// to the other without the rows first, and goes to the sink in pieces of about
// kListingPieceSize bytes. Either way the damage that a walk meets (entries out of order, rows
// the tag lost) is raised before a byte is written, as it was when the whole listing was
// gathered before printing. False when the sink refused a piece.
bool WriteExamListing(DbfDataset& dbf1, const ListingSink& write,
                      std::size_t heldBytes = kHeldListing);

}  // namespace brelvane
