// Errors of the table and index engine, shared by every engine module.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/database_error.h"

namespace brelvane {

// An error of the table engine; its message is one of the engine's fixed English texts.
class DbfError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A write that did not reach the disk, turned into an error once the operation that made it
// has undone its earlier steps.
class DbfWriteError : public DbfError {
 public:
  using DbfError::DbfError;
};

// Integers as the files store them: little-endian in tables, indexes and dBase memo files,
// big-endian in FoxPro memo files.
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace brelvane
