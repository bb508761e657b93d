// The tag table of an MDX file: the entries in its header that name each tag and the page of
// its tag header. An NDX file has one tag, named after the file, and no table.
//
// Tag table entry (level 4: 32 bytes, an 11-byte name field; level 7: 48 bytes, a 33-byte one):
//   0    4   page of the tag header block
//   4    N   name: upper case, NUL-terminated, N the name field
//   4+N  1   key format: 0x10, 0x00 with the expression option
//   5+N  3   forward left, forward right, backward tag threads: 0
//   8+N  1   2
//   9+N  1   key type 'C' or 'N'
// Level-7 layout (our own, as no fixed one exists): the table starts at byte 560 (512 + one
// entry) and the 2048-byte header holds 31 entries; byte 25 reads 32 and byte 26 reads 48.
// Level-4 files keep 32-byte entries from byte 544 and 47 tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brelvane {

class PagedFile;

// Offsets within a tag table entry; the one-byte fields follow the name field.
struct TagEntryLayout {
  static constexpr int kHeaderPage = 0;
  static constexpr int kName = 4;
  // After the name field.
  static constexpr int kKeyFormat = 0;
  static constexpr int kForwardLeft = 1;
  static constexpr int kForwardRight = 2;
  static constexpr int kBackward = 3;
  static constexpr int kReserved = 4;
  static constexpr int kKeyType = 5;
  // The bytes an entry needs past its name field.
  static constexpr int kAfterName = 6;
  // Bytes of the name field (name and its NUL) per level.
  static constexpr int kLevel4NameField = 11;
  static constexpr int kLevel7NameField = 33;
};

class TagDirectory {
 public:
  // Over the header of `file`, which stays the file's: every call reads the bytes as they are.
  explicit TagDirectory(PagedFile& file) : file_(file) {}

  // An NDX file's one tag; no table.
  void useNdx();
  // A new MDX table of the level's entry length.
  void useNewMdx(bool level7);
  // The table an existing MDX header describes; false when its entries cannot hold a name.
  bool useMdx(bool level7, int entryLength);
  // A rebuilt frame's entries: the level's length from the table's start, the tag count left
  // as it was.
  void resetEntryLength(bool level7);

  bool ndx() const { return ndx_; }
  int maxTags() const { return maxTags_; }
  int entryLength() const { return entryLength_; }
  // Tags in use as the header says, at most maxTags() (1 for an NDX).
  int count() const;
  // The header's own figure, unbounded: more than maxTags() is damage.
  int storedCount() const;
  void setCount(int count);

  // Page of the tag header of entry `slot`; 0 in an NDX (the file header is the tag header).
  std::int32_t headerPage(int slot) const;
  void setHeaderPage(int slot, std::int32_t page);
  std::string name(int slot) const;
  // The entry of that name (ASCII letters of either case alike), -1 when none.
  int find(const std::string& name) const;
  void list(std::vector<std::string>& names) const;
  // Fills entry `slot` for a new tag of key type `type` ('C' or 'N').
  void setEntry(int slot, const std::string& name, bool expression, char type);
  // Takes entry `slot` out of the first `count` ones: those after it move up one.
  void removeEntry(int slot, int count);

 private:
  std::uint8_t* entry(int slot) const;
  std::uint8_t* afterName(int slot, int field) const;

  PagedFile& file_;
  bool ndx_ = false;
  int nameField_ = TagEntryLayout::kLevel4NameField;
  int entryLength_ = 32;
  int tableOffset_ = 544;
  int maxTags_ = 47;
};

}  // namespace brelvane
