// Building a tag from the rows in one pass: every row's key read once, in large reads of rows;
// the keys (with their record numbers) sorted in runs of a bounded size, the runs beyond the
// first kept in a file beside the index and merged; the leaves filled in order from the left
// as the merge yields them and written in large writes, the levels above made from the
// leaves' largest keys, all blocks one run at the end of the file. The tree is the one that
// inserting the rows one by one in record order would hold (equal keys in record order), only
// with full blocks. Memory stays bounded by the run size, whatever the table's.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "platform/os/env.h"
#include "platform/os/file.h"

#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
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

// About 32 MB of 100-byte keys.
std::size_t gBuildRunKeys = std::size_t{1} << 18;

// Rows read at once: about a megabyte.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// Bytes of blocks written at once, and read at once from each run of a merge.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
constexpr std::size_t kRunReadBytes = std::size_t{1} << 16;

// The runs of a build that do not fit in memory: sorted entries (key, then record number
// little-endian) one after the other in a file beside the index (in memory for an index
// without a file), which goes when the build ends.
class RunFile {
 public:
  RunFile(Env& env, const std::string& indexPath) : env_(env) {
    if (!indexPath.empty()) {
      path_ = indexPath + ".runs";
      try {
        file_ = env_.openFile(path_, FileOpenMode::fmReadWriteExclusive, true);
        if (file_ && !file_->resize(0)) file_.reset();
      } catch (const std::exception&) {
        file_.reset();
      }
      if (!file_) path_.clear();
    }
    if (!file_) file_ = std::make_unique<MemoryFile>();
  }
  ~RunFile() {
    file_.reset();
    if (!path_.empty()) env_.deleteFile(path_);
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Appends bytes; false when the disk took them not all.
  bool append(const std::uint8_t* bytes, std::size_t size) {
    const std::int64_t n = file_->writeAt(bytes, static_cast<std::int64_t>(size), end_);
    if (n != static_cast<std::int64_t>(size)) return false;
    end_ += n;
    return true;
  }
  std::int64_t end() const { return end_; }
  std::int64_t read(std::uint8_t* buffer, std::int64_t size, std::int64_t offset) {
    return file_->readAt(buffer, size, offset);
  }

 private:
  Env& env_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::int64_t end_ = 0;
};

// One sorted run being merged: its next entry, read ahead in pieces.
struct RunReader {
  std::int64_t next = 0;  // offset of the first entry not yet in `buffer`
  std::int64_t end = 0;
  std::vector<std::uint8_t> buffer;
  std::size_t at = 0;
  bool fill(RunFile& runs, std::size_t entrySize) {
    if (at < buffer.size()) return true;
    if (next >= end) return false;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(end - next, static_cast<std::int64_t>(
                                                std::max(kRunReadBytes / entrySize, std::size_t{1}) * entrySize)));
    buffer.resize(want);
    if (runs.read(buffer.data(), static_cast<std::int64_t>(want), next) !=
        static_cast<std::int64_t>(want)) {
      return false;
    }
    next += static_cast<std::int64_t>(want);
    at = 0;
    return true;
  }
  const std::uint8_t* entry() const { return buffer.data() + at; }
};

}  // namespace

void TagTree::setBuildRunKeys(std::size_t keys) {
  gBuildRunKeys = std::max<std::size_t>(keys, 2);
}

