// What the row operation tests share: a temporary folder, whole-file reads, tables created by
// the engine, and a small index file that keeps its keys in memory, logs every call and can be
// made to refuse a key or fail its write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbf/codec/common.h"
#include "dbf/dbf_file.h"
#include "dbf/table_index.h"
#include "support/le_bytes.h"
#include "support/tables.h"
#include "support/temp_dir.h"

namespace brelvane::rowtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::CreateTable;
using testing::Le32;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// A row whose bytes after the deletion flag begin with `text` (the rest blank).
inline Bytes Row(DbfFile& table, const std::string& text) {
  Bytes row(static_cast<std::size_t>(table.recordSize()));
  table.blankRecord(row);
  for (std::size_t i = 0; i < text.size() && i + 1 < row.size(); ++i) {
    row[i + 1] = static_cast<std::uint8_t>(text[i]);
  }
  return row;
}

// An index file kept in memory. Its key is a slice of the row; a distinct index refuses a key
// it already holds. Every call is written to a log shared by the indexes of one test, so the
// order of the table's calls and of its undoing can be checked.
class TestIndex : public TableIndex {
 public:
  TestIndex(std::string name, std::vector<std::string>* log, std::size_t keyOffset,
            std::size_t keyLength, bool distinct = false)
      : name_(std::move(name)),
        log_(log),
        keyOffset_(keyOffset),
        keyLength_(keyLength),
        distinct_(distinct) {}

  bool insertKey(std::int32_t recNo, const std::uint8_t* row) override {
    note("insert", recNo);
    if (distinct_ && row[0] == '*') return true;
    if (failNextWrite_) {
      // The key went into a block whose write then stored nothing.
      failNextWrite_ = false;
      entries_.insert({key(row), recNo});
      writeError_ = true;
      return true;
    }
    return enter(recNo, key(row));
  }
  void deleteKey(std::int32_t recNo, const std::uint8_t* row) override {
    note("delete", recNo);
    remove(recNo, key(row));
  }
  bool updateKey(std::int32_t recNo, const std::uint8_t* oldRow,
                 const std::uint8_t* newRow) override {
    note("update", recNo);
    const std::string before = key(oldRow);
    const std::string after = key(newRow);
    if (before == after) return true;
    remove(recNo, before);
    if (enter(recNo, after)) return true;
    entries_.insert({before, recNo});
    return false;
  }
  void recordDeleted(std::int32_t recNo, const std::uint8_t* row) override {
    note("deleted", recNo);
    if (distinct_) remove(recNo, key(row));
  }
  void raiseKeyViolation() override {
    std::string message = violation_;
    violation_.clear();
    throw DbfError(message);
  }
  bool writeError() const override { return writeError_; }
  void clearWriteError() override { writeError_ = false; }
  void enterExclusive() override { note("enter", 0); }
  void leaveExclusive() override { note("leave", 0); }

  void failNextWrite() { failNextWrite_ = true; }
  // Keys and record numbers held, in key order.
  const std::multiset<std::pair<std::string, std::int32_t>>& entries() const { return entries_; }

 private:
  std::string key(const std::uint8_t* row) const {
    return std::string(reinterpret_cast<const char*>(row) + keyOffset_, keyLength_);
  }
  bool enter(std::int32_t recNo, const std::string& k) {
    if (distinct_) {
      for (const auto& [held, holder] : entries_) {
        if (held == k) {
          if (violation_.empty()) {
            violation_ = "Key violation in " + name_ + ": record " + std::to_string(holder);
          }
          return false;
        }
      }
    }
    entries_.insert({k, recNo});
    return true;
  }
  void remove(std::int32_t recNo, const std::string& k) {
    auto it = entries_.find({k, recNo});
    if (it != entries_.end()) entries_.erase(it);
  }
  void note(const char* what, std::int32_t recNo) {
    if (log_ != nullptr) log_->push_back(name_ + "." + what + " " + std::to_string(recNo));
  }

  std::string name_;
  std::vector<std::string>* log_;
  std::size_t keyOffset_;
  std::size_t keyLength_;
  bool distinct_;
  bool failNextWrite_ = false;
  bool writeError_ = false;
  std::string violation_;
  std::multiset<std::pair<std::string, std::int32_t>> entries_;
};

}  // namespace brelvane::rowtest
