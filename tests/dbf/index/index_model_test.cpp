// Random inserts, deletes and key edits on a tag, checked after each batch against a sorted
// model of the same entries (equal keys in insertion order), walking forward and backward,
// and against the rules of the tree as the file holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/codec/collation.h"
#include "dbf/codec/common.h"
#include "dbf/index/index_file.h"
#include "dbf/index/tree_rules.h"
#include "support/index_keys.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::TestOwner;

// Decimal key of an integer written out by hand: its digits, exponent = digit count.
std::vector<std::uint8_t> IntegerKey(long value) {
  std::vector<std::uint8_t> k(12, 0);
  // Zero has no digits left once trailing zeros are dropped, and the general path would give it
  // exponent 1. It takes a fixed form instead.
  if (value == 0) {
    k[0] = 0x34;
    k[1] = 0x01;
    return k;
  }
  std::string digits = std::to_string(std::labs(value));
  // The exponent is counted before the trailing zeros go. 1200 keeps the digits 12 with exponent
  // 4, giving the bytes 0x38, 0x09, 0x12.
  int exponent = static_cast<int>(digits.size());
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  k[0] = static_cast<std::uint8_t>(exponent + 0x34);
  // The digit count is rounded up to whole bytes, times 8, plus 1; a negative number adds 0x80.
  // For -5 that is 8 + 1 + 0x80 = 0x89.
  k[1] = static_cast<std::uint8_t>((digits.size() + 1) / 2 * 8 + 1 + (value < 0 ? 0x80 : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[i] - '0';
    // The first digit of each pair goes into the high half of the byte. The OR relies on the key
    // having started as zeros.
    k[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 ? d : d << 4);
  }
  return k;
}

// The seq field decides between equal keys: the lower number was inserted first. The key does not
// include the row's leading byte.
struct Entry {
  std::vector<std::uint8_t> key;
  long value;  // numeric keys: the number; character keys: unused
  int rec;
  long seq;
};

class ModelTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    numeric_ = GetParam();
    file_ = std::make_unique<IndexFile>(owner_);
    file_->assignFileName((dir_ / "m.mdx").string());
    file_->setMode(pmExclusiveOpen);
    file_->setAutoCreate(true);
    file_->open();
    file_->addTag(numeric_ ? "N" : "K30", "MODEL", {});
    // Check walks the selected tag, so the choice is made once here.
    file_->selectTag("MODEL");
  }
  void TearDown() override { file_.reset(); }

  // Numbers are compared by value and not by key bytes, so the model does not rest on the
  // encoding. CompareKeyText stands for equal with 2; subtracting it gives the usual negative,
  // zero or positive result.
  int Compare(const Entry& a, const Entry& b) const {
    if (numeric_) return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    return CompareKeyText(*CollationFor(0x0E), reinterpret_cast<const char*>(a.key.data()), 30,
                          reinterpret_cast<const char*>(b.key.data()), 30) -
           2;
  }

  Entry Make(int rec) {
    Entry e;
    e.rec = rec;
    e.seq = ++seq_;
    if (numeric_) {
      // Few distinct values, so that equal keys run across blocks.
      e.value = static_cast<long>(rng_() % 400) - 200;
      // About one value in five becomes a multiple of 1000, which mixes exponents and adds keys
      // with trailing zeros dropped.
      if (rng_() % 5 == 0) e.value *= 1000;
      e.key = IntegerKey(e.value);
    } else {
      static const char* names[] = {"DUPONT", "DURAND",  "MARTIN",         "BERNARD", "PETIT",
                                    "ROBERT", "RICHARD", "DUBOIS",         "MOREAU",  "LEFEVRE",
                                    "ÉLISE",  "ÇA",      "DE LA FONTAINE", "D'ARC",   "dupont"};
      // Fifteen names with forty suffixes allow at most 600 texts, so duplicates turn up among the
      // character keys too.
      std::string text = names[rng_() % 15];
      text += std::to_string(rng_() % 40);
      e.key.assign(30, ' ');
      std::memcpy(e.key.data(), text.data(), std::min<std::size_t>(text.size(), 30));
      e.value = 0;
    }
    return e;
  }

  static std::vector<std::uint8_t> RowOf(const Entry& e) {
    std::vector<std::uint8_t> row(1 + e.key.size(), ' ');
    std::memcpy(row.data() + 1, e.key.data(), e.key.size());
    return row;
  }

  // Sorts a copy, because the random changes pick entries by their position in model_.
  std::vector<int> ModelOrder() const {
    std::vector<Entry> sorted(model_);
    std::stable_sort(sorted.begin(), sorted.end(), [this](const Entry& a, const Entry& b) {
      int c = Compare(a, b);
      return c != 0 ? c < 0 : a.seq < b.seq;
    });
    std::vector<int> out;
    for (const Entry& e : sorted) out.push_back(e.rec);
    return out;
  }

  // A failed ASSERT only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void Check() {
    TagTree& tree = *file_->selected();
    std::vector<int> expected = ModelOrder();
    std::vector<int> forward;
    tree.goFirst();
    while (tree.stepForward()) forward.push_back(tree.currentRecord());
    ASSERT_EQ(forward, expected);
    std::vector<int> backward;
    tree.goLast();
    while (tree.stepBack()) backward.push_back(tree.currentRecord());
    // The backward walk is turned round so that one expected list serves both directions.
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    // The blocks as the file holds them.
    file_->flush();
    std::set<std::int32_t> held;
    // CheckTagTree returns a list of complaints; an empty one means the blocks keep the rules.
    ASSERT_EQ(CheckTagTree(tree, held), std::vector<std::string>{});
  }

  bool numeric_ = false;
  TempDir tmp_;
  fs::path dir_ = tmp_.path();
  TestOwner owner_;
  std::unique_ptr<IndexFile> file_;
  std::vector<Entry> model_;
  // The fixed seed repeats the same changes in each run, so a failing batch can be reproduced.
  std::mt19937 rng_{20240611};
  long seq_ = 0;
};

