// Errors of the table and index engine, shared by every engine module.
#pragma once

#include <string>

#include "platform/data/database_error.h"

namespace brelvane {

// An error of the table engine; its message is one of the engine's fixed English texts.
class DbfError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A write that did not reach the disk, turned into an error once the operation that made it
// has undone its earlier steps.
class DbfWriteError : public DbfError {
 public:
  using DbfError::DbfError;
};

}  // namespace brelvane
