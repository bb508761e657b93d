// The dataset framework's errors. Every error a dataset raises about itself is a DatabaseError,
// so that a window can catch the whole family in one place; a text that does not convert to a
// date is the system's conversion error, as it always was, and stands apart.
#pragma once

#include <stdexcept>
#include <string>

namespace brelvane {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not read as a date, a date-time or (for a string field read as a number)
// as a number: the system's conversion error, never prefixed with a component name.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of an error raised with a component as its source: "Dbf1: Record locked.". A
// component without a name adds nothing.
inline std::string ComponentErrorText(const std::string& componentName,
                                      const std::string& message) {
  if (componentName.empty()) return message;
  return componentName + ": " + message;
}

}  // namespace brelvane
