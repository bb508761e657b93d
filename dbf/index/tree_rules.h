// The rules that every tag's B-tree keeps, whichever edits it went through, and the checks of
// them: the edits check the blocks they change in debug builds, and the table tool's check walks
// a whole tree as the file holds it.
//
// 1. A leaf holds `count` entries, 0 to the maximum keys, each a record number and its key, in
//    the tag's order (equal keys in the order they went in). The pointer after its last entry
//    is 0: the bytes alone tell a leaf from an inner block, as other programs read them.
// 2. An inner block holds `count` keyed entries and count + 1 pointers, each to a block of the
//    file: the last pointer comes with an extra entry whose key is kept up to date but never
//    compared. This engine fills an inner block up to the maximum - 1 keyed entries (the extra
//    entry then fits whole); other programs fill it to the maximum when the last pointer still
//    fits in the block.
// 3. The key of a keyed inner entry is the largest key in the subtree it points to, which holds
//    at least one entry. Only the extra entry's subtree may be empty: a tree whose rows were all
//    deleted keeps its emptied leftmost path linked.
// 4. Every leaf lies at one depth, and no block is reached twice from the root or belongs to
//    the trees of two tags.
// 5. The visible range: in memory a block shows entries `lowIndex` to `highIndex`, which are
//    0 to count - 1 for a leaf and 0 to count for an inner block, narrowed on a level's bound
//    blocks by a key range; a walk stands one entry before or after it at the ends.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace brelvane {

class IndexBlock;
class TagTree;

// The rule (1, 2 or 5) that `block` breaks as it stands in memory, in words; empty when it
// keeps them all. Only what no file's content can defeat: the entry count within what the
// block holds, room for an inner block's last pointer, the visible range within the entries.
std::string BrokenBlockRule(const TagTree& tree, const IndexBlock& block);
// Rule 3 between `block` and the entry of its upper block that stands on it: empty when that
// entry names the block and holds its largest key, or when the block has no keyed entry above.
std::string BrokenParentKey(const TagTree& tree, const IndexBlock& block);

// What the tree edits call on the blocks they changed. A broken rule is a fault of this
// program, not of the file: debug builds stop there with the rule's text; release builds
// check nothing.
#ifdef NDEBUG
inline void AssertBlockRules(const TagTree&, const IndexBlock&) {}
inline void AssertParentKey(const TagTree&, const IndexBlock&) {}
#else
void AssertBlockRules(const TagTree& tree, const IndexBlock& block);
void AssertParentKey(const TagTree& tree, const IndexBlock& block);
#endif

// Walks every block of the tag's tree as the file holds it (through a write batch's blocks
// while one runs) and checks rules 1 to 4 on it. One text per problem, in the order found,
// each naming the block; empty when the tree is sound. `held`
// gathers the blocks of the trees walked so far in the file: a block that another tag's tree
// holds is a problem too.
std::vector<std::string> CheckTagTree(TagTree& tree, std::set<std::int32_t>& held);

}  // namespace brelvane
