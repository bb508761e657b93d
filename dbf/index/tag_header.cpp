/*
 * Lays out a new tag header and reads one back, over either a block of its own or the header of an
 * NDX file. The bytes hold the root page, page counter, options and expression, which are read
 * from them at each call. The key length and the figures derived from it are also kept as members,
 * and decode() is what fills those, so it has to run before they are used.
 */
#include "dbf/index/tag_header.h"

#include <algorithm>
#include <cstring>

#include "dbf/codec/common.h"
#include "dbf/index/index_block.h"
#include "dbf/paged_file.h"

namespace brelvane {

namespace {

using T = TagHeaderLayout;

int Get16(const std::uint8_t* p) {
  return GetLe16(p);
}
void Put16(std::uint8_t* p, int value) {
  PutLe16(p, static_cast<std::uint16_t>(value));
}

// The entry length that holds a key of `keyLength` bytes and the block kind's pointers.
int EntryLengthFor(bool ndx, int keyLength) {
  const int pointers = ndx ? NdxBlockLayout::kKey : MdxBlockLayout::kKey;
  // Adding 3 before the division rounds up to a multiple of 4: a sum of 21 becomes 24, and 24
  // stays 24.
  return (keyLength + pointers + 3) / 4 * 4;
}

int MaxKeysFor(bool ndx, int entryLength) {
  return ndx ? (NdxBlockLayout::kSize - NdxBlockLayout::kEntries) / entryLength
             : (MdxBlockLayout::kSize - MdxBlockLayout::kEntries) / entryLength;
}

}  // namespace

std::string TagExpression(const std::uint8_t* tagHeader) {
  const char* text = reinterpret_cast<const char*>(tagHeader + T::kExpression);
  return std::string(text, strnlen(text, T::kExpressionField));
}

TagOptions TagHeaderOptions(const std::uint8_t* tagHeader) {
  const std::uint8_t flags = tagHeader[T::kFlags];
  TagOptions options;
  options.expression = true;
  options.descending = (flags & T::kDescending) != 0;
  // Distinct is tested first because init() sets both bits for such a tag (0x60); the other order
  // would read it back as umUnique.
  options.uniqueness = (flags & T::kDistinct) ? Uniqueness::umDistinct
                       : (flags & T::kUnique) ? Uniqueness::umUnique
                                              : Uniqueness::umNone;
  return options;
}

TagHeader::TagHeader(PagedFile* fileHeader) : fileHeader_(fileHeader) {
  // Over a file header block_ stays empty, so clear() then zeroes no bytes.
  if (fileHeader_ == nullptr) block_.assign(T::kSize, 0);
}

std::uint8_t* TagHeader::bytes() {
  return fileHeader_ != nullptr ? fileHeader_->header() : block_.data();
}

const std::uint8_t* TagHeader::bytes() const {
  return fileHeader_ != nullptr ? fileHeader_->header() : block_.data();
}

void TagHeader::clear() {
  std::fill(block_.begin(), block_.end(), 0);
  modified_ = false;
}

bool TagHeader::decode(bool ndx) {
  std::uint8_t* h = bytes();
  keyType_ = static_cast<char>(h[T::kKeyType]);
  const bool numeric = keyType_ == 'N' || keyType_ == 'F' || keyType_ == 'D';
  int length = Get16(h + T::kKeyLength);
  // An NDX takes exactly 8 bytes, an MDX 10 to 100. A refusal leaves the header bytes as they
  // were, though keyType_ has already changed.
  if (numeric) {
    // Numeric comparisons read a fixed number of key bytes.
    if (ndx ? length != 8 : (length < 10 || length > kMaxKeyLength)) return false;
  } else if (length > kMaxKeyLength) {
    // A stored 130 becomes 100, and the entry length and key maximum below follow from the 100.
    length = kMaxKeyLength;
  }
  keyLength_ = length;
  entryLength_ = EntryLengthFor(ndx, length);
  maxKeys_ = MaxKeysFor(ndx, entryLength_);
  // The stored figures may disagree with the key length; the ones that fit the block rule.
  Put16(h + T::kKeyLength, keyLength_);
  Put16(h + T::kMaxKeys, maxKeys_);
  Put16(h + T::kEntryLength, entryLength_);
  const TagOptions options = TagHeaderOptions(h);
  descending_ = options.descending;
  uniqueness_ = options.uniqueness;
  if (!numeric) keyType_ = 'C';
  return true;
}

// Fills bytes only: keyLength(), maxKeys() and the other members keep their old values until
// decode() runs, and the root page and page counter are not touched.
void TagHeader::init(bool ndx, const std::string& expression, char type, int keyLength,
                     const TagOptions& options) {
  std::uint8_t* h = bytes();
  h[T::kFlags] = static_cast<std::uint8_t>((options.descending ? T::kDescending : 0) |
                                           (type == 'C' ? T::kCharacter : 0));
  h[T::kKeyType] = static_cast<std::uint8_t>(type);
  h[T::kUniqueness] = 0;
  if (options.uniqueness == Uniqueness::umDistinct) {
    h[T::kFlags] |= T::kDistinct | T::kUnique;
    h[T::kUniqueness] = T::kDistinctMark;
  } else if (options.uniqueness == Uniqueness::umUnique) {
    h[T::kFlags] |= T::kUnique;
    h[T::kUniqueness] = T::kUniqueMark;
  }
  const int length = EntryLengthFor(ndx, keyLength);
  Put16(h + T::kField10, ndx ? 0x5800 : 0);
  Put16(h + T::kKeyLength, keyLength);
  Put16(h + T::kMaxKeys, MaxKeysFor(ndx, length));
  Put16(h + T::kNumeric, type == 'N' && ndx ? 1 : 0);
  Put16(h + T::kEntryLength, length);
  Put16(h + T::kField20, 2);
  h[T::kByte22] = 0;
  std::memset(h + T::kExpression, 0, T::kExpressionField);
  // At most 219 bytes are copied into the zeroed field, so its last byte stays NUL and a longer
  // expression is cut.
  std::memcpy(h + T::kExpression, expression.data(),
              std::min<std::size_t>(expression.size(), T::kExpressionField - 1));
  h[T::kByte244] = 0;
  h[T::kByte245] = 0;
  h[T::kByte246] = 1;
  Put32(h + T::kField248, 0);
  Put32(h + T::kField252, 0);
}

std::int32_t TagHeader::rootPage() const {
  return Get32(bytes() + T::kRootPage);
}

// Changes the bytes without setting modified_; the caller has to mark or write the header, as the
// tag build does with writeHeader().
void TagHeader::setRootPage(std::int32_t page) {
  Put32(bytes() + T::kRootPage, page);
}

std::int32_t TagHeader::pageCounter() const {
  return Get32(bytes() + T::kPageCounter);
}

void TagHeader::setPageCounter(std::int32_t value) {
  Put32(bytes() + T::kPageCounter, value);
}

}  // namespace brelvane
