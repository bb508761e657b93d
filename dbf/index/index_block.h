// One index block held in memory: a node of a tag's B-tree, with its place on the path from
// the root to the current leaf. A tag keeps one such object per tree level; moving to another
// block of a level reloads that level's object.
//
// Words, as the index engine uses them: a page is the file's unit of address (512 bytes); a
// block is one node of a tree (1024 bytes in an MDX, 512 in an NDX), numbered by its first
// page; an entry is one key with its pointer in a block; a record is a row of the table, and
// recNo its number.
//
// Block N starts at byte N x 512 of the file; block 0 is never a tree block, and a pointer of
// 0 means none. Every integer is little-endian. Layouts:
//   MDX block (1024 bytes)   0  count n (4; the low 16 bits read, all 32 written)
//                            4  unused (4)
//                            8  entry k at 8 + k x R, R the entry length:
//                               pointer (4) at 0, key at 4, padding up to R
//   NDX block (512 bytes)    0  count n (4, all 32 bits read)
//                            4  entry k at 4 + k x R: child page (4) at 0, record number (4)
//                               at 4, key at 8, padding up to R
// In a leaf the pointer is the record number of the row (an NDX leaf's child is 0); in an inner
// block it is the page of a child block. A leaf holds entries 0 .. n - 1; an inner block holds
// n keyed entries and one more, number n, whose key bytes are kept equal to the largest key
// below it but never compared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbf/codec/common.h"

namespace brelvane {

class IndexFile;
class TagTree;

// The signed 32-bit fields of index blocks and headers (pages, record numbers, counts).
inline std::int32_t Get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(GetLe32(p));
}
inline void Put32(std::uint8_t* p, std::int32_t value) {
  PutLe32(p, static_cast<std::uint32_t>(value));
}

struct MdxBlockLayout {
  static constexpr int kSize = 1024;
  static constexpr int kCount = 0;
  static constexpr int kEntries = 8;  // also the block header's length
  static constexpr int kPointer = 0;  // within an entry
  static constexpr int kKey = 4;      // within an entry: the pointer part's length
};

struct NdxBlockLayout {
  static constexpr int kSize = 512;
  static constexpr int kCount = 0;
  static constexpr int kEntries = 4;
  static constexpr int kChild = 0;  // within an entry
  static constexpr int kRecNo = 4;
  static constexpr int kKey = 8;
};

class IndexBlock {
 public:
  IndexBlock(TagTree& tree, IndexBlock* upper);
  IndexBlock(const IndexBlock&) = delete;
  IndexBlock& operator=(const IndexBlock&) = delete;
  // Writes a modified block; never raises (a failed write sets the file's write error flag).
  virtual ~IndexBlock();

  // --- layout of the block kind ---
  virtual std::uint8_t* entryAt(int k) = 0;
  virtual const std::uint8_t* entryAt(int k) const = 0;
  virtual std::int32_t childAt(int k) const = 0;
  virtual std::int32_t recNoAt(int k) const = 0;
  virtual int entryCount() const = 0;
  // Decided from the bytes alone: what other programs go by.
  virtual bool computeInner() const = 0;
  virtual void setCount(int n) = 0;
  virtual void setPointersAt(int k, std::int32_t recNo, std::int32_t child) = 0;
  virtual int keyOffset() const = 0;
  // A fresh object of the same kind.
  virtual std::unique_ptr<IndexBlock> makeSibling(IndexBlock* upper) = 0;

  std::uint8_t* keyAt(int k) { return entryAt(k) + keyOffset(); }
  const std::uint8_t* keyAt(int k) const { return entryAt(k) + keyOffset(); }
  std::int32_t childPage() const { return childAt(entryNo_); }
  std::int32_t entryRecNo() const { return recNoAt(entryNo_); }
  const std::uint8_t* currentKey() const { return keyAt(entryNo_); }
  void incrementCount() { setCount(entryCount() + 1); }

