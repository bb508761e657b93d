// Keys for the tests of an index file on its own, with no table behind it: a key is a slice
// of the row copied as it stands, and the owner compiles a handful of expressions into such
// slices.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"

namespace brelvane::testing {

// The `length` bytes of the row after its deletion flag, as a key of type `type`.
class RawKey : public IndexKeyBuilder {
 public:
  RawKey(char type, int length) : type_(type), length_(length) {}
  char keyType() const override { return type_; }
  int keyLength() const override { return length_; }
  void buildKey(const std::uint8_t* row, std::uint8_t* key) override {
    std::memcpy(key, row + 1, static_cast<std::size_t>(length_));
  }

 private:
  char type_;
  int length_;
};

// Expression "NOM" is a 100-byte character key, "Kn" an n-byte one, "N" a 12-byte numeric
// key; "D" stands for a date result. The table's language, level and exclusive access are
// the test's to set.
class TestOwner : public IndexOwner {
 public:
  int languageId() const override { return language; }
  DbfVersion tableVersion() const override { return version; }
  void requireExclusive() const override {
    if (!exclusive) throw DbfError("Exclusive access is required for this operation.");
  }
  std::unique_ptr<IndexKeyBuilder> compileKey(const std::string& e) override {
    if (e == "NOM") return std::make_unique<RawKey>('C', 100);
    if (e == "N") return std::make_unique<RawKey>('N', 12);
    if (e == "D") return std::make_unique<RawKey>('D', 8);
    return std::make_unique<RawKey>('C', std::stoi(e.substr(1)));
  }

  int language = 0x0E;  // code page 850, weights T11
  DbfVersion version = DbfVersion::xBaseIV;
  bool exclusive = true;
};

}  // namespace brelvane::testing
