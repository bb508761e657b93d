// The index files of a table: the production index opened with the table, attaching an index
// by name (creating and building a missing tag or file from the rows), and the list of index
// names through which the dataset finds them. The index files themselves are the index
// engine's; the table reaches them only through TableIndex.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "dbf/codec/ascii_names.h"
#include "dbf/codec/common.h"
#include "dbf/codec/messages.h"
#include "dbf/dbf_file.h"

namespace brelvane {

namespace {

// A name with an extension names a separate index file; one without names a tag.
bool HasExtension(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace

PagedFileMode IndexFileMode(PagedFileMode tableMode, bool create) {
  switch (tableMode) {
    case pmMemoryCreate:
    case pmMemoryOpen:
      return pmMemoryCreate;
    case pmExclusiveCreate:
    case pmExclusiveOpen:
      return create ? pmExclusiveCreate : pmExclusiveOpen;
    case pmSharedCreate:
    case pmSharedOpen:
      return create ? pmSharedCreate : pmSharedOpen;
    case pmReadOnly:
      return pmReadOnly;
    default:
      return pmNone;
  }
}

std::unique_ptr<TableIndex> DbfFile::openIndex(IndexFileOpening& opening) {
  if (!indexOpener_) throw std::logic_error("a table with index files but no index opener");
  return indexOpener_(*this, opening);
}

void DbfFile::openProductionIndex() {
  IndexFileOpening opening{*productionIndex_, IndexFileMode(mode(), false), false, false};
  std::unique_ptr<TableIndex> index = openIndex(opening);
  // A file whose locale cannot be served is left out; the table opens without it.
  if (!index) return;
  production_ = index.get();
  addIndexFile(std::move(index));
}

void DbfFile::refreshIndexNames() {
  indexNames_.clear();
  for (auto& index : indexes_) {
    for (std::string& name : index->tagNames()) indexNames_.emplace_back(name, index.get());
  }
}

TableIndex& DbfFile::addIndexFile(std::unique_ptr<TableIndex> index) {
  if (!index) throw std::invalid_argument("no index file");
  indexes_.push_back(std::move(index));
  refreshIndexNames();
  return *indexes_.back();
}

TableIndex* DbfFile::indexByName(const std::string& name) const {
  for (const auto& [known, index] : indexNames_) {
    if (SameName(known, name)) return index;
  }
  return nullptr;
}

std::vector<std::string> DbfFile::indexNames() const {
  std::vector<std::string> names;
  for (const auto& entry : indexNames_) names.push_back(entry.first);
  return names;
}

void DbfFile::dropIndexFile(TableIndex* index) {
  auto it = std::find_if(indexes_.begin(), indexes_.end(),
                         [index](const auto& held) { return held.get() == index; });
  if (it == indexes_.end()) return;
  const std::string path = index->path();
  if (index == production_) {
    production_ = nullptr;
    productionIndex_.reset();
  }
  indexes_.erase(it);  // closes the file
  refreshIndexNames();
  if (!path.empty()) env().deleteFile(path);
}

void DbfFile::setProductionFlag() {
  HeaderLock lock(*this);
  // Shared: other processes' record counts are in the file, not in our copy.
  if (needsLocks()) loadHeader();
  header()[28] = 1;
  headerChanged();
}

void DbfFile::attachIndex(const std::string& name, const std::string& expression, bool create,
                          const TagOptions& options) {
  if (!active()) throw std::logic_error("attaching an index to a closed table");
  TableIndex* index = indexByName(name);
  if (index != nullptr && index == production_ && create) {
    production_->removeTag(name);
    refreshIndexNames();
    index = nullptr;
  }
  bool added = false;
  bool created = false;
  if (index == nullptr) {
    if (name.empty()) return;
    const bool separate = HasExtension(name);
    if (!separate && production_ != nullptr) {
      index = production_;
    } else {
      IndexFileOpening opening;
      opening.path = separate ? name
                              : FindCompanionFile(env(), fileName(), ".mdx")
                                    .value_or(CompanionPath(fileName(), ".mdx"));
      opening.mode = IndexFileMode(mode(), create);
      opening.autoCreate = create || !expression.empty();
      std::unique_ptr<TableIndex> opened = openIndex(opening);
      if (!opened) return;
      if (opening.created && expression.empty()) {
        // Nothing to put into a file made for nothing.
        opened.reset();
        env().deleteFile(opening.path);
        return;
      }
      index = opened.get();
      indexes_.push_back(std::move(opened));
      added = true;
      created = opening.created;
      if (!separate) {
        production_ = index;
        productionIndex_ = opening.path;
      }
      refreshIndexNames();
    }
  }
  const bool mustCreate = create || created || (index == production_ && !index->hasTag(name));
  if (!mustCreate) return;
  try {
    {
      ExclusivePeriod exclusive(*this);
      index->addTag(AsciiUpper(expression), name, options);
      refreshIndexNames();
      index->buildTag(name);
      refreshIndexNames();
      if (index->writeError()) {
        // A tag built only in part would miss rows, and the next open would take it as
        // built: it goes again, as a tag refused by a key does.
        index->clearWriteError();
        try {
          index->removeTag(name);
        } catch (const DbfError&) {
          // The write error says what went wrong; a reindex makes the tag anew.
        }
        index->clearWriteError();
        throw DbfWriteError(std::string(kWriteErrorIndexes));
      }
    }
    if (mode() == pmReadOnly) index->reopen(pmReadOnly);
    // Only the production index is named by the header; a separate file is the caller's.
    if (index == production_) setProductionFlag();
  } catch (...) {
    refreshIndexNames();
    if (added) dropIndexFile(index);
    throw;
  }
}

}  // namespace brelvane
