#include "dbf/index/tree_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "dbf/codec/common.h"
#include "dbf/index/index_block.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tag_tree.h"

namespace brelvane {

namespace {

// Deeper than any tree a file of 2 GB holds: a longer chain of inner blocks is damage, and the
// walk below stops there instead of going down it.
constexpr int kMaxTreeDepth = 24;

std::string Block(std::int32_t page) {
  return "block " + std::to_string(page);
}

std::string Entry(int k, std::int32_t page) {
  return "entry " + std::to_string(k + 1) + " of " + Block(page);
}

// A walk over the blocks as the file holds them; one block object per level.
class TreeWalk {
 public:
  TreeWalk(TagTree& tree, const std::set<std::int32_t>& held)
      : tree_(tree), file_(tree.file()), held_(held) {}

  // Checks the subtree at `page` (named by entry `k` of block `parent`, or by the tag header
  // when `parent` is 0). Tells whether it holds an entry, and gives its largest key then.
  bool visit(std::int32_t page, std::int32_t parent, int k, int depth,
             std::vector<std::uint8_t>& largest) {
    const std::string namer = parent == 0 ? std::string("the tag header") : Entry(k, parent);
    if (page == 0) {
      problems_.push_back(namer + " names no block.");
      return false;
    }
    if (!file_.validBlockPage(page)) {
      problems_.push_back(namer + " names " + Block(page) + ", which no file holds.");
      return false;
    }
    if (depth > kMaxTreeDepth) {
      problems_.push_back(namer + " names " + Block(page) + " deeper than any tree reaches.");
      return false;
    }
    if (held_.count(page) != 0) {
      problems_.push_back(namer + " names " + Block(page) + ", which another tag's tree holds.");
      return false;
    }
    if (!seen_.insert(page).second) {
      problems_.push_back(namer + " names " + Block(page) + ", which the tree reaches before.");
      return false;
    }
    IndexBlock& block = level(depth);
    if (file_.readPage(page, block.buffer()) != file_.blockSize()) {
      problems_.push_back(Block(page) + " lies beyond the end of the file.");
      return false;
    }
    const int n = block.entryCount();
    if (n < 0 || n > tree_.header().maxKeys()) {
      problems_.push_back(Block(page) + " counts " + std::to_string(n) +
                          " entries; a block holds " + std::to_string(tree_.header().maxKeys()) +
                          ".");
      return false;
    }
    const auto keyLength = static_cast<std::size_t>(tree_.header().keyLength());
    if (!block.computeInner()) {
      if (leafDepth_ < 0) {
        leafDepth_ = depth;
        firstLeaf_ = page;
      } else if (depth != leafDepth_) {
        problems_.push_back("leaf " + Block(page) + " lies at depth " + std::to_string(depth) +
                            ", leaf " + Block(firstLeaf_) + " at depth " +
                            std::to_string(leafDepth_) + ".");
      }
      if (n == 0) return false;
      largest.assign(block.keyAt(n - 1), block.keyAt(n - 1) + keyLength);
      return true;
    }
    bool holds = false;
    std::vector<std::uint8_t> below;
    for (int i = 0; i <= n; ++i) {
      // The block object of this level stays as it is while the levels below are walked.
      const std::size_t found = problems_.size();
      const bool some = visit(block.childAt(i), page, i, depth + 1, below);
      if (i < n && !some && problems_.size() == found) {
        problems_.push_back(Entry(i, page) + " leads to no entry.");
      } else if (i < n && some && std::memcmp(block.keyAt(i), below.data(), keyLength) != 0) {
        problems_.push_back("the key of " + Entry(i, page) + " is not the largest key below it.");
      }
      if (some) {
        largest = below;
        holds = true;
      }
    }
    return holds;
  }

  std::vector<std::string>& problems() { return problems_; }
  const std::set<std::int32_t>& seen() const { return seen_; }

