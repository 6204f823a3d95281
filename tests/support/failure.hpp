#pragma once
// The text an operation failed with, for tables of expected failures.
#include <exception>
#include <functional>
#include <string>

namespace nk::test {

// What f threw, or "" when it returned.
inline std::string failure_text(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace nk::test
