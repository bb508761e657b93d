// Memo files: the ".dbt" and ".fpt" files beside a table that hold the contents of its memo,
// OLE and binary fields, the table field holding only the number of the first block.
//
// Block 0 is the 512-byte header; block n lies at n * block size. Layouts:
//   dBase III        header: next free block (LE 4 bytes) at 0, 3 at 16; block size 512;
//                    a value is its bytes ended by 0x1A 0x1A
//   dBase IV / VII   header: next free block (LE 4) at 0, block size (LE 2) at 20;
//                    a value has an 8-byte head FF FF 08 00 + (length + 8) (LE 4)
//   FoxPro           header: next free block (BE 4) at 0, block size (BE 2) at 6;
//                    a value has an 8-byte head: type 1 (BE 4), length (BE 4)
// The unused rest of a value's last block is filled with spaces. Values that move leave their
// old blocks behind: nothing is ever reused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dbf/codec/field_defs.h"
#include "dbf/paged_file.h"

namespace brelvane {

class MemoFile : public PagedFile {
 public:
  static constexpr std::int32_t kMemoHeaderSize = 512;
  static constexpr std::int32_t kDefaultBlockSize = 512;

  // A memo file at `path` for a table of dialect `version`, to be opened in `mode` (the
  // table's own mode). `blockSize` is the block size a new (or empty) file is given; 0, negative
  // or above 65535 means 512, and a dBase III file always has 512. Nothing is opened yet:
  // call openMemo().
  MemoFile(const std::string& path, DbfVersion version, std::int32_t blockSize, PagedFileMode mode);
  ~MemoFile() override;

  // Opens the file: a new or empty one gets its header (next free block, block size); a
  // FoxPro file that says block size 0 is given 512. Nothing when open. Throws as
  // PagedFile::openStream does.
  virtual void openMemo();
  virtual void closeMemo();
  bool memoOpen() const { return open_; }

  // The memo that starts at `block`. Block 0 or below, a block size of 0, a block beyond the
  // end of the file: empty. A recorded length reaching beyond the file is cut at its end.
  virtual std::string loadMemo(std::int32_t block);
  // Writes `data` as a memo whose previous contents started at `block` and were `oldLength`
  // bytes long; `block` becomes where it went (0 for empty data, which writes nothing). A value
  // that fits in the blocks it had is rewritten in place, otherwise it goes to the next free
  // block at the end of the file. A failed write sets the write error flag and leaves `block`
  // and the next free block unchanged.
  virtual void storeMemo(std::int32_t& block, std::int32_t oldLength, const std::string& data);

  // --- the layout of the dialect ---

  // Block size the header names (dBase III: always 512).
  virtual std::int32_t blockSize() = 0;
  // The length recorded in the head of the block just read into the data buffer, or -1 when it
  // records none (the value then ends at its 0x1A terminator).
  virtual std::int32_t dataLength() = 0;
  virtual std::int32_t freeBlock() = 0;
  virtual void setFreeBlock(std::int32_t block) = 0;
  virtual void setBlockSize(std::int32_t size) = 0;

  DbfVersion version() const { return version_; }
  std::int32_t requestedBlockSize() const { return requestedBlockSize_; }

 protected:
  // Whether a value is ended by 0x1A 0x1A instead of carrying an 8-byte head.
  bool usesTerminator() const { return version_ == DbfVersion::xBaseIII; }
  // One block (at least the 8 bytes of a head) plus two NUL bytes, as last read.
  std::string buffer_;

 private:
  std::string scanToTerminator(std::int32_t block, std::int32_t got);

  DbfVersion version_;
  std::int32_t requestedBlockSize_;
  bool open_ = false;
};

// The ".dbt" file of dBase III, IV and VII tables.
class DbaseMemoFile : public MemoFile {
 public:
  using MemoFile::MemoFile;
  ~DbaseMemoFile() override;

  std::int32_t blockSize() override;
  std::int32_t dataLength() override;
  std::int32_t freeBlock() override;
  void setFreeBlock(std::int32_t block) override;
  void setBlockSize(std::int32_t size) override;
};

// The ".fpt" file of FoxPro tables.
class FoxProMemoFile : public MemoFile {
 public:
  using MemoFile::MemoFile;
  ~FoxProMemoFile() override;

  std::int32_t blockSize() override;
  std::int32_t dataLength() override;
  std::int32_t freeBlock() override;
  void setFreeBlock(std::int32_t block) override;
  void setBlockSize(std::int32_t size) override;
};

// Stands in for a memo file that is missing: opens nothing, every memo reads empty, and what
// is stored is dropped.
class NullMemoFile : public MemoFile {
 public:
  explicit NullMemoFile(DbfVersion version = DbfVersion::xBaseIV);
  ~NullMemoFile() override;

  void openMemo() override;
  void closeMemo() override;
  std::string loadMemo(std::int32_t block) override;
  void storeMemo(std::int32_t& block, std::int32_t oldLength, const std::string& data) override;
  bool lockRange(std::uint32_t offset, std::uint32_t length, bool wait) override;
  bool unlockRange(std::uint32_t offset, std::uint32_t length) override;
  std::int32_t readPage(std::int32_t page, void* buffer) override;
  void writePage(std::int32_t page, const void* buffer) override;

  std::int32_t blockSize() override { return 0; }
  std::int32_t dataLength() override { return 0; }
  std::int32_t freeBlock() override { return 0; }
  void setFreeBlock(std::int32_t) override {}
  void setBlockSize(std::int32_t) override {}
};

// The memo file of a table, opened: FoxProMemoFile for FoxPro, DbaseMemoFile otherwise, in the
// table's mode, with `blockSize` for a new file, through `env` (the table's; null is
// `Env::System()`). Without a path (the companion is missing) and outside a create mode, a
// NullMemoFile.
std::unique_ptr<MemoFile> OpenMemoFile(const std::optional<std::string>& path, DbfVersion version,
                                       std::int32_t blockSize, PagedFileMode mode,
                                       std::shared_ptr<Env> env = nullptr);

}  // namespace brelvane
