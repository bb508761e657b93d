// Building a tag from the rows in one pass: every row's key read once, the keys sorted, the
// leaves filled in order from the left and the levels above made from the leaves' largest
// keys, all blocks written in one run at the end of the file. The tree is the one that
// inserting the rows one by one in record order would hold (equal keys in record order), only
// with full blocks.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tag_tree.h"

namespace brelvane {

namespace {

// The last page a block may start at in a file below 2 GB.
constexpr std::int32_t kMaxPage = 0x7FFFFFFF / 512 - 2;

// `count` items cut into the fewest groups of at most `most`, as even as can be.
std::vector<std::size_t> GroupSizes(std::size_t count, std::size_t most) {
  const std::size_t groups = (count + most - 1) / most;
  std::vector<std::size_t> sizes(groups, count / groups);
  for (std::size_t i = 0; i < count % groups; ++i) ++sizes[i];
  return sizes;
}

}  // namespace

void IndexRowSource::readRows(std::int32_t first, std::int32_t count, std::size_t rowSize,
                              std::vector<std::uint8_t>& rows) {
  rows.assign(static_cast<std::size_t>(count) * rowSize, ' ');
  for (std::int32_t i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> row = readRow(first + i);
    std::copy_n(row.begin(), std::min(row.size(), rowSize),
                rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * rowSize));
  }
}