 private:
  IndexBlock& level(int depth) {
    while (static_cast<int>(levels_.size()) <= depth) {
      if (file_.kind() == IndexKind::ikNdx) {
        levels_.push_back(std::make_unique<NdxBlock>(tree_, nullptr));
      } else {
        levels_.push_back(std::make_unique<MdxBlock>(tree_, nullptr));
      }
    }
    return *levels_[static_cast<std::size_t>(depth)];
  }

  TagTree& tree_;
  IndexFile& file_;
  const std::set<std::int32_t>& held_;
  std::vector<std::unique_ptr<IndexBlock>> levels_;
  std::set<std::int32_t> seen_;
  std::vector<std::string> problems_;
  int leafDepth_ = -1;
  std::int32_t firstLeaf_ = 0;
};

#ifndef NDEBUG
[[noreturn]] void RuleBroken(const TagTree& tree, const std::string& rule) {
  std::fprintf(stderr, "Index file \"%s\": a tree edit broke a rule of the tree: %s\n",
               tree.file().fileName().c_str(), rule.c_str());
  std::abort();
}
#endif

}  // namespace

std::string BrokenBlockRule(const TagTree& tree, const IndexBlock& block) {
  const int n = block.entryCount();
  if (n < 0 || n > tree.header().maxKeys()) {
    return Block(block.page()) + " counts " + std::to_string(n) + " entries; a block holds " +
           std::to_string(tree.header().maxKeys()) + ".";
  }
  const int last = block.inner() ? n : n - 1;
  if (block.lowIndex() < 0 || block.lowIndex() > last + 1 || block.highIndex() < -1 ||
      block.highIndex() > last) {
    return Block(block.page()) + " shows entries " + std::to_string(block.lowIndex()) + " to " +
           std::to_string(block.highIndex()) + " of " + std::to_string(last + 1) + ".";
  }
  return {};
}

std::string BrokenParentKey(const TagTree& tree, const IndexBlock& block) {
  const IndexBlock* upper = block.upper();
  if (upper == nullptr) return {};
  const int e = upper->entryNo();
  if (e < 0 || e >= upper->entryCount()) return {};  // the extra entry's key is never compared
  if (upper->childAt(e) != block.page()) {
    return "the " + Entry(e, upper->page()) + " above " + Block(block.page()) +
           " names another block.";
  }
  const int last = block.inner() ? block.entryCount() : block.entryCount() - 1;
  if (last < 0) return {};
  if (std::memcmp(upper->keyAt(e), block.keyAt(last),
                  static_cast<std::size_t>(tree.header().keyLength())) != 0) {
    return "the key of " + Entry(e, upper->page()) + " is not the largest key of " +
           Block(block.page()) + ".";
  }
  return {};
}

#ifndef NDEBUG
void AssertBlockRules(const TagTree& tree, const IndexBlock& block) {
  const std::string broken = BrokenBlockRule(tree, block);
  if (!broken.empty()) RuleBroken(tree, broken);
}

void AssertParentKey(const TagTree& tree, const IndexBlock& block) {
  const std::string broken = BrokenParentKey(tree, block);
  if (!broken.empty()) RuleBroken(tree, broken);
}
#endif

std::vector<std::string> CheckTagTree(TagTree& tree, std::set<std::int32_t>& held) {
  IndexFile& file = tree.file();
  // Other processes' writers wait meanwhile, so that the walk sees one state of the tree: the
  // one the tag header names now.
  IndexFile::SharedReads reads(file);
  try {
    if (file.needsLocks()) tree.refresh();
  } catch (const DbfError&) {
    // The tag header was read again first; a root that cannot be loaded is named below.
  }
  TreeWalk walk(tree, held);
  std::vector<std::uint8_t> largest;
  walk.visit(tree.header().rootPage(), 0, 0, 0, largest);
  held.insert(walk.seen().begin(), walk.seen().end());
  return std::move(walk.problems());
}

}  // namespace brelvane
