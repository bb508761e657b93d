// A table asks the system for nothing behind the back of the Env it was given: its file, its
// memo file and its index files are looked for, opened and deleted through it, its header, index
// and lock stamps take its clock and its computer name, and its lock retries sleep through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "dbf/dataset/dbf_dataset.h"
#include "dbf/dbf_file.h"
#include "dbf/index/index_check.h"
#include "dbf/index/table_index_file.h"
#include "dbf/paged_file.h"
#include "platform/os/env.h"
#include "platform/os/file.h"
#include "support/tables.h"
#include "support/temp_dir.h"

namespace brelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One of the Env's files, seen through an open of it.
class OpenOfMemoryFile : public File {
 public:
  OpenOfMemoryFile(MemoryFile& file, int* busyLocks) : file_(file), busyLocks_(busyLocks) {}
  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override {
    return file_.readAt(buffer, size, offset);
  }
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override {
    return file_.writeAt(buffer, size, offset);
  }
  std::int64_t size() override { return file_.size(); }
  bool resize(std::int64_t size) override { return file_.resize(size); }
  bool flush() override { return true; }
  LockResult lock(std::int64_t, std::int64_t) override {
    if (*busyLocks_ > 0) {
      --*busyLocks_;
      return LockResult::lrBusy;
    }
    return LockResult::lrGranted;
  }
  bool unlock(std::int64_t, std::int64_t) override { return true; }
  bool writable() const override { return true; }

 private:
  MemoryFile& file_;
  int* busyLocks_;
};

// A system of its own: files in memory under names no disk has, a clock stopped at one moment,
// a computer name of its own, and sleeps that only count.
class SealedEnv : public Env {
 public:
  std::unique_ptr<File> openFile(const std::string& path, FileOpenMode, bool create) override {
    auto it = files.find(path);
    if (it == files.end()) {
      if (!create) throw FileOpenError(path, false, ENOENT);
      it = files.emplace(path, std::make_unique<MemoryFile>()).first;
    }
    return std::make_unique<OpenOfMemoryFile>(*it->second, &busyLocks);
  }
  int createNewFile(const std::string& path) override {
    return files.emplace(path, std::make_unique<MemoryFile>()).second ? 0 : EEXIST;
  }
  bool fileExists(const std::string& path) override { return files.count(path) != 0; }
  bool deleteFile(const std::string& path) override { return files.erase(path) != 0; }
  bool renameFile(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> findFileIgnoringCase(const std::string& path) override {
    if (fileExists(path)) return path;
    return std::nullopt;
  }
  LocalDateTime localNow() override { return now; }
  std::string hostName() override { return "POSTE-7"; }
  void sleepMilliseconds(int) override { ++sleeps; }

  std::map<std::string, std::unique_ptr<MemoryFile>> files;
  LocalDateTime now{2031, 2, 3, 14, 25, 36, 0, 1};
  int busyLocks = 0;
  int sleeps = 0;
};

// No disk has this folder: whatever reaches the disk fails.
const std::string kPath = "/nonexistent-brelvane-folder/t.dbf";
const std::string kMemoPath = "/nonexistent-brelvane-folder/t.dbt";
const std::string kIndexPath = "/nonexistent-brelvane-folder/t.mdx";

void CreateTable(DbfFile& table) {
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 4);
  defs.add("_DBASELOCK", 'C', 16);
  table.assignFileName(kPath);
  table.setMode(pmExclusiveCreate);
  table.setDbfVersion(DbfVersion::xBaseIV);
  table.setLanguageId(0x0E);
  table.openTable();
  table.writeNewTable(defs, 512);
  table.closeTable();
}

