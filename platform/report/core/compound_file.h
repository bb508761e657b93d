// The compound file ("structured storage", version 3 with 512-byte sectors) that holds the
// workbook stream of an .xls file: a header, the stream's sectors, one directory sector, the
// allocation table and, for very large streams, its extension sectors. Only what a one-stream
// file needs: no mini stream (a shorter stream is padded to the cutoff size, which the BIFF
// reader never reaches past its end record), no property sets.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brelvane {

// Writes a compound file holding one stream named `streamName` (ASCII, at most 31 characters)
// through `write`, in order from the first byte.
void WriteCompoundFile(std::string_view streamName, std::string_view stream,
                       const std::function<void(std::string_view)>& write);

}  // namespace brelvane