std::size_t TagTree::buildRunKeys() {
  return gBuildRunKeys;
}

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
  const std::size_t entrySize = length + 4;
  IndexKeyBuilder& parser = *builder_;
  const bool distinct = header_.uniqueness() == Uniqueness::umDistinct;

  // The tag's order; equal keys keep record order, as one insertion after another puts them.
  // Character keys of a weight table compare as their weights do byte by byte: from the first
  // byte that differs, the bytes before it weigh the same.
  const bool weighed = header_.keyType() == 'C' && collation().kind != CollationKind::ckUnknown;
  const std::uint8_t* weights =
      weighed && collation().kind == CollationKind::ckWeights ? collation().weights.data() : nullptr;
  const bool down = header_.descending();
  auto keyOrder = [&](const std::uint8_t* a, const std::uint8_t* b) -> int {
    if (!weighed) return compareKeys(a, b);
    // Equal keys are common (a family's name): told apart at the speed of memcmp.
    if (std::memcmp(a, b, length) == 0) return 0;
    const auto [pa, pb] = std::mismatch(a, a + length, b);
    std::size_t i = static_cast<std::size_t>(pa - a);
    int c = 0;
    for (; i < length && c == 0; ++i) {
      c = weights != nullptr ? int{weights[a[i]]} - int{weights[b[i]]} : int{a[i]} - int{b[i]};
    }
    return down ? -c : c;
  };
  // Entries: the key, then the record number.
  auto before = [&](const std::uint8_t* a, const std::uint8_t* b) {
    const int c = keyOrder(a, b);
    if (c != 0) return c < 0;
    return GetLe32(a + length) < GetLe32(b + length);
  };

  // 1. The keys of the rows, in runs sorted in memory; every full run goes to the run file.
  const std::size_t runKeys = gBuildRunKeys;
  std::vector<std::uint8_t> run;
  std::vector<std::uint32_t> order;
  std::optional<RunFile> runFile;
  std::vector<std::pair<std::int64_t, std::int64_t>> spilled;  // offset, end of each run
  bool spillFailed = false;
  std::size_t total = 0;
  auto sortRun = [&] {
    const std::size_t n = run.size() / entrySize;
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    const std::uint8_t* base = run.data();
    if (!weighed) {
      // Within a run the entries come in record order: a stable sort keeps equal keys so.
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return keyOrder(base + a * entrySize, base + b * entrySize) < 0;
      });
      return;
    }
    // The first eight weights of each key as one number settle most comparisons. The entries
    // are sorted by those and by their place in the run (record order) first; then each group
    // of one first eight weights, mostly one name that a family shares, is left as it is when
    // its keys are all the same, and sorted by the weights of its whole keys otherwise, equal
    // ones kept in record order.
    struct Item {
      std::uint64_t prefix;
      std::uint32_t entry;
    };
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* k = base + i * entrySize;
      std::uint64_t prefix = 0;
      for (std::size_t j = 0; j < 8; ++j) {
        const std::uint8_t b = j < length ? (weights != nullptr ? weights[k[j]] : k[j]) : 0;
        prefix = prefix << 8 | b;
      }
      items[i] = Item{prefix, static_cast<std::uint32_t>(i)};
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return down ? a.prefix > b.prefix : a.prefix < b.prefix;
      return a.entry < b.entry;
    });
    auto keyOf = [&](const Item& item) { return base + item.entry * entrySize; };
    for (std::size_t from = 0; from < n;) {
      std::size_t to = from + 1;
      bool same = true;
      while (to < n && items[to].prefix == items[from].prefix) {
        same = same && std::memcmp(keyOf(items[to]), keyOf(items[from]), length) == 0;
        ++to;
      }
      if (!same) {
        std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(from),
                         items.begin() + static_cast<std::ptrdiff_t>(to),
                         [&](const Item& a, const Item& b) {
                           return keyOrder(keyOf(a), keyOf(b)) < 0;
                         });
      }
      from = to;
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = items[i].entry;
  };
  auto spill = [&] {
    sortRun();
    if (!runFile) {
      const bool inMemory = file_.mode() == pmMemoryCreate || file_.mode() == pmMemoryOpen;
      runFile.emplace(file_.env(), inMemory ? std::string() : file_.fileName());
    }
    const std::int64_t startAt = runFile->end();
    std::vector<std::uint8_t> out;
    out.reserve(kWriteBytes + entrySize);
    for (std::uint32_t i : order) {
      out.insert(out.end(), run.begin() + static_cast<std::ptrdiff_t>(i * entrySize),
                 run.begin() + static_cast<std::ptrdiff_t>((i + 1) * entrySize));
      if (out.size() >= kWriteBytes) {
        spillFailed = spillFailed || !runFile->append(out.data(), out.size());
        out.clear();
      }
    }
    if (!out.empty()) spillFailed = spillFailed || !runFile->append(out.data(), out.size());
    spilled.emplace_back(startAt, runFile->end());
    run.clear();
  };

  // A key as the expression builds it, or the entry the merge took last.
  std::vector<std::uint8_t> key(TagHeader::kMaxKeyLength + 8, 0);
  const std::int32_t count = rows.recordCount();
  // The row size from the first row: every row of a table has it.
  const std::size_t rowSize = count > 0 ? rows.readRow(1).size() : 0;
  const std::int32_t rowsPerRead =
      static_cast<std::int32_t>(std::max<std::size_t>(kReadBytes / std::max<std::size_t>(rowSize, 1), 1));
  run.reserve(std::min<std::size_t>(runKeys, static_cast<std::size_t>(std::max(count, 0))) * entrySize);
  std::vector<std::uint8_t> chunk;
  for (std::int32_t first = 1; first <= count; first += rowsPerRead) {
    const std::int32_t n = std::min(rowsPerRead, count - first + 1);
    rows.readRows(first, n, rowSize, chunk);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint8_t* row = chunk.data() + static_cast<std::size_t>(i) * rowSize;
      if (distinct && row[0] == '*') continue;
      parser.buildKey(row, key.data());
      run.insert(run.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(length));
      std::uint8_t recNo[4];
      PutLe32(recNo, static_cast<std::uint32_t>(first + i));
      run.insert(run.end(), recNo, recNo + 4);
      ++total;
      if (run.size() / entrySize >= runKeys) spill();
    }
  }
  std::vector<std::uint8_t>().swap(chunk);
  if (total == 0) return true;
  if (spillFailed) {
    // No room beside the index for the runs, nor then for the tree: the tag is left as it is.
    throw DbfWriteError(std::string(kWriteErrorIndexes));
  }
  if (!spilled.empty() && !run.empty()) spill();
  if (spilled.empty()) sortRun();

  // 2. The merged entries one after the other, from memory or from the runs.
  std::vector<RunReader> readers(spilled.size());
  std::vector<std::size_t> heap;  // readers, smallest entry on top
  auto heapAfter = [&](std::size_t a, std::size_t b) {
    return before(readers[b].entry(), readers[a].entry());
  };
  std::size_t nextInMemory = 0;
  auto restart = [&] {
    nextInMemory = 0;
    heap.clear();
    for (std::size_t r = 0; r < readers.size(); ++r) {
      readers[r] = RunReader{spilled[r].first, spilled[r].second, {}, 0};
      if (readers[r].fill(*runFile, entrySize)) heap.push_back(r);
    }
    std::make_heap(heap.begin(), heap.end(), heapAfter);
  };
  // The next entry, nullptr at the end.
  auto next = [&]() -> const std::uint8_t* {
    if (readers.empty()) {
      if (nextInMemory >= order.size()) return nullptr;
      return run.data() + order[nextInMemory++] * entrySize;
    }
    if (heap.empty()) return nullptr;
    std::pop_heap(heap.begin(), heap.end(), heapAfter);
    RunReader& r = readers[heap.back()];
    const std::uint8_t* e = r.entry();
    std::memcpy(key.data(), e, entrySize);
    r.at += entrySize;
    if (r.fill(*runFile, entrySize)) {
      std::push_heap(heap.begin(), heap.end(), heapAfter);
    } else {
      heap.pop_back();
    }
    return key.data();
  };

  // A unique tag keeps the first row of each key; a distinct one refuses a second. `kept`
  // yields what the tag holds.
  const bool unique = header_.uniqueness() != Uniqueness::umNone;
  std::vector<std::uint8_t> last(entrySize);
  bool haveLast = false;
  std::optional<std::int32_t> violation;
  auto kept = [&]() -> const std::uint8_t* {
    for (;;) {
      const std::uint8_t* e = next();
      if (e == nullptr || !unique) return e;
      if (haveLast && compareKeys(last.data(), e) == 0) {
        if (distinct) {
          violation = static_cast<std::int32_t>(GetLe32(last.data() + length));
          std::memcpy(searchKey_.data(), e, length);
          return nullptr;
        }
        continue;
      }
      std::memcpy(last.data(), e, entrySize);
      haveLast = true;
      return e;
    }
  };
  std::size_t n = total;
  if (unique) {
    // A first pass counts what the tag keeps, which the shape of the tree needs.
    restart();
    n = 0;
    while (kept() != nullptr) ++n;
    if (violation) {
      noteKeyViolation(*violation);
      return false;
    }
    haveLast = false;
  }
  restart();

  // 3. The levels, from the leaves up: the groups of each level, and how many blocks in all.
  std::vector<std::vector<std::size_t>> levels;
  levels.push_back(GroupSizes(n, static_cast<std::size_t>(header_.maxKeys())));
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
  const std::size_t runBlocks = rootPage > 0 ? blocks - 1 : blocks;
  const std::int32_t first =
      runBlocks > 0 ? allocateBlocks(static_cast<std::int32_t>(runBlocks)) : std::int32_t{0};

  // Blocks are pages apart by their own size: the whole tree is one run of bytes, written in
  // pieces as it is made.
  const std::size_t size = static_cast<std::size_t>(file_.blockSize());
  const std::int64_t start = file_.pageOffset(first);
  std::vector<std::uint8_t> image;
  image.reserve(kWriteBytes + size);
  std::size_t imageFrom = 0;  // the first block `image` holds
  auto writeImage = [&] {
    if (image.empty()) return;
    file_.writeAt(image.data(), static_cast<std::int32_t>(image.size()),
                  start + static_cast<std::int64_t>(imageFrom * size));
    imageFrom += image.size() / size;
    image.clear();
  };
  std::unique_ptr<IndexBlock> block = makeBlock(nullptr);
  // The page and largest key of every block of the level below.
  std::vector<std::int32_t> pages;
  std::vector<std::uint8_t> largest;
  std::size_t written = 0;
  auto put = [&](bool inner, std::size_t entries, auto&& entry) {
    std::fill(block->buffer_.begin(), block->buffer_.end(), 0);
    block->inner_ = inner;
    block->setCount(static_cast<int>(inner ? entries - 1 : entries));
    const std::uint8_t* lastKey = nullptr;
    for (std::size_t k = 0; k < entries; ++k) {
      std::int32_t pointer = 0;
      lastKey = entry(k, pointer);
      std::memcpy(block->keyAt(static_cast<int>(k)), lastKey, length);
      block->setPointersAt(static_cast<int>(k), inner ? 0 : pointer, inner ? pointer : 0);
    }
    lastKey = block->keyAt(static_cast<int>(entries - 1));
    std::int32_t page = rootPage;
    if (written < runBlocks) {
      page = first + static_cast<std::int32_t>(written) * step;
      image.insert(image.end(), block->buffer_.begin(),
                   block->buffer_.begin() + static_cast<std::ptrdiff_t>(size));
      if (image.size() >= kWriteBytes) writeImage();
    } else {
      writeImage();
      file_.writePage(rootPage, block->buffer_.data());
    }
    ++written;
    return std::make_pair(page, lastKey);
  };

  for (std::size_t entries : levels[0]) {
    auto [page, lastKey] = put(false, entries, [&](std::size_t, std::int32_t& pointer) {
      const std::uint8_t* e = kept();
      pointer = static_cast<std::int32_t>(GetLe32(e + length));
      return e;
    });
    pages.push_back(page);
    largest.insert(largest.end(), lastKey, lastKey + length);
  }
  for (std::size_t level = 1; level < levels.size(); ++level) {
    std::vector<std::int32_t> upperPages;
    std::vector<std::uint8_t> upperLargest;
    std::size_t child = 0;
    for (std::size_t entries : levels[level]) {
      auto [page, lastKey] = put(true, entries, [&](std::size_t k, std::int32_t& pointer) {
        pointer = pages[child + k];
        return largest.data() + (child + k) * length;
      });
      child += entries;
      upperPages.push_back(page);
      upperLargest.insert(upperLargest.end(), lastKey, lastKey + length);
    }
    pages.swap(upperPages);
    largest.swap(upperLargest);
  }
  writeImage();
  header_.setRootPage(pages.front());
  writeHeader(file_.needsLocks());
  loadRootChain();
  return true;
}

}  // namespace brelvane
