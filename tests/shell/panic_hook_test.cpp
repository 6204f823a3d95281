// The shell's panic hook: a log record first, then the hook it replaced.
#include "runtime/rt_test_helpers.hpp"
#include "lib/panic_hook.hpp"
#include "runtime/log.hpp"
#include "runtime/panic.hpp"

#include <gtest/gtest.h>

namespace {

// Records what the replaced panic hook sees, so that the tests can tell which of the two hooks ran
// first. SetUp sets a recording hook and then installs the hook under test, in this order, because
// the second must find the first in place to replace it. The recorder keeps the panic's data and a
// copy of the log file at that moment, which a test can compare with the final log.
struct PanicHookTest : testing::Test {
  nk::test::TempDir dir;
  std::vector<std::string> log_at_previous_hook;  // the log as the previous hook saw it
  std::vector<nk::rt::PanicInfo> previous_calls;

  void SetUp() override {
    nk::rt::set_panic_hook([this](const nk::rt::PanicInfo& info) {
      previous_calls.push_back(info);
      log_at_previous_hook.push_back(nk::test::read_file(dir / "app.log"));
    });
    app_lib::install_panic_hook();
  }
  void TearDown() override {
    nk::rt::shutdown_logging();
    // The recording hook captures this fixture, so a panic after the test would otherwise call
    // into a destroyed object.
    nk::rt::set_panic_hook(nullptr);
  }
  void start_logging() {
    nk::rt::LogConfig cfg;
    cfg.to_stdout = false;
    cfg.dir = dir.path();
    cfg.file_names = {"app"};
    nk::rt::init_logging(cfg);
  }
};

std::string record_text(const std::string& log) {
  auto pos = log.find("[app_lib][ERROR] ");
  // The marker is 17 characters long, so this drops it and whatever precedes it in the log.
  // Without an error record the result is empty.
  return pos == std::string::npos ? "" : log.substr(pos + 17);
}

}  // namespace

TEST_F(PanicHookTest, LogsMessageAndLocationBeforeThePreviousHook) {
  start_logging();
  // The panic is expected to name the very next line, so nothing may be put between this line and
  // the call.
  const unsigned line = __LINE__ + 1;
  EXPECT_THROW(nk::rt::panic("Failed to setup app: " + std::string("no tray")), nk::rt::PanicError);

  const std::string expected = "[panic] Failed to setup app: no tray at " + std::string(__FILE__) + ":" +
                               std::to_string(line) + "\n";
  EXPECT_EQ(record_text(nk::test::read_file(dir / "app.log")), expected);
  ASSERT_EQ(previous_calls.size(), 1u);
  EXPECT_EQ(previous_calls[0].message, "Failed to setup app: no tray");
  EXPECT_EQ(previous_calls[0].line, line);
  EXPECT_EQ(record_text(log_at_previous_hook[0]), expected) << "the record is made before the previous hook runs";
}

TEST_F(PanicHookTest, NonStringPayload) {
  start_logging();
  const unsigned line = __LINE__ + 1;
  // A double is neither an exception object nor a text, so a fixed message stands in for it. The
  // location is that of this call.
  nk::rt::report_exception(std::make_exception_ptr(3.5));
  EXPECT_EQ(record_text(nk::test::read_file(dir / "app.log")),
            "[panic] non-string panic payload at " + std::string(__FILE__) + ":" + std::to_string(line) + "\n");
  ASSERT_EQ(previous_calls.size(), 1u);
  EXPECT_EQ(previous_calls[0].message, "non-string panic payload");
}

TEST_F(PanicHookTest, WithoutLoggingOnlyThePreviousHookRuns) {
  nk::rt::shutdown_logging();
  EXPECT_THROW(nk::rt::panic("early"), nk::rt::PanicError);
  ASSERT_EQ(previous_calls.size(), 1u);
  EXPECT_EQ(previous_calls[0].message, "early");
  // Without logging the hook must not create a log file by itself.
  EXPECT_FALSE(std::filesystem::exists(dir / "app.log"));
}