  // Reads block `page` into the buffer (writing modified content first) and positions a
  // leaf at its first visible entry. A page outside the file, a short read or counts the
  // tag cannot hold raise the damaged-index error.
  void load(std::int32_t page);
  // Re-reads the loaded block even when nothing seems to have changed (another process may
  // have written it).
  void reload();
  // Moves to entry p; an inner block loads the child that entry p points to.
  void positionAt(int p);
  // Forgets the loaded block: an empty leaf without a page.
  void clear();
  // Counts the visible range again from the entry count and the level's range bounds.
  void computeRange();
  void lock();
  void unlock();
  // Writes the block if modified.
  void write();

  IndexBlock* upper() const { return upper_; }
  IndexBlock* lower() const { return lower_.get(); }
  std::int32_t page() const { return page_; }
  int entryNo() const { return entryNo_; }
  bool inner() const { return inner_; }
  int lowIndex() const { return lowIndex_; }
  int highIndex() const { return highIndex_; }
  // Whether entry k lies in the visible range (lowIndex .. highIndex), and the position.
  bool visible(int k) const { return k >= lowIndex_ && k <= highIndex_; }
  bool atVisibleEntry() const { return visible(entryNo_); }
  // The blocks of this level that hold a range bound (0 none), and the bound positions in
  // them; a block loaded at such a page shows only the entries inside the bound.
  std::int32_t lowPage() const { return lowPage_; }
  std::int32_t highPage() const { return highPage_; }
  std::int64_t weight() const { return weight_; }
  int depth() const { return depth_; }
  std::uint8_t* buffer() { return buffer_.data(); }
  bool modified() const { return modified_; }
  bool locked() const { return lockCount_ != 0; }
  // The hold of shared reads during which the block was read or found unchanged (0 none).
  std::uint64_t generation() const { return generation_; }

 protected:
  friend class TagTree;

  IndexBlock& ensureLower();
  void computeWeights();
  IndexFile& file() const;

  TagTree& tree_;
  IndexBlock* upper_;
  std::unique_ptr<IndexBlock> lower_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t page_ = -1;
  int entryNo_ = -1;
  int lockCount_ = 0;
  bool modified_ = false;
  bool inner_ = false;
  std::int64_t weight_ = 1;
  int lowIndex_ = 0;
  int highIndex_ = -1;
  std::int32_t lowPage_ = 0;
  std::int32_t highPage_ = 0;
  int savedLowIndex_ = 0;
  int savedHighIndex_ = -1;
  int depth_ = 0;
  std::uint32_t batchMark_ = 0;  // the write batch in which the block was read; 0 none
  // The hold of the writers' lock during which the block was read or found unchanged (0 none).
  std::uint64_t generation_ = 0;
};

// A 1024-byte MDX block: 8-byte block header, entries of a 4-byte pointer and the key.
class MdxBlock : public IndexBlock {
 public:
  using IndexBlock::IndexBlock;
  std::uint8_t* entryAt(int k) override;
  const std::uint8_t* entryAt(int k) const override;
  std::int32_t childAt(int k) const override;
  std::int32_t recNoAt(int k) const override;
  int entryCount() const override;
  bool computeInner() const override;
  void setCount(int n) override;
  void setPointersAt(int k, std::int32_t recNo, std::int32_t child) override;
  int keyOffset() const override { return MdxBlockLayout::kKey; }
  std::unique_ptr<IndexBlock> makeSibling(IndexBlock* upper) override;
};

// A 512-byte NDX block: 4-byte count, entries of child page, record number and the key.
class NdxBlock : public IndexBlock {
 public:
  using IndexBlock::IndexBlock;
  std::uint8_t* entryAt(int k) override;
  const std::uint8_t* entryAt(int k) const override;
  std::int32_t childAt(int k) const override;
  std::int32_t recNoAt(int k) const override;
  int entryCount() const override;
  bool computeInner() const override;
  void setCount(int n) override;
  void setPointersAt(int k, std::int32_t recNo, std::int32_t child) override;
  int keyOffset() const override { return NdxBlockLayout::kKey; }
  std::unique_ptr<IndexBlock> makeSibling(IndexBlock* upper) override;
};

}  // namespace brelvane
