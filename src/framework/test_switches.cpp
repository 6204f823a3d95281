// The test builds' reader of the test switches: the only place that knows
// their names. Kept free of GTK and the rest of the framework, so that every
// test program can be linked with it.
#include "framework/test_switches.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace nk::fw {

namespace {

// A function's static is built on first use, so the switches can be read, all at their defaults,
// even if nothing has set them.
TestSwitches& stored() {
  static TestSwitches switches;
  return switches;
}

// Empty when the path is null or blank or the file does not open; an empty file still counts as
// given and yields an empty string.
std::optional<std::string> read_file(const char* path) {
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TestHooks parse_hooks(int argc, char** argv) {
  TestHooks hooks;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the following argument as a value and steps past it, so it is not read as a switch
    // itself. With the switch last on the line it returns null, which leaves the hook unset.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--automation") {
      hooks.automation = true;
      hooks.keep_running = true;
    } else if (a == "--nk-test-eval") {
      hooks.eval_script = read_file(next());
    } else if (a == "--nk-test-init") {
      hooks.init_script = read_file(next());
    } else if (a == "--nk-test-snapshot") {
      if (const char* f = next()) hooks.snapshot_path = f;
    } else if (a == "--nk-test-keep") {
      hooks.keep_running = true;
    }
  }
  return hooks;
}

}  // namespace

void read_test_switches(int argc, char** argv) {
  TestSwitches s;
  s.hooks = parse_hooks(argc, argv);
  s.page_init = read_file(std::getenv("NK_TEST_PAGE_INIT"));
  s.isolated_init = read_file(std::getenv("NK_TEST_ISOLATED_INIT"));
  const std::string free = variable("NK_TEST_FREE_NAVIGATION");
  // Any value but "0" turns it on, even "false".
  s.free_navigation = !free.empty() && free != "0";
  if (const std::string limit = variable("NK_TEST_PAGE_HANG_LIMIT_MS"); !limit.empty()) {
    char* end = nullptr;
    long ms = std::strtol(limit.c_str(), &end, 10);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "0" and "-5"
    // leave the limit unset.
    if (end && *end == '\0' && ms > 0) s.page_hang_limit = std::chrono::milliseconds(ms);
  }
  s.dialog_pick = variable("NK_TEST_DIALOG_PICK");
  s.opener_log = variable("NK_TEST_OPENER_LOG");
  s.seam = variable("NK_TEST_SEAM");
  s.page_script_sources = variable("NK_TEST_SCRIPT_SOURCES");
  s.page_frame_sources = variable("NK_TEST_FRAME_SOURCES");
  s.loopback_certificate = variable("NK_TEST_TLS_CERT");
  // Replaces the whole set at once; references handed out earlier stay valid and see the new
  // values.
  stored() = std::move(s);
}

const TestSwitches& test_switches() { return stored(); }

void print_test_marker(std::string_view what, std::string_view text) {
  // std::endl flushes, so a test reading through a pipe gets the marker at once instead of when
  // the buffer fills.
  std::cout << "NK_TEST_" << what << ' ' << text << std::endl;
}

void set_test_switches(TestSwitches switches) { stored() = std::move(switches); }

}  // namespace nk::fw
