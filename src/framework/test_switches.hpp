#pragma once
// What the end-to-end and unit tests switch from outside the program: its
// command line and environment. They are read in one place, once, at start,
// and only the test builds can read them: the shipped program is linked with
// a stand-in that reads nothing and leaves every switch off (see
// CMakeLists.txt: nk_test_switches).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nk::fw {

struct TestHooks {
  // Appended after every plugin script, at document start (the program's own
  // top documents only, as those).
  std::optional<std::string> init_script;
  // Evaluated in the main window once its page has loaded, as the body of an
  // async function; its JSON result is printed as the result marker on
  // standard output (or the error marker), then the program exits with
  // code 0 unless keep_running is set.
  std::optional<std::string> eval_script;
  bool keep_running = false;
  // After the evaluation, a PNG snapshot of the main window's page is written here.
  std::optional<std::string> snapshot_path;
  // WebKitWebDriver drives the program (automation session allowed).
  bool automation = false;
};

struct TestSwitches {
  TestHooks hooks;
  // Scripts for a window with an isolated script: one first of all, in the
  // page's world, and one after the window's own, in its world.
  std::optional<std::string> page_init;
  std::optional<std::string> isolated_init;
  // The main window may show a remote top page (what such a page gets is tested).
  bool free_navigation = false;
  // A shorter wait before a page that does not answer has its process ended.
  std::optional<std::chrono::milliseconds> page_hang_limit;
  // The file dialog answers this path at once, as if the user had picked it.
  std::string dialog_pick;
  // The opener appends what it would open to this file instead of launching it.
  std::string opener_log;
  // A deliberate start-up failure by name.
  std::string seam;
  // Sources the pages' script policy allows beyond the program's own, for
  // tests that load their code from a loopback server or evaluate it.
  std::string page_script_sources;
  // Sources the pages' frame policy allows, for tests that frame the program's
  // own pages or loopback ones.
  std::string page_frame_sources;
  // A PEM certificate the webview accepts from 127.0.0.1 (the test's own TLS stream
  // server); every other host and certificate is checked as ever.
  std::string loopback_certificate;
};

// Reads the switches (test builds; the stand-in reads nothing). Called once,
// first thing at start, before any thread is started.
void read_test_switches(int argc, char** argv);
const TestSwitches& test_switches();
// A marker line of a test run on standard output ("<marker> <text>"); the
// stand-in prints nothing. `what` is RESULT, ERROR, WINDOW or SNAPSHOT_ERROR.
void print_test_marker(std::string_view what, std::string_view text);

// Unit tests set what they need (test builds only).
void set_test_switches(TestSwitches switches);

}  // namespace nk::fw