TEST(TableEnv, FileClockAndComputerNameComeFromTheTablesEnv) {
  auto env = std::make_shared<SealedEnv>();
  {
    DbfFile table;
    table.setEnv(env);
    CreateTable(table);
    ASSERT_TRUE(env->fileExists(kPath));
    // Opening looks for the file in the Env, not on the disk.
    table.setMode(pmSharedOpen);
    table.openTable();
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.blankRecord(row);
    ASSERT_EQ(table.appendRecord(row), 1);
    table.closeTable();
  }
  const Bytes& bytes = env->files.at(kPath)->bytes();
  ASSERT_GT(bytes.size(), 4u);
  // The header's date of last change is the Env's day.
  EXPECT_EQ(bytes[1], 131);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 3);
  // The row's lock stamp carries the Env's time, day and computer name.
  const std::size_t header = bytes[8] | bytes[9] << 8;
  const std::size_t stamp = header + 1 + 4;
  ASSERT_GE(bytes.size(), stamp + 16);
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(stamp) + 2,
                  bytes.begin() + static_cast<std::ptrdiff_t>(stamp) + 8),
            (Bytes{14, 25, 36, 131, 2, 3}));
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(stamp) + 8,
                        bytes.begin() + static_cast<std::ptrdiff_t>(stamp) + 16),
            "POSTE-7 ");

  DbfFile table;
  table.setEnv(env);
  table.assignFileName(kPath);
  table.removeFile();
  EXPECT_FALSE(env->fileExists(kPath));
}

// The memo file and the production index are the table's companions: they are looked for,
// made, opened, dated and deleted through the table's Env as well.
TEST(TableEnv, MemoFileAndProductionIndexComeFromTheTablesEnv) {
  auto env = std::make_shared<SealedEnv>();
  TagOptions byExpression;
  byExpression.expression = true;
  {
    IndexedDbfFile table;
    table.setEnv(env);
    DbfFieldDefs defs(DbfVersion::xBaseIV);
    defs.add("NOM", 'C', 4);
    defs.add("NOTE", 'M', 10);
    table.assignFileName(kPath);
    table.setMode(pmExclusiveCreate);
    table.setDbfVersion(DbfVersion::xBaseIV);
    table.setLanguageId(0x0E);
    table.openTable();
    table.writeNewTable(defs, 512);
    table.attachIndex("NOM", "NOM", true, byExpression);
    table.closeTable();
  }
  ASSERT_TRUE(env->fileExists(kMemoPath));
  ASSERT_TRUE(env->fileExists(kIndexPath));
  {
    const Bytes& mdx = env->files.at(kIndexPath)->bytes();
    ASSERT_GT(mdx.size(), 47u);
    // Built and rebuilt on the Env's day.
    EXPECT_EQ(Bytes(mdx.begin() + 1, mdx.begin() + 4), (Bytes{131, 2, 3}));
    EXPECT_EQ(Bytes(mdx.begin() + 44, mdx.begin() + 47), (Bytes{131, 2, 3}));
  }

  // Opened again, the table finds both in the Env, writes its memo there and keeps the tag.
  IndexedDbfFile table;
  table.setEnv(env);
  table.assignFileName(kPath);
  table.setMode(pmSharedOpen);
  table.openTable();
  ASSERT_EQ(table.memoFilePath(), std::optional<std::string>(kMemoPath));
  ASSERT_EQ(table.productionIndexPath(), std::optional<std::string>(kIndexPath));
  EXPECT_EQ(table.indexNames(), std::vector<std::string>{"NOM"});
  MemoFile& memo = *table.memoFile();
  std::int32_t block = 0;
  memo.storeMemo(block, 0, "Souffle systolique");
  ASSERT_GT(block, 0);
  EXPECT_FALSE(memo.writeError());
  EXPECT_EQ(memo.loadMemo(block), "Souffle systolique");
  const Bytes& dbt = env->files.at(kMemoPath)->bytes();
  const std::string stored(dbt.begin(), dbt.end());
  EXPECT_NE(stored.find("Souffle systolique"), std::string::npos);

  // An index file made for no tag is deleted again, from the Env.
  table.closeTable();
  env->files.erase(kIndexPath);
  table.setMode(pmExclusiveOpen);
  table.openTable();
  table.attachIndex("AUTRE", "", true, byExpression);
  EXPECT_FALSE(env->fileExists(kIndexPath));
  table.closeTable();
}

