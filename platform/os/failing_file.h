// Files that fail on purpose, so that tests can show what the engine does when a write does not
// reach the disk. Each wraps another file and passes everything else through to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/os/env.h"
#include "platform/os/file.h"

namespace brelvane {

// The system's `Env` but for its files, which come from `opener`: how a test hands its failing
// files to one table, index or export and to nothing else.
class OpenerEnv : public Env {
 public:
  explicit OpenerEnv(FileOpener opener) : opener_(std::move(opener)) {}
  std::unique_ptr<File> openFile(const std::string& path, FileOpenMode mode, bool create) override {
    return opener_(path, mode, create);
  }

 private:
  FileOpener opener_;
};

// An `OpenerEnv` to hand to an owner of files.
inline std::shared_ptr<Env> EnvWithOpener(FileOpener opener) {
  return std::make_shared<OpenerEnv>(std::move(opener));
}

// How the failing write of a FailingWriteFile fails.
enum class WriteFault {
  wfNothingStored,  // the write stores no byte
  wfShortWrite,     // the write stores the first half of its bytes (at least one when it has two)
};

// A file that hands every call to the file it wraps; a test file overrides only the calls it
// changes, so that whatever it leaves alone (shared holds included) behaves as the real file.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  std::int64_t readAt(void* buffer, std::int64_t size, std::int64_t offset) override {
    return inner_->readAt(buffer, size, offset);
  }
  std::int64_t readAtShared(void* buffer, std::int64_t size, std::int64_t offset) override {
    return inner_->readAtShared(buffer, size, offset);
  }
  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override {
    return inner_->writeAt(buffer, size, offset);
  }
  std::int64_t size() override { return inner_->size(); }
  bool resize(std::int64_t size) override { return inner_->resize(size); }
  bool flush() override { return inner_->flush(); }
  bool reserve(std::int64_t offset, std::int64_t length) override {
    return inner_->reserve(offset, length);
  }
  LockResult lock(std::int64_t offset, std::int64_t length) override {
    return inner_->lock(offset, length);
  }
  bool unlock(std::int64_t offset, std::int64_t length) override {
    return inner_->unlock(offset, length);
  }
  bool holdsLockWithin(std::int64_t offset, std::int64_t length) const override {
    return inner_->holdsLockWithin(offset, length);
  }
  LockResult lockShared(std::int64_t offset, std::int64_t length) override {
    return inner_->lockShared(offset, length);
  }
  bool writable() const override { return inner_->writable(); }
  bool holdShared(std::int64_t offset, std::int64_t length) override {
    return inner_->holdShared(offset, length);
  }
  void releaseShared() override { inner_->releaseShared(); }
  LockResult tryReadAtShared(void* buffer, std::int64_t size, std::int64_t offset,
                             std::int64_t& read) override {
    return inner_->tryReadAtShared(buffer, size, offset, read);
  }
  LockResult tryHoldShared(std::int64_t offset, std::int64_t length) override {
    return inner_->tryHoldShared(offset, length);
  }
  LockResult tryKeepShared(std::int64_t offset, std::int64_t length) override {
    return inner_->tryKeepShared(offset, length);
  }
  void releaseKept() override { inner_->releaseKept(); }
  int lockHolderProcess(std::int64_t offset, std::int64_t length) override {
    return inner_->lockHolderProcess(offset, length);
  }

  File& inner() { return *inner_; }

 protected:
  std::unique_ptr<File> inner_;
};

// Fails its Nth write (1-based) and, with `sticky`, every write after it; other writes and all
// reads pass through. Resizing counts as a write only when `countResize` is set.
class FailingWriteFile : public ForwardingFile {
 public:
  FailingWriteFile(std::unique_ptr<File> inner, int failingWrite, WriteFault fault,
                   bool sticky = false, bool countResize = false);

  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override;
  bool resize(std::int64_t size) override;

  // Writes attempted so far (the failing ones included).
  int writes() const { return writes_; }

 private:
  bool failsNow();

  int failingWrite_;
  WriteFault fault_;
  bool sticky_;
  bool countResize_;
  int writes_ = 0;
};

// A disk that is full once the file reaches `capacity` bytes: a write stores what still fits
// below the capacity (a short write, or nothing), and the file cannot be extended beyond it.
// Writes within the present size always succeed, as rewriting allocated blocks needs no space.
class FullDiskFile : public ForwardingFile {
 public:
  FullDiskFile(std::unique_ptr<File> inner, std::int64_t capacity);

  std::int64_t writeAt(const void* buffer, std::int64_t size, std::int64_t offset) override;
  bool resize(std::int64_t size) override;
  // Room below the capacity only.
  bool reserve(std::int64_t offset, std::int64_t length) override {
    return offset + length <= std::max(capacity_, inner_->size());
  }

 private:
  std::int64_t capacity_;
};

}  // namespace brelvane