bool TagTree::buildFromRows(IndexRowSource& rows) {
  if (skipsRows()) return true;
  HeaderPageLock lock(file_);
  const std::size_t length = static_cast<std::size_t>(header_.keyLength());
  IndexKeyBuilder& parser = *builder_;
  const bool distinct = header_.uniqueness() == Uniqueness::umDistinct;

  std::vector<std::uint8_t> keys;
  std::vector<std::int32_t> records;
  std::vector<std::uint8_t> key(TagHeader::kMaxKeyLength + 1, 0);
  const std::int32_t count = rows.recordCount();
  keys.reserve(static_cast<std::size_t>(std::max(count, 0)) * length);
  records.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // The row size from the first row: every row of a table has it.
  const std::size_t rowSize = count > 0 ? rows.readRow(1).size() : 0;
  constexpr std::int32_t kRowsPerRead = 1024;
  std::vector<std::uint8_t> chunk;
  for (std::int32_t first = 1; first <= count; first += kRowsPerRead) {
    const std::int32_t n = std::min(kRowsPerRead, count - first + 1);
    rows.readRows(first, n, rowSize, chunk);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint8_t* row = chunk.data() + static_cast<std::size_t>(i) * rowSize;
      if (distinct && row[0] == '*') continue;
      parser.buildKey(row, key.data());
      keys.insert(keys.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(length));
      records.push_back(first + i);
    }
  }
  const std::size_t n = records.size();
  if (n == 0) return true;

  // Sorted by the tag's order; equal keys keep record order, as one insertion after another
  // puts them. Character keys of a weight table compare as their weights do byte by byte.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const std::uint8_t* base = keys.data();
  if (header_.keyType() == 'C' && collation().kind != CollationKind::ckUnknown) {
    std::vector<std::uint8_t> weighed(keys);
    if (collation().kind == CollationKind::ckWeights) {
      for (std::uint8_t& b : weighed) b = collation().weights[b];
    }
    const std::uint8_t* w = weighed.data();
    const bool down = header_.descending();
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = std::memcmp(w + a * length, w + b * length, length);
      return down ? c > 0 : c < 0;
    });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compareKeys(base + a * length, base + b * length) < 0;
    });
  }

  // A unique tag keeps the first row of each key; a distinct one refuses a second.
  if (header_.uniqueness() != Uniqueness::umNone) {
    std::vector<std::uint32_t> kept;
    kept.reserve(n);
    for (std::uint32_t i : order) {
      if (!kept.empty() && compareKeys(base + kept.back() * length, base + i * length) == 0) {
        if (distinct) {
          std::memcpy(searchKey_.data(), base + i * length, length);
          noteKeyViolation(records[kept.back()]);
          return false;
        }
        continue;
      }
      kept.push_back(i);
    }
    order.swap(kept);
  }

  // The levels, from the leaves up: the groups of each level, and how many blocks in all.
  std::vector<std::vector<std::size_t>> levels;
  levels.push_back(GroupSizes(order.size(), static_cast<std::size_t>(header_.maxKeys())));
  std::size_t blocks = levels.back().size();
  while (levels.back().size() > 1) {
    // An inner block carries one child more than keyed entries, and at most maximum - 1 of
    // those.
    levels.push_back(GroupSizes(levels.back().size(), static_cast<std::size_t>(header_.maxKeys())));
    blocks += levels.back().size();
  }
  if (blocks > static_cast<std::size_t>(kMaxPage)) file_.damaged();
  const std::int32_t step = file_.kind() == IndexKind::ikNdx ? 1 : 2;
  // The tag's empty root takes the top block; the others go at the end of the file.
  const IndexBlock* root = root_.get();
  const std::int32_t rootPage =
      root != nullptr && root->page_ > 0 && !root->inner_ && root->entryCount() == 0 ? root->page_
                                                                                     : 0;
  const std::size_t run = rootPage > 0 ? blocks - 1 : blocks;
  const std::int32_t first =
      run > 0 ? allocateBlocks(static_cast<std::int32_t>(run)) : std::int32_t{0};

  const std::size_t size = static_cast<std::size_t>(file_.blockSize());
  std::vector<std::uint8_t> image(blocks * size, 0);
  std::unique_ptr<IndexBlock> block = makeBlock(nullptr);
  // The page and largest key of every block of the level below.
  std::vector<std::int32_t> pages;
  std::vector<const std::uint8_t*> largest;
  std::size_t written = 0;
  auto put = [&](bool inner, std::size_t entries, auto&& entry) {
    std::fill(block->buffer_.begin(), block->buffer_.end(), 0);
    block->inner_ = inner;
    block->setCount(static_cast<int>(inner ? entries - 1 : entries));
    const std::uint8_t* last = nullptr;
    for (std::size_t k = 0; k < entries; ++k) {
      std::int32_t pointer = 0;
      last = entry(k, pointer);
      std::memcpy(block->keyAt(static_cast<int>(k)), last, length);
      block->setPointersAt(static_cast<int>(k), inner ? 0 : pointer, inner ? pointer : 0);
    }
    std::memcpy(image.data() + written * size, block->buffer_.data(), size);
    const std::int32_t page =
        written < run ? first + static_cast<std::int32_t>(written) * step : rootPage;
    ++written;
    return std::make_pair(page, last);
  };

  std::size_t at = 0;
  for (std::size_t entries : levels[0]) {
    auto [page, last] = put(false, entries, [&](std::size_t k, std::int32_t& pointer) {
      const std::uint32_t i = order[at + k];
      pointer = records[i];
      return base + i * length;
    });
    at += entries;
    pages.push_back(page);
    largest.push_back(last);
  }
  for (std::size_t level = 1; level < levels.size(); ++level) {
    std::vector<std::int32_t> upperPages;
    std::vector<const std::uint8_t*> upperLargest;
    std::size_t child = 0;
    for (std::size_t entries : levels[level]) {
      auto [page, last] = put(true, entries, [&](std::size_t k, std::int32_t& pointer) {
        pointer = pages[child + k];
        return largest[child + k];
      });
      child += entries;
      upperPages.push_back(page);
      upperLargest.push_back(last);
    }
    pages.swap(upperPages);
    largest.swap(upperLargest);
  }

  // Blocks are pages apart by their own size: the whole tree is one run of bytes.
  const std::int64_t start = file_.pageOffset(first);
  for (std::size_t done = 0; done < run * size;) {
    const std::size_t chunk = std::min<std::size_t>(run * size - done, std::size_t{1} << 24);
    file_.writeAt(image.data() + done, static_cast<std::int32_t>(chunk),
                  start + static_cast<std::int64_t>(done));
    done += chunk;
  }
  if (rootPage > 0) file_.writePage(rootPage, image.data() + run * size);
  header_.setRootPage(pages.front());
  writeHeader(file_.needsLocks());
  loadRootChain();
  return true;
}

}  // namespace brelvane
