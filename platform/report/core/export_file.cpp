#include "platform/report/core/export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace brelvane {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string folderPart(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string namePart(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cause of a failed file operation on `path` in the user's words.
std::string cause(int error, const std::string& path) {
  switch (error) {
    case 0:
      return "l'accès au fichier a été refusé";
    case ENOENT:
      return "le dossier " + folderPart(path) + " n'existe pas";
    case ENOTDIR:
      return "le chemin " + folderPart(path) + " n'est pas un dossier";
    case EACCES:
    case EPERM:
      return "vous n'avez pas le droit d'écrire dans le dossier " + folderPart(path);
    case EROFS:
      return "le disque est en lecture seule";
    case ENOSPC:
    case EDQUOT:
      return "le disque est plein";
    case EISDIR:
      return namePart(path) + " est un dossier";
    case ENAMETOOLONG:
      return "le nom du fichier est trop long";
    case EBUSY:
    case ETXTBSY:
      return "le fichier est utilisé par un autre programme";
    case EIO:
      return "le disque ne répond pas (erreur de lecture ou d'écriture)";
    default:
      return "erreur du système n° " + std::to_string(error);
  }
}

constexpr const char* kWriteFailed = " : l'écriture a échoué (le disque est peut-être plein)";

// Our temporary files: "." NAME "." twelve hexadecimal digits ".tmp".
bool isOurTemporaryName(const std::string& name) {
  constexpr std::size_t kTag = 12;
  if (name.size() < 1 + 1 + 1 + kTag + 4 || name[0] != '.') return false;
  if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
  const std::size_t tag = name.size() - 4 - kTag;
  if (name[tag - 1] != '.') return false;
  for (std::size_t i = tag; i < tag + kTag; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
        std::isupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// A killed export leaves its temporary file; the next export in the folder removes the ones
// that are ours (our name pattern, our account) and older than a day, so that one still being
// written by a live export elsewhere is never touched.
void sweepOldTemporaryFiles(const std::string& folder) {
  constexpr time_t kOneDay = 24 * 60 * 60;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isOurTemporaryName(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime <= kOneDay) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

// An existing target must be a regular file: replacing a device or a pipe by a file would
// destroy what the system needs (as root, /dev/full or /dev/null) and write nothing where the
// user meant. A path that does not exist yet is fine.
void refuseUnlessRegular(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  std::string what = S_ISDIR(st.st_mode)                          ? "un dossier"
                     : S_ISFIFO(st.st_mode)                       ? "un tube (FIFO)"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "un périphérique"
                     : S_ISSOCK(st.st_mode)                       ? "une prise de communication"
                                                                  : "un fichier spécial";
  throw ExportError("Impossible d'enregistrer dans " + path + " : c'est " + what +
                    ", pas un fichier ordinaire ; choisissez un autre nom");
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
    throw ExportError("Impossible de créer le fichier " + path_ + " : le nom du fichier est vide");
  }
  refuseUnlessRegular(path_);
  sweepOldTemporaryFiles(folderPart(path_));
  temporaryPath_ = temporaryNameBeside(*env_, path_);
  try {
    file_ = env_->openFile(temporaryPath_, FileOpenMode::fmReadWriteExclusive, true);
  } catch (const FileOpenError& e) {
    throw ExportError("Impossible de créer le fichier " + path_ + " : " +
                      cause(e.osError(), path_));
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
      throw ExportError("Impossible d'écrire le fichier " + path_ + kWriteFailed);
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
    throw ExportError("Impossible d'écrire le fichier " + path_ + kWriteFailed);
  }
  written_ += n;
  buffer_.clear();
}

void ReplacingFile::keepModeAndOwner() {
  // The replacement is the same document to everybody who could read or write the old one:
  // its mode, and its owner and group where this account may give them (root may; others keep
  // their own account and, if they belong to it, the old group).
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // When neither is ours to give, the file stays this account's, as any file it writes.
  if (::chown(temporaryPath_.c_str(), st.st_uid, st.st_gid) != 0) {
    (void)::chown(temporaryPath_.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  // The permission bits only: a document never takes a set-user or set-group bit.
  ::chmod(temporaryPath_.c_str(), st.st_mode & 0777);
}

void ReplacingFile::commit() {
  if (committed_) return;
  try {
    flushBuffer();
    if (!file_->flush()) {
      throw ExportError("Impossible d'écrire le fichier " + path_ + kWriteFailed);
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
                          cause(e.osError(), path_));
      }
      keepModeAndOwner();
    }
    file_.reset();
    if (!env_->renameFile(temporaryPath_, path_)) {
      int error = errno;
      env_->deleteFile(temporaryPath_);
      throw ExportError("Impossible de créer le fichier " + path_ + " : " + cause(error, path_));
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
  continuing_ = false;
  writeBegin(info);
}

void ExportFilter::page(const ReportPage& page) {
  // The pieces of an endless page are one page.
  if (!continuing_) ++pages_;
  continuing_ = page.continued;
  writePage(page);
}

void ExportFilter::end() {
  writeEnd();
  commitCompanions();
  out_.commit();
}

}  // namespace brelvane
