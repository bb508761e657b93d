/*
 * Lays out a compound file around a single stream and hands it to `write` front to back. Since
 * nothing can be patched afterwards, the numbers of allocation and extension sectors are settled
 * before the header goes out. Sectors are numbered from 0 just after the header: stream,
 * directory, allocation table, then extension sectors. The header, the table and the extension
 * sectors all derive from these same positions, so the order of the writes must match them.
 */
#include "platform/report/core/compound_file.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brelvane {

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
// The same bits as `kFreeSector`, but used in directory entries, where it means no sibling or
// child.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;
constexpr std::uint32_t kHeaderDifatEntries = 109;

// Little-endian, written in place: `out` must already reach past `at + 1`, as nothing here grows
// it.
void put16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}

std::string directoryEntry(std::string_view name, std::uint8_t type, std::uint32_t child,
                           std::uint32_t start, std::uint32_t size) {
  std::string e(128, '\0');
  if (!name.empty()) {
    for (std::size_t i = 0; i < name.size(); ++i)
      put16(e, i * 2, static_cast<unsigned char>(name[i]));
    // The length is in bytes and counts the closing zero: "Root Entry" gives (10 + 1) * 2 = 22.
    put16(e, 64, static_cast<std::uint32_t>((name.size() + 1) * 2));
  }
  e[66] = static_cast<char>(type);
  e[67] = 1;  // black, in the red-black tree of a folder's entries
  put32(e, 68, kNoStream);
  put32(e, 72, kNoStream);
  put32(e, 76, child);
  put32(e, 116, start);
  put32(e, 120, size);
  return e;
}

}  // namespace

void WriteCompoundFile(std::string_view streamName, std::string_view stream,
                       const std::function<void(std::string_view)>& write) {
  // The name field has 64 bytes: 31 two-byte characters and the closing zero. Both checks come
  // before the first write, so a refused call writes nothing.
  if (streamName.empty() || streamName.size() > 31) {
    throw std::invalid_argument("compound file stream name");
  }
  if (stream.size() > 0x7FFFFFFFu) throw std::length_error("compound file stream too large");
  // A stream below the cutoff would belong in the mini stream, so its size is raised: 100 bytes
  // become 4096, which take 8 sectors.
  std::uint32_t size =
      std::max<std::uint32_t>(static_cast<std::uint32_t>(stream.size()), kMiniStreamCutoff);
  std::uint32_t streamSectors = (size + kSectorSize - 1) / kSectorSize;
  std::uint32_t fatSectors = 1;
  std::uint32_t difatSectors = 0;
  // The table also describes its own sectors, so its size is sought by repetition until it no
  // longer changes. With 127 stream sectors, one table sector makes a total of 129, which needs
  // two; two make 130, which still fit.
  for (;;) {
    std::uint32_t total = streamSectors + 1 + fatSectors + difatSectors;
    std::uint32_t neededFat = (total + kEntriesPerSector - 1) / kEntriesPerSector;
    // The header lists the first 109 table sectors; each extension sector lists 127 more and keeps
    // its last slot for a link. So 110 table sectors need one extension sector, and 237 need two.
    std::uint32_t neededDifat =
        neededFat > kHeaderDifatEntries
            ? (neededFat - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1)
            : 0;
    if (neededFat == fatSectors && neededDifat == difatSectors) break;
    fatSectors = neededFat;
    difatSectors = neededDifat;
  }
  // The stream begins at sector 0, so its sector count is also the number of the sector after it.
  const std::uint32_t directory = streamSectors;
  const std::uint32_t firstFat = directory + 1;
  const std::uint32_t firstDifat = firstFat + fatSectors;

  std::string header(kSectorSize, '\0');
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; ++i) header[static_cast<std::size_t>(i)] = static_cast<char>(signature[i]);
  put16(header, 24, 0x003E);  // minor version
  put16(header, 26, 0x0003);  // major version: 512-byte sectors
  put16(header, 28, 0xFFFE);  // little-endian
  put16(header, 30, 9);       // sector size 2^9
  put16(header, 32, 6);       // mini sector size 2^6
  put32(header, 44, fatSectors);
  put32(header, 48, directory);
  put32(header, 56, kMiniStreamCutoff);
  put32(header, 60, kEndOfChain);  // no mini allocation table
  put32(header, 64, 0);
  put32(header, 68, difatSectors ? firstDifat : kEndOfChain);
  put32(header, 72, difatSectors);
  for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
    put32(header, 76 + i * 4, i < fatSectors ? firstFat + i : kFreeSector);
  }
  write(header);

  write(stream);
  // Fills the last sector, or up to the cutoff: 5000 bytes take 10 sectors, hence 120 zeros.
  std::uint32_t padding = streamSectors * kSectorSize - static_cast<std::uint32_t>(stream.size());
  write(std::string(padding, '\0'));

  // Four entries of 128 bytes fill exactly one sector. The root's child, 1, is the index of the
  // stream's entry, and that entry records the padded size.
  std::string dir = directoryEntry("Root Entry", 5, 1, kEndOfChain, 0) +
                    directoryEntry(streamName, 2, kNoStream, 0, size) +
                    directoryEntry("", 0, kNoStream, 0, 0) + directoryEntry("", 0, kNoStream, 0, 0);
  write(dir);

  std::string fat(static_cast<std::size_t>(fatSectors) * kSectorSize, '\0');
  std::uint32_t total = firstDifat + difatSectors;
  // Runs over every slot of the table, not just the sectors in use, so that the slots past `total`
  // are marked free instead of staying 0, which would point to sector 0.
  for (std::uint32_t s = 0; s < fatSectors * kEntriesPerSector; ++s) {
    std::uint32_t v = kFreeSector;
    if (s < streamSectors) {
      // Each stream sector names the next: with 8 sectors, 0 holds 1, and so on until 7 ends the
      // chain.
      v = s + 1 < streamSectors ? s + 1 : kEndOfChain;
    } else if (s == directory) {
      v = kEndOfChain;
    } else if (s >= firstFat && s < firstDifat) {
      v = kFatSector;
    } else if (s >= firstDifat && s < total) {
      v = kDifatSector;
    }
    put32(fat, static_cast<std::size_t>(s) * 4, v);
  }
  write(fat);

  for (std::uint32_t d = 0; d < difatSectors; ++d) {
    std::string sector(kSectorSize, '\0');
    for (std::uint32_t i = 0; i < kEntriesPerSector - 1; ++i) {
      // Continues where the header's list stops: the first extension sector starts at table sector
      // 109, the second at 236.
      std::uint32_t fatIndex = kHeaderDifatEntries + d * (kEntriesPerSector - 1) + i;
      put32(sector, i * 4, fatIndex < fatSectors ? firstFat + fatIndex : kFreeSector);
    }
    put32(sector, (kEntriesPerSector - 1) * 4,
          d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
    write(sector);
  }
}

}  // namespace brelvane