TEST_P(ModelTest, RandomChangesMatchASortedModel) {
  int nextRec = 1;
  for (int batch = 0; batch < 30; ++batch) {
    int grow = batch < 15 ? 3 : 1;  // grow first, then shrink towards empty
    for (int op = 0; op < 150; ++op) {
      // With grow 3, half the draws insert, a third delete and a sixth edit, a gain of about 25
      // entries a batch. With grow 1, a quarter insert and half delete, a loss of about 37.
      unsigned kind = rng_() % (3 + grow);
      // With an empty model there is nothing to delete or edit, so any draw inserts.
      if (kind >= 3 || model_.empty()) {
        Entry e = Make(nextRec++);
        ASSERT_TRUE(file_->insertKey(e.rec, RowOf(e).data()));
        model_.push_back(e);
      } else if (kind == 0 || kind == 1) {
        std::size_t i = rng_() % model_.size();
        // The index needs the old record and key, so this comes before the erase.
        file_->deleteKey(model_[i].rec, RowOf(model_[i]).data());
        model_.erase(model_.begin() + static_cast<long>(i));
      } else {
        std::size_t i = rng_() % model_.size();
        Entry e = Make(model_[i].rec);
        // This must be worked out before the model entry is overwritten. If the key did change,
        // the new seq puts the entry behind all its equals.
        bool same = Compare(e, model_[i]) == 0;
        ASSERT_TRUE(file_->updateKey(e.rec, RowOf(model_[i]).data(), RowOf(e).data()));
        if (same) e.seq = model_[i].seq;  // an unchanged key keeps its place
        model_[i] = e;
      }
    }
    ASSERT_NO_FATAL_FAILURE(Check()) << "batch " << batch;
  }
  // Empty it completely and fill again.
  for (const Entry& e : model_) file_->deleteKey(e.rec, RowOf(e).data());
  model_.clear();
  ASSERT_NO_FATAL_FAILURE(Check());
  // An emptied tree must still take new keys and grow again.
  for (int i = 0; i < 200; ++i) {
    Entry e = Make(nextRec++);
    ASSERT_TRUE(file_->insertKey(e.rec, RowOf(e).data()));
    model_.push_back(e);
  }
  ASSERT_NO_FATAL_FAILURE(Check());
}

INSTANTIATE_TEST_SUITE_P(Keys, ModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Numeric" : "Character"; });

}  // namespace
}  // namespace brelvane
