// A tag's header block and the figures read from it.
//
// Tag header (a 1024-byte block per tag; an NDX file's 512-byte header is its one tag header):
//   0    4   page of the root block
//   4    4   page counter: NDX, the next free page of the file; MDX, reset to 4 with the tree
//            and grown by 2 for each block allocated for the tag (not read back)
//   8    1   flags: 0x08 descending, 0x10 character key, 0x40 unique, 0x20 with 0x40 distinct
//   9    1   key type 'C' or 'N' (read back: 'N', 'F' and 'D' are numeric)
//   10   2   MDX 0, NDX 0x5800
//   12   2   key length (character at most 100; numeric 12 in an MDX, 8 in an NDX)
//   14   2   maximum keys per block = (block size - block header) / entry length
//   16   2   1 for a numeric key in an NDX, else 0
//   18   2   entry length: key length + pointer part, rounded up to a multiple of 4
//   20   2   2
//   22   1   0
//   23   1   uniqueness: 0 none, 1 unique, 0x21 distinct
//   24 220   key expression, NUL-terminated (at most 219 characters)
//   244  3   0, 0, 1
//   248  8   0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/table_index.h"

namespace brelvane {

class PagedFile;

struct TagHeaderLayout {
  static constexpr int kSize = 1024;
  static constexpr int kRootPage = 0;
  static constexpr int kPageCounter = 4;  // an NDX file's next free page
  static constexpr int kFlags = 8;
  static constexpr int kKeyType = 9;
  static constexpr int kField10 = 10;
  static constexpr int kKeyLength = 12;
  static constexpr int kMaxKeys = 14;
  static constexpr int kNumeric = 16;
  static constexpr int kEntryLength = 18;
  static constexpr int kField20 = 20;
  static constexpr int kByte22 = 22;
  static constexpr int kUniqueness = 23;
  static constexpr int kExpression = 24;
  static constexpr int kExpressionField = 220;
  static constexpr int kByte244 = 244;
  static constexpr int kByte245 = 245;
  static constexpr int kByte246 = 246;
  static constexpr int kField248 = 248;
  static constexpr int kField252 = 252;

  static constexpr std::uint8_t kDescending = 0x08;
  static constexpr std::uint8_t kCharacter = 0x10;
  static constexpr std::uint8_t kDistinct = 0x20;
  static constexpr std::uint8_t kUnique = 0x40;
  static constexpr std::uint8_t kUniqueMark = 1;       // byte 23 of a unique tag
  static constexpr std::uint8_t kDistinctMark = 0x21;  // byte 23 of a distinct tag
};

// The key expression of a tag header: up to its first NUL within the field.
std::string TagExpression(const std::uint8_t* tagHeader);
// The options a tag header's flags give (`expression` always set).
TagOptions TagHeaderOptions(const std::uint8_t* tagHeader);

class TagHeader {
 public:
  static constexpr int kMaxKeyLength = 100;

  // An MDX tag's own header block; with `fileHeader`, the header of that file (an NDX's is its
  // one tag header), read through the file whenever it is used.
  explicit TagHeader(PagedFile* fileHeader = nullptr);

  std::uint8_t* bytes();
  const std::uint8_t* bytes() const;
  // Whether the bytes are a block of their own (an MDX tag) rather than the file header.
  bool ownBlock() const { return fileHeader_ == nullptr; }
  // Changed since written (an exclusive file writes it at flush).
  bool modified() const { return modified_; }
  void setModified(bool value) { modified_ = value; }
  // All bytes 0 (an MDX tag's own block), not modified.
  void clear();

  // Takes the figures from the bytes: the key length and those that follow from it in the
  // block kind (`ndx`), which go back into the bytes as the block rule gives them, the key
  // type and order, uniqueness. False when a numeric key's length cannot be one.
  bool decode(bool ndx);
  // The bytes of a new tag of key type `type` ('C' or 'N') and `keyLength` bytes.
  void init(bool ndx, const std::string& expression, char type, int keyLength,
            const TagOptions& options);

  int keyLength() const { return keyLength_; }
  int entryLength() const { return entryLength_; }
  int maxKeys() const { return maxKeys_; }
  char keyType() const { return keyType_; }
  bool descending() const { return descending_; }
  Uniqueness uniqueness() const { return uniqueness_; }
  TagOptions options() const { return TagHeaderOptions(bytes()); }
  std::string expression() const { return TagExpression(bytes()); }
  std::int32_t rootPage() const;
  void setRootPage(std::int32_t page);
  std::int32_t pageCounter() const;
  void setPageCounter(std::int32_t value);

 private:
  PagedFile* fileHeader_;
  std::vector<std::uint8_t> block_;
  bool modified_ = false;
  int keyLength_ = 0;
  int entryLength_ = 0;
  int maxKeys_ = 0;
  char keyType_ = 'C';
  bool descending_ = false;
  Uniqueness uniqueness_ = Uniqueness::umNone;
};

}  // namespace brelvane
