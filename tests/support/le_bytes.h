// Little-endian numbers read out of file bytes, as the tests that check a layout byte by byte
// read them; a read past the end fails the test instead of reading beyond the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brelvane::testing {

inline std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
         std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}

}  // namespace brelvane::testing
