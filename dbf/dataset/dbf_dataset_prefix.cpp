// Seeking the first key that begins with a pattern of allowed bytes (the list window's type to
// find). The keys that match a pattern whose letters may take several forms do not lie
// together in the tag: under the French weights "Eta" sorts between "eti" and "Éti". So the
// search seeks the lowest key that could match, and when the key found cannot match, it seeks
// again past the whole run of keys that share the prefix that failed. Only keys are read on
// the way; the row is read once a key matches, to pass over deleted and filtered rows.
#include <array>
#include <cstdint>
#include <vector>

#include "dbf/dataset/dbf_dataset.h"
#include "dbf/index/index_cursor.h"
#include "dbf/index/tag_tree.h"

namespace brelvane {

namespace {

// One position of the pattern in the tag's terms: the weights it allows, and a byte of each.
struct PatternPosition {
  std::bitset<256> weights;
  std::array<std::int16_t, 256> byteOf{};
  int lowest = -1;

  // The lowest allowed weight above `weight`, -1 when there is none.
  int nextAbove(int weight) const {
    for (int w = weight + 1; w < 256; ++w)
      if (weights[static_cast<std::size_t>(w)]) return w;
    return -1;
  }
};

}  // namespace

bool DbfDataset::seekKeyPattern(const KeyPattern& pattern, int* seeks) {
  checkActive();
  checkBrowseMode();
  if (seeks != nullptr) *seeks = 0;
  IndexCursor* cursor = indexCursor();
  if (cursor == nullptr || pattern.empty()) return false;
  TagTree* tree = cursor->indexFile().selected();
  if (tree == nullptr || tree->header().keyType() != 'C') return false;
  const auto keyLength = static_cast<std::size_t>(tree->header().keyLength());
  if (keyLength == 0) return false;
  const Collation& collation = tree->collation();
  const bool weighted = collation.kind == CollationKind::ckWeights;
  auto weightOf = [&](std::uint8_t byte) -> int {
    return weighted ? collation.weights[byte] : byte;
  };

  const std::size_t length = std::min(pattern.size(), keyLength);
  std::vector<PatternPosition> positions(length);
  for (std::size_t i = 0; i < length; ++i) {
    PatternPosition& p = positions[i];
    p.byteOf.fill(-1);
    for (int b = 0; b < 256; ++b) {
      if (!pattern[i][static_cast<std::size_t>(b)]) continue;
      const int w = weightOf(static_cast<std::uint8_t>(b));
      p.weights.set(static_cast<std::size_t>(w));
      if (p.byteOf[static_cast<std::size_t>(w)] < 0)
        p.byteOf[static_cast<std::size_t>(w)] = static_cast<std::int16_t>(b);
    }
    p.lowest = p.nextAbove(-1);
    // A position that allows nothing: no key can match.
    if (p.lowest < 0) return false;
  }
  // The byte that sorts first pads a candidate, so that the seek lands on the first key of
  // the run it begins.
  std::uint8_t padding = 0;
  for (int b = 1; b < 256; ++b)
    if (weightOf(static_cast<std::uint8_t>(b)) < weightOf(padding))
      padding = static_cast<std::uint8_t>(b);

  std::vector<std::uint8_t> candidate(keyLength, padding);
  auto lowestFrom = [&](std::size_t from) {
    for (std::size_t i = from; i < length; ++i)
      candidate[i] = static_cast<std::uint8_t>(
          positions[i].byteOf[static_cast<std::size_t>(positions[i].lowest)]);
    for (std::size_t i = std::max(from, length); i < keyLength; ++i) candidate[i] = padding;
  };
  lowestFrom(0);

  const std::int32_t before = static_cast<Buffer*>(activeBuffer()) != nullptr
                                  ? static_cast<Buffer*>(activeBuffer())->recordNumber
                                  : 0;
  auto& row = static_cast<Buffer&>(*scratch_);
  std::int32_t found = 0;
  try {
    bool seek = true;
    while (found == 0) {
      if (seek) {
        if (seeks != nullptr) ++*seeks;
        if (!tree->searchKey(candidate.data(), SearchMode::smAtOrAfter)) break;
        seek = false;
      }
      const std::uint8_t* key = tree->positionKey();
      if (key == nullptr) break;
      std::size_t failed = length;
      for (std::size_t i = 0; i < length && failed == length; ++i)
        if (!positions[i].weights[static_cast<std::size_t>(weightOf(key[i]))]) failed = i;
      if (failed == length) {
        const std::int32_t recNo = cursor->recordNumber();
        if (recNo > 0 && file_->hasRecord(recNo)) {
          row.record.assign(static_cast<std::size_t>(file_->recordSize()), ' ');
          file_->readPage(recNo, row.record.data());
          row.recordNumber = recNo;
          row.bookmarkFlag = bfCurrent;
          row.orderNumber = cursor->orderNumber();
          const bool deleted = !row.record.empty() && row.record[0] == '*';
          if ((showDeleted_ || !deleted) && (!filtered() || filterAccepts(row))) {
            found = recNo;
            break;
          }
        }
        // A deleted or filtered row keeps its key: the next key may still match.
        if (!cursor->moveNext()) break;
        continue;
      }
      // Every key from here that shares the prefix before the failed position fails there
      // too; the next key that can match raises the weight at that position or before it.
      bool next = false;
      for (std::size_t j = failed + 1; j-- > 0 && !next;) {
        const int w = positions[j].nextAbove(weightOf(key[j]));
        if (w < 0) continue;
        std::copy(key, key + j, candidate.begin());
        candidate[j] = static_cast<std::uint8_t>(positions[j].byteOf[static_cast<std::size_t>(w)]);
        lowestFrom(j + 1);
        next = true;
      }
      if (!next) break;
      seek = true;
    }
  } catch (...) {
    if (before > 0) cursor_->setRecordNumber(before);
    throw;
  }
  if (found == 0) {
    if (before > 0) {
      cursor_->setRecordNumber(before);
    } else {
      cursor_->moveBeforeFirst();
    }
    return false;
  }
  showRecord(found);
  return true;
}

}  // namespace brelvane
