// A run of appends in one batch while another open holds the table, as an import does beside a
// second workstation: the batch takes its index locks a fixed number of times however many
// blocks its rows touch (in random name order, nearly one leaf a row), and the other open sees
// every row, once, in both tags and in name order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbf/index/index_check.h"
#include "platform/os/failing_file.h"
#include "table_test_support.h"

namespace brelvane {
namespace {

using namespace tabletest;

// Counts the exclusive locks taken through it.
class LockCountingFile : public ForwardingFile {
 public:
  LockCountingFile(std::unique_ptr<File> inner, int* locks)
      : ForwardingFile(std::move(inner)), locks_(locks) {}
  LockResult lock(std::int64_t offset, std::int64_t length) override {
    ++*locks_;
    return ForwardingFile::lock(offset, length);
  }

 private:
  int* locks_;
};

std::vector<std::string> Names(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name;
    for (int c = 0; c < 8; ++c) name += static_cast<char>('A' + rng() % 26);
    names.push_back(name);
  }
  return names;
}

TEST(SharedBatch, TakesItsIndexLocksOnceWhateverTheBlocksItTouches) {
  TempDir dir;
  const std::string path = dir.file("brelvane.DBF");
  CreateExamTable(path);
  {
    IndexedDbfFile maker;
    Open(maker, path, pmExclusiveOpen);
    AttachExamTags(maker);
  }
  IndexedDbfFile workstation;
  Open(workstation, path, pmSharedOpen);
  int locks = 0;
  IndexedDbfFile table;
  OpenIndexFilesThrough(table, [&locks](const std::string& name, FileOpenMode mode, bool create) {
    return std::make_unique<LockCountingFile>(Env::System()->openFile(name, mode, create), &locks);
  });
  Open(table, path, pmSharedOpen);

  // Trees of a few hundred leaves each (9 keys a block), then a batch in random name order,
  // whose rows land in leaves all over them.
  const std::vector<std::string> first = Names(3000, 28);
  table.beginAppendBatch();
  for (const std::string& name : first) Append(table, name);
  table.endAppendBatch();
  const std::vector<std::string> second = Names(400, 29);
  locks = 0;
  table.beginAppendBatch();
  for (const std::string& name : second) Append(table, name);
  table.endAppendBatch();
  // The whole-index lock and page 0, taken for the checks before the batch and again for it,
  // and one lock for the blocks: a handful (one lock a block made it hundreds).
  EXPECT_LE(locks, 8);

  // Every row once in each tag, in name order, as the other open sees them.
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  ASSERT_EQ(workstation.countRecords(), static_cast<std::int32_t>(all.size()));
  std::vector<std::int32_t> expected(all.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int32_t>(i + 1);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](std::int32_t a, std::int32_t b) { return all[a - 1] < all[b - 1]; });
  for (const char* tag : {"NOMINDEX", "NOM_IND"}) EXPECT_EQ(Walk(workstation, tag), expected) << tag;
  EXPECT_EQ(CheckTableIndexes(workstation), std::vector<std::string>{});
  // The batch let go of every lock: the other open appends at once.
  Append(workstation, "AAAA");
  EXPECT_EQ(table.countRecords(), static_cast<std::int32_t>(all.size()) + 1);
  EXPECT_EQ(CheckTableIndexes(table), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvane
