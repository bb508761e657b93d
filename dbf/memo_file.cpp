#include "dbf/memo_file.h"

#include <algorithm>
#include <limits>

#include "dbf/codec/common.h"

namespace brelvane {

namespace {

constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kTerminator = 0x1A;

void putLe32(char* p, std::uint32_t v) {
  PutLe32(reinterpret_cast<std::uint8_t*>(p), v);
}
void putBe32(char* p, std::uint32_t v) {
  PutBe32(reinterpret_cast<std::uint8_t*>(p), v);
}

// A block number as the headers store it, kept to what a 2 GB file can address.
std::int32_t blockNumberOf(std::uint32_t stored) {
  return stored > static_cast<std::uint32_t>(kMaxFileSize)
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(stored);
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

bool isCreateMode(PagedFileMode mode) {
  return mode == pmMemoryCreate || mode == pmExclusiveCreate || mode == pmSharedCreate;
}

}  // namespace

// --- MemoFile ---

MemoFile::MemoFile(const std::string& path, DbfVersion version, std::int32_t blockSize,
                   PagedFileMode mode)
    : version_(version), requestedBlockSize_(blockSize) {
  if (requestedBlockSize_ <= 0 || requestedBlockSize_ > 0xFFFF) {
    requestedBlockSize_ = kDefaultBlockSize;
  }
  // A dBase III file has no block size of its own: its blocks are always 512 bytes, and a new
  // file must not number its blocks by another size.
  if (version_ == DbfVersion::xBaseIII) requestedBlockSize_ = kDefaultBlockSize;
  assignFileName(path);
  setMode(mode);
}

MemoFile::~MemoFile() {
  MemoFile::closeMemo();
}

void MemoFile::openMemo() {
  if (open_) return;
  changeAddressing(false);
  setVirtualLocks(false);  // blocks are locked for real
  openStream();
  bool created = PagedFile::isCreateMode();
  changeHeaderSize(kMemoHeaderSize);
  bool empty =
      std::all_of(header(), header() + headerSize(), [](std::uint8_t b) { return b == 0; });
  if (usesTerminator()) header()[16] = 3;
  if (created || empty) {
    setFreeBlock(requestedBlockSize_ <= headerSize() ? headerSize() / requestedBlockSize_ : 1);
    setBlockSize(requestedBlockSize_);
    headerChanged();
  }
  if (version_ == DbfVersion::xFoxPro && blockSize() == 0) {
    setBlockSize(kDefaultBlockSize);
    headerChanged();
  }
  changeRecordSize(blockSize());
  buffer_.assign(static_cast<std::size_t>(std::max(recordSize(), 8)) + 2, '\0');
  open_ = true;
}

void MemoFile::closeMemo() {
  if (!open_) return;
  closeStream();
  open_ = false;
}

std::string MemoFile::loadMemo(std::int32_t block) {
  std::string result;
  std::int32_t size = recordSize();
  if (!open_ || block <= 0 || size <= 0) return result;
  std::fill(buffer_.begin(), buffer_.end(), '\0');
  std::int64_t start = pageOffset(block);
  // The head is read whole even from blocks smaller than it.
  std::int32_t got = readAt(buffer_.data(), std::max(size, 8), start);
  if (got <= 0) return result;  // beyond the file
  std::int32_t length = dataLength();
  if (length < 0) return scanToTerminator(block, std::min(got, size));
  // The head takes the first 8 bytes; the value runs on through the following blocks, which
  // lie right after. It cannot be longer than what the file holds.
  std::int64_t available = stream()->size() - (start + 8);
  std::int64_t wanted = std::min<std::int64_t>(length, std::max<std::int64_t>(available, 0));
  if (wanted <= 0) return result;
  result.resize(static_cast<std::size_t>(wanted));
  std::int32_t n = readAt(result.data(), static_cast<std::int32_t>(wanted), start + 8);
  result.resize(static_cast<std::size_t>(std::max(n, 0)));
  return result;
}

std::string MemoFile::scanToTerminator(std::int32_t block, std::int32_t got) {
  // buffer_ holds `block` as read (`got` bytes, zeros after them). A value without recorded
  // length ends at the first 0x1A that is followed by 0x1A or 0x00; the pair may straddle two
  // blocks.
  std::string result;
  const std::int32_t size = recordSize();
  const char terminator = static_cast<char>(kTerminator);
  bool pendingTerminator = false;
  for (std::int32_t current = block;;) {
    const char* data = buffer_.data();
    if (pendingTerminator && (data[0] == terminator || data[0] == '\0')) {
      result.pop_back();  // the first half of the pair, copied with the previous block
      return result;
    }
    for (std::int32_t i = 0; i < got; ++i) {
      if (data[i] == terminator && i + 1 < size &&
          (data[i + 1] == terminator || data[i + 1] == '\0')) {
        result.append(data, static_cast<std::size_t>(i));
        return result;
      }
    }
    result.append(data, static_cast<std::size_t>(got));
    if (got < size || current == std::numeric_limits<std::int32_t>::max()) break;
    pendingTerminator = data[size - 1] == terminator;
    ++current;
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    got = readPage(current, buffer_.data());
    if (got <= 0) break;
  }
  return result;
}

void MemoFile::storeMemo(std::int32_t& block, std::int32_t oldLength, const std::string& data) {
  if (data.empty()) {
    block = 0;
    return;
  }
  std::int32_t size = recordSize();
  std::int64_t length = static_cast<std::int64_t>(data.size());
  if (!open_ || size <= 0 || length > kMaxFileSize) {
    setWriteError();
    return;
  }
  std::int64_t head = usesTerminator() ? 0 : 8;
  std::int64_t tail = usesTerminator() ? 2 : 0;
  std::int64_t needed = ceilDiv(length + head + tail, size);
  std::int64_t held = oldLength > 0 ? ceilDiv(oldLength, size) : 0;
  // A value is rewritten in place only over blocks that were really given to it: a block number
  // from a damaged row must not let it overwrite the header or another value.
  bool inPlace =
      block > 0 && needed <= held && (std::int64_t{block} + held) * size <= stream()->size();

  std::int64_t target = block;
  bool headerLocked = false;
  if (!inPlace) {
    headerLocked = lockRecordSlot(0, true);
    // Another process may have added values since this header was read.
    if (needsLocks()) loadHeader();
    // The value goes to the end of the file, which the next free block of a sound header names.
    // A damaged one may point back into the file, where the value would overwrite others, or
    // far beyond its end, where it would blow the file up to that size: the place is therefore
    // taken from the file's size, never inside the header.
    target = std::max<std::int64_t>(ceilDiv(stream()->size(), size), ceilDiv(headerSize(), size));
  }
  std::int64_t offset = target * size;
  std::int64_t total = needed * size;
  if (offset + total > kMaxFileSize) {
    setWriteError();
    if (headerLocked) unlockRecordSlot(0);
    return;
  }

  std::string image(static_cast<std::size_t>(total), ' ');
  if (version_ == DbfVersion::xFoxPro) {
    putBe32(image.data(), 1);
    putBe32(image.data() + 4, static_cast<std::uint32_t>(length));
  } else if (!usesTerminator()) {
    image[0] = static_cast<char>(0xFF);
    image[1] = static_cast<char>(0xFF);
    image[2] = 0x08;
    image[3] = 0x00;
    putLe32(image.data() + 4, static_cast<std::uint32_t>(length + 8));
  }
  image.replace(static_cast<std::size_t>(head), data.size(), data);
  if (usesTerminator()) {
    image[static_cast<std::size_t>(length)] = static_cast<char>(kTerminator);
    image[static_cast<std::size_t>(length) + 1] = static_cast<char>(kTerminator);
  }

  // Readers of these blocks wait while they are being rewritten.
  bool blocksLocked = needsLocks() && lockRange(static_cast<std::uint32_t>(offset),
                                                static_cast<std::uint32_t>(total), true);
  bool failedBefore = writeError();
  clearWriteError();
  writeAt(image.data(), static_cast<std::int32_t>(total), offset);
  bool failed = writeError();
  if (failedBefore) setWriteError();
  if (blocksLocked)
    unlockRange(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(total));

  if (!inPlace) {
    if (!failed) {
      setFreeBlock(static_cast<std::int32_t>(target + needed));
      headerChanged();
    }
    if (headerLocked) unlockRecordSlot(0);
  }
  if (!failed) block = static_cast<std::int32_t>(target);
}

// --- DbaseMemoFile ---

DbaseMemoFile::~DbaseMemoFile() {
  closeMemo();
}

std::int32_t DbaseMemoFile::blockSize() {
  if (version() == DbfVersion::xBaseIII) return kDefaultBlockSize;
  if (headerSize() < 22) return 0;
  return std::int32_t{header()[20]} | std::int32_t{header()[21]} << 8;
}

std::int32_t DbaseMemoFile::dataLength() {
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data());
  if (buffer_.size() < 8 || p[0] != 0xFF || p[1] != 0xFF || p[2] != 0x08 || p[3] != 0x00) {
    return -1;
  }
  std::uint32_t stored = GetLe32(p + 4);
  // The stored value counts the head; one smaller than the head records an empty value.
  return stored <= 8 ? 0 : blockNumberOf(stored - 8);
}

std::int32_t DbaseMemoFile::freeBlock() {
  return headerSize() < 4 ? 0 : blockNumberOf(GetLe32(header()));
}

void DbaseMemoFile::setFreeBlock(std::int32_t block) {
  if (headerSize() >= 4) PutLe32(header(), static_cast<std::uint32_t>(block));
}

void DbaseMemoFile::setBlockSize(std::int32_t size) {
  if (headerSize() < 22) return;
  header()[20] = static_cast<std::uint8_t>(size);
  header()[21] = static_cast<std::uint8_t>(size >> 8);
}

// --- FoxProMemoFile ---

FoxProMemoFile::~FoxProMemoFile() {
  closeMemo();
}

std::int32_t FoxProMemoFile::blockSize() {
  if (headerSize() < 8) return 0;
  return std::int32_t{header()[6]} << 8 | std::int32_t{header()[7]};
}

std::int32_t FoxProMemoFile::dataLength() {
  if (buffer_.size() < 8) return 0;
  return blockNumberOf(GetBe32(reinterpret_cast<const std::uint8_t*>(buffer_.data()) + 4));
}

std::int32_t FoxProMemoFile::freeBlock() {
  return headerSize() < 4 ? 0 : blockNumberOf(GetBe32(header()));
}

void FoxProMemoFile::setFreeBlock(std::int32_t block) {
  if (headerSize() >= 4) PutBe32(header(), static_cast<std::uint32_t>(block));
}

void FoxProMemoFile::setBlockSize(std::int32_t size) {
  if (headerSize() < 8) return;
  header()[6] = static_cast<std::uint8_t>(size >> 8);
  header()[7] = static_cast<std::uint8_t>(size);
}

// --- NullMemoFile ---

NullMemoFile::NullMemoFile(DbfVersion version) : MemoFile(std::string(), version, 0, pmNone) {}

NullMemoFile::~NullMemoFile() = default;

void NullMemoFile::openMemo() {}
void NullMemoFile::closeMemo() {}
std::string NullMemoFile::loadMemo(std::int32_t) {
  return {};
}
void NullMemoFile::storeMemo(std::int32_t&, std::int32_t, const std::string&) {}
bool NullMemoFile::lockRange(std::uint32_t, std::uint32_t, bool) {
  return true;
}
bool NullMemoFile::unlockRange(std::uint32_t, std::uint32_t) {
  return true;
}
std::int32_t NullMemoFile::readPage(std::int32_t, void*) {
  return 0;
}
void NullMemoFile::writePage(std::int32_t, const void*) {}

// --- factory ---

std::unique_ptr<MemoFile> OpenMemoFile(const std::optional<std::string>& path, DbfVersion version,
                                       std::int32_t blockSize, PagedFileMode mode,
                                       std::shared_ptr<Env> env) {
  std::unique_ptr<MemoFile> memo;
  if (!path && !isCreateMode(mode)) {
    memo = std::make_unique<NullMemoFile>(version);
  } else if (version == DbfVersion::xFoxPro) {
    memo = std::make_unique<FoxProMemoFile>(path.value_or(std::string()), version, blockSize, mode);
  } else {
    memo = std::make_unique<DbaseMemoFile>(path.value_or(std::string()), version, blockSize, mode);
  }
  memo->setEnv(std::move(env));
  memo->openMemo();
  return memo;
}

}  // namespace brelvane
