// What an action threw, as the tests compare it with the text a user or caller sees.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace brelvane::testing {

// The message of the exception `action` ends in, or "(no error)" when it ends normally.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace brelvane::testing
