// The shipped program's stand-in for the test switches: nothing is read, and
// every switch stays off. The test builds link the reader
// (test_switches.cpp) ahead of the framework's archive, so this unit is not
// pulled in there; it defines the same functions, bar the unit tests' setter.
#include "framework/test_switches.hpp"

namespace nk::fw {

void read_test_switches(int, char**) {}

const TestSwitches& test_switches() {
  static const TestSwitches off;
  return off;
}

void print_test_marker(std::string_view, std::string_view) {}

}  // namespace nk::fw
