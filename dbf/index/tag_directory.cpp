/*
 * Reads and edits the tag table in place, in the header bytes that the PagedFile owns; only the
 * table's geometry is kept here. One of the use calls sets that geometry first, since entry() and
 * afterName() turn a slot into an address from it alone. Lookups by name walk the slots up to
 * count(), which bounds the header's own figure. The editing calls change the header bytes and
 * leave writing them to the file to the caller.
 */
#include "dbf/index/tag_directory.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/ascii_names.h"
#include "dbf/codec/common.h"
#include "dbf/index/index_block.h"
#include "dbf/index/index_file.h"

namespace brelvane {

namespace {

using E = TagEntryLayout;
using H = MdxHeaderLayout;

}  // namespace

void TagDirectory::useNdx() {
  ndx_ = true;
  maxTags_ = 1;
}

void TagDirectory::useNewMdx(bool level7) {
  ndx_ = false;
  nameField_ = level7 ? E::kLevel7NameField : E::kLevel4NameField;
  entryLength_ = level7 ? 48 : 32;
  tableOffset_ = H::kTagTableBase + entryLength_;
  // With the table base at 512 and a 2048-byte header, 32-byte entries give 1536 / 32 - 1 = 47
  // tags and 48-byte ones 1536 / 48 - 1 = 31. The one taken off is the entry-sized gap before slot
  // 0.
  maxTags_ = std::min(47, (H::kSize - H::kTagTableBase) / entryLength_ - 1);
}

bool TagDirectory::useMdx(bool level7, int entryLength) {
  // The check below needs the level's name field, so this comes first; a refused length leaves the
  // level's own geometry set.
  useNewMdx(level7);
  // An entry must hold its name and six flag bytes.
  if (entryLength < E::kName + nameField_ + E::kAfterName) return false;
  entryLength_ = entryLength;
  tableOffset_ = H::kTagTableBase + entryLength_;
  maxTags_ = std::min(47, (H::kSize - H::kTagTableBase) / entryLength_ - 1);
  return true;
}

void TagDirectory::resetEntryLength(bool level7) {
  entryLength_ = level7 ? 48 : 32;
  tableOffset_ = H::kTagTableBase + entryLength_;
}

int TagDirectory::storedCount() const {
  if (!file_.active()) return 0;
  if (ndx_) return 1;
  return GetLe16(file_.header() + H::kTagCount);
}

int TagDirectory::count() const {
  return std::min(storedCount(), maxTags_);
}

void TagDirectory::setCount(int count) {
  PutLe16(file_.header() + H::kTagCount, static_cast<std::uint16_t>(count));
}

std::uint8_t* TagDirectory::entry(int slot) const {
  return const_cast<std::uint8_t*>(file_.header()) + tableOffset_ + slot * entryLength_;
}

std::uint8_t* TagDirectory::afterName(int slot, int field) const {
  return entry(slot) + E::kName + nameField_ + field;
}

std::int32_t TagDirectory::headerPage(int slot) const {
  if (ndx_) return 0;
  return Get32(entry(slot) + E::kHeaderPage);
}

void TagDirectory::setHeaderPage(int slot, std::int32_t page) {
  Put32(entry(slot) + E::kHeaderPage, page);
}

std::string TagDirectory::name(int slot) const {
  if (ndx_) {
    // Without a slash, npos + 1 wraps to 0 and the whole name is taken.
    std::string base = file_.fileName().substr(file_.fileName().find_last_of('/') + 1);
    const auto dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    return base;
  }
  const std::uint8_t* e = entry(slot);
  std::string name;
  // Stops one byte short of the field, so a name without its NUL does not run on into the flag
  // bytes.
  for (int i = 0; i < nameField_ - 1 && e[E::kName + i] != 0; ++i) {
    name.push_back(static_cast<char>(e[E::kName + i]));
  }
  return name;
}

int TagDirectory::find(const std::string& name) const {
  if (!file_.active()) return -1;
  for (int i = 0; i < count(); ++i) {
    if (SameName(this->name(i), name)) return i;
  }
  return -1;
}

void TagDirectory::list(std::vector<std::string>& names) const {
  if (!file_.active()) return;
  for (int i = 0; i < count(); ++i) names.push_back(name(i));
}

void TagDirectory::setEntry(int slot, const std::string& name, bool expression, char type) {
  std::uint8_t* e = entry(slot);
  // This clears the header page too, so setHeaderPage() has to come after setEntry().
  std::memset(e, 0, static_cast<std::size_t>(entryLength_));
  // Upper case, cut to what the name field holds.
  for (int i = 0; i < nameField_ - 1 && i < static_cast<int>(name.size()); ++i) {
    e[E::kName + i] = static_cast<std::uint8_t>(AsciiUpper(name[i]));
  }
  *afterName(slot, E::kKeyFormat) = expression ? 0x00 : 0x10;
  *afterName(slot, E::kForwardLeft) = 0;
  *afterName(slot, E::kForwardRight) = 0;
  *afterName(slot, E::kBackward) = 0;
  *afterName(slot, E::kReserved) = 2;
  *afterName(slot, E::kKeyType) = static_cast<std::uint8_t>(type);
}

// Needs 0 <= slot < count. With count 5 and slot 1, three entries move and slot 4, by then a
// duplicate, is zeroed. The header's tag count changes only through setCount().
void TagDirectory::removeEntry(int slot, int count) {
  std::uint8_t* base = entry(0);
  std::memmove(base + slot * entryLength_, base + (slot + 1) * entryLength_,
               static_cast<std::size_t>(count - 1 - slot) * entryLength_);
  std::memset(base + (count - 1) * entryLength_, 0, static_cast<std::size_t>(entryLength_));
}

}  // namespace brelvane
