// The dataset framework's error: every error a dataset raises is one of these, so that a
// window can catch the whole family in one place.
#pragma once

#include <stdexcept>
#include <string>

namespace brelvane {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brelvane
