#include "platform/report/core/export_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace brelvane {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string osMessage(int error) {
  return error == 0 ? std::string("refusé") : std::string(std::strerror(error));
}

// A name in the target's folder that no file has yet: hidden, so that a file manager showing
// the folder during a long export does not offer it, and marked as ours.
std::string temporaryNameBeside(Env& env, const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  for (;;) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    std::string candidate = folder + "." + name + "." + tag + ".tmp";
    if (!env.fileExists(candidate)) return candidate;
  }
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path, std::shared_ptr<Env> env)
    : env_(std::move(env)), path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/') {
    throw ExportError("Impossible de créer le fichier " + path_ + " : nom de fichier vide");
  }
  temporaryPath_ = temporaryNameBeside(*env_, path_);
  try {
    file_ = env_->openFile(temporaryPath_, FileOpenMode::fmReadWriteExclusive, true);
  } catch (const FileOpenError& e) {
    throw ExportError("Impossible de créer le fichier " + path_ + " : " + osMessage(e.osError()));
  }
  if (!file_ || !file_->writable()) {
    file_.reset();
    env_->deleteFile(temporaryPath_);
    throw ExportError("Impossible de créer le fichier " + path_);
  }
  buffer_.reserve(kBufferSize);
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) discard();
}

void ReplacingFile::discard() {
  if (file_) {
    file_.reset();
    env_->deleteFile(temporaryPath_);
  }
}

void ReplacingFile::write(std::string_view bytes) {
  if (committed_) throw ExportError("Le fichier " + path_ + " est déjà terminé");
  if (buffer_.size() + bytes.size() > kBufferSize) flushBuffer();
  if (bytes.size() >= kBufferSize) {
    std::int64_t n = static_cast<std::int64_t>(bytes.size());
    if (file_->writeAt(bytes.data(), n, written_) != n) {
      throw ExportError("Impossible d'écrire le fichier " + path_ +
                        " : l'écriture a échoué (disque plein ?)");
    }
    written_ += n;
    return;
  }
  buffer_.append(bytes);
}

void ReplacingFile::flushBuffer() {
  if (buffer_.empty()) return;
  std::int64_t n = static_cast<std::int64_t>(buffer_.size());
  if (file_->writeAt(buffer_.data(), n, written_) != n) {
    throw ExportError("Impossible d'écrire le fichier " + path_ +
                      " : l'écriture a échoué (disque plein ?)");
  }
  written_ += n;
  buffer_.clear();
}

void ReplacingFile::commit() {
  if (committed_) return;
  try {
    flushBuffer();
    if (!file_->flush()) {
      throw ExportError("Impossible d'écrire le fichier " + path_ +
                        " : l'écriture a échoué (disque plein ?)");
    }
    // A file that another program keeps open for writing is not pulled away from under it,
    // and a file the user protected against writing is not replaced behind its protection.
    if (env_->fileExists(path_)) {
      try {
        env_->openFile(path_, FileOpenMode::fmReadWriteExclusive, false);
      } catch (const FileOpenError& e) {
        if (e.sharingConflict()) {
          throw ExportError("Le fichier " + path_ + " est utilisé par un autre programme");
        }
        throw ExportError("Impossible de remplacer le fichier " + path_ + " : " +
                          osMessage(e.osError()));
      }
    }
    file_.reset();
    if (!env_->renameFile(temporaryPath_, path_)) {
      int error = errno;
      env_->deleteFile(temporaryPath_);
      throw ExportError("Impossible de créer le fichier " + path_ + " : " + osMessage(error));
    }
  } catch (...) {
    discard();
    throw;
  }
  committed_ = true;
}

ExportFilter::ExportFilter(std::string path, std::shared_ptr<Env> env)
    : env_(std::move(env)), out_(std::move(path), env_) {}

ExportFilter::~ExportFilter() = default;

void ExportFilter::begin(const ReportDocumentInfo& info) {
  info_ = info;
  pages_ = 0;
  writeBegin(info);
}

void ExportFilter::page(const ReportPage& page) {
  ++pages_;
  writePage(page);
}

void ExportFilter::end() {
  writeEnd();
  commitCompanions();
  out_.commit();
}

}  // namespace brelvane