// The check of a production index that another program's driver kept closed reads its header
// through the table's Env too.
TEST(TableEnv, AnIndexOfAnotherDriverIsToldFromTheTablesEnv) {
  auto env = std::make_shared<SealedEnv>();
  TagOptions byExpression;
  byExpression.expression = true;
  {
    IndexedDbfFile table;
    table.setEnv(env);
    CreateTable(table);
    table.setMode(pmExclusiveOpen);
    table.openTable();
    table.attachIndex("NOM", "NOM", true, byExpression);
    table.closeTable();
  }
  const std::uint8_t otherDriver = 0x1B;
  ASSERT_EQ(env->files.at(kIndexPath)->writeAt(&otherDriver, 1, 31), 1);
  IndexedDbfFile table;
  table.setEnv(env);
  table.assignFileName(kPath);
  table.setMode(pmSharedOpen);
  table.openTable();
  ASSERT_EQ(table.productionIndex(), nullptr);
  const std::optional<DriverMismatch> mismatch = ProductionIndexDriverMismatch(table);
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->path, kIndexPath);
  EXPECT_EQ(mismatch->tableDriver, 0x0E);
  EXPECT_EQ(mismatch->indexDriver, 0x1B);
}

// Whether a dataset's table is there is its Env's to say: a table only the Env holds is opened
// as it is, and one only the disk holds is missing, made after asking, and made in the Env.
TEST(TableEnv, ADatasetFindsOrMakesItsTableWhereItsEnvSays) {
  auto env = std::make_shared<SealedEnv>();
  {
    DbfFile table;
    table.setEnv(env);
    CreateTable(table);
    table.setMode(pmExclusiveOpen);
    table.openTable();
    Bytes row(static_cast<std::size_t>(table.recordSize()));
    table.blankRecord(row);
    row[1] = 'A';
    ASSERT_EQ(table.appendRecord(row), 1);
    table.closeTable();
  }
  int asked = 0;
  auto dataset = [&](const std::shared_ptr<Env>& on, const std::string& path) {
    auto dbf = std::make_unique<DbfDataset>();
    dbf->setEnv(on);
    dbf->setTableName(path);
    dbf->setOpenMode(omAutoCreate);
    dbf->fieldDefs().add("AUTRE", ftString, 8);  // what a table made here would hold
    dbf->beforeAutoCreate = [&](DbfDataset&, bool& doCreate) {
      ++asked;
      doCreate = true;
    };
    return dbf;
  };

  auto inEnv = dataset(env, kPath);
  inEnv->open();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(inEnv->recordCount(), 1);
  EXPECT_EQ(inEnv->fieldByName("NOM").asString(), "A");
  inEnv->close();

  testing::TempDir dir;
  const std::string onDisk = dir.file("t.dbf");
  DbfFieldDefs defs(DbfVersion::xBaseIV);
  defs.add("NOM", 'C', 4);
  testing::CreateTable(onDisk, DbfVersion::xBaseIV, defs);
  const Bytes diskBytes = testing::ReadAll(onDisk);
  auto empty = std::make_shared<SealedEnv>();
  auto elsewhere = dataset(empty, onDisk);
  elsewhere->open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(elsewhere->isEmpty());
  EXPECT_NE(elsewhere->findField("AUTRE"), nullptr);
  elsewhere->close();
  EXPECT_TRUE(empty->fileExists(onDisk));
  EXPECT_EQ(testing::ReadAll(onDisk), diskBytes);
}

TEST(TableEnv, MissingFileIsMissingInTheEnvAndLockRetriesSleepThroughIt) {
  auto env = std::make_shared<SealedEnv>();
  PagedFile file;
  file.setEnv(env);
  file.assignFileName(kPath);
  file.setMode(pmSharedOpen);
  EXPECT_THROW(file.openStream(), std::runtime_error);
  env->files.emplace(kPath, std::make_unique<MemoryFile>(Bytes(16, 0)));
  file.openStream();
  env->busyLocks = 3;
  EXPECT_TRUE(file.lockRange(100, 1, true));
  EXPECT_EQ(env->sleeps, 3);
  env->busyLocks = 1;
  EXPECT_FALSE(file.lockRange(100, 1, false));
  EXPECT_EQ(env->sleeps, 3);
  file.closeStream();
}

}  // namespace
}  // namespace brelvane
