// The panic path: hook, standard report, exception reports and std::terminate.
#include "runtime/rt_test_helpers.hpp"
#include "runtime/panic.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using nk::rt::PanicInfo;

namespace {

// Drives the panic path and checks what reaches the hook, standard error and the exit code. A
// recording hook stores the reports it gets in a vector, and the tests compare message, file and
// line with the place of the call. The hook is shared by the whole process, so a test that
// installs one here first creates a guard whose destructor puts nullptr back. Where no hook is
// set, the report is read from a redirected standard error instead. The terminate cases run in
// child processes, because they end the process.
struct Captured {
  std::vector<PanicInfo> calls;
  nk::rt::PanicHook hook() {
    // The closure holds a pointer to this object, so the object must not move or die while the
    // hook can still run.
    return [this](const PanicInfo& i) { calls.push_back(i); };
  }
};

struct HookReset {
  ~HookReset() { nk::rt::set_panic_hook(nullptr); }
};

}  // namespace

TEST(Panic, RunsTheHookWithMessageAndLocationThenThrows) {
  HookReset reset;
  Captured cap;
  nk::rt::set_panic_hook(cap.hook());
  // The panic call stands two lines below, at 284 + 2 = 286 in file terms: a line added in between
  // breaks the location check.
  const unsigned line = __LINE__ + 2;
  try {
    nk::rt::panic("bad value " + std::to_string(7));
  } catch (const nk::rt::PanicError& e) {
    EXPECT_STREQ(e.what(), "bad value 7");
  }
  ASSERT_EQ(cap.calls.size(), 1u);
  EXPECT_EQ(cap.calls[0].message, "bad value 7");
  EXPECT_EQ(cap.calls[0].file, __FILE__);
  EXPECT_EQ(cap.calls[0].line, line);
}

TEST(Panic, TakeLeavesTheStandardReportInPlace) {
  HookReset reset;
  Captured cap;
  nk::rt::set_panic_hook(cap.hook());
  // Taking also uninstalls: the panic further down goes to standard error, and the recorder stays
  // at the one call made by hand.
  nk::rt::PanicHook taken = nk::rt::take_panic_hook();
  taken(PanicInfo{"through the taken hook", "f.cpp", 1});
  ASSERT_EQ(cap.calls.size(), 1u);

  nk::test::FdCapture err(STDERR_FILENO);
  const unsigned line = __LINE__ + 1;
  EXPECT_THROW(nk::rt::panic("to standard error"), nk::rt::PanicError);
  // stop() puts the real descriptor back before it returns the text, so later output is not
  // swallowed.
  EXPECT_EQ(err.stop(), std::string("thread 'main' panicked at ") + __FILE__ + ":" + std::to_string(line) +
                            ":\nto standard error\n");
  EXPECT_EQ(cap.calls.size(), 1u);

  // With nothing set, take gives the standard report itself.
  nk::rt::PanicHook standard = nk::rt::take_panic_hook();
  nk::test::FdCapture err2(STDERR_FILENO);
  standard(PanicInfo{"m", "x.cpp", 9});
  EXPECT_EQ(err2.stop(), "thread 'main' panicked at x.cpp:9:\nm\n");
}

TEST(Panic, StandardReportNamesTheThread) {
  nk::test::FdCapture err(STDERR_FILENO);
  std::thread([] {
    // Linux allows 15 characters in a thread name; a longer one would be refused and the report
    // would show another name.
    pthread_setname_np(pthread_self(), "nk-worker");
    nk::rt::standard_panic_report(PanicInfo{"m", "a.cpp", 3});
  }).join();
  EXPECT_EQ(err.stop(), "thread 'nk-worker' panicked at a.cpp:3:\nm\n");
}

TEST(Panic, ReportExceptionMessages) {
  HookReset reset;
  struct Case {
    std::exception_ptr e;
    const char* message;  // null: the hook must not run
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
      {std::make_exception_ptr(std::string("owned text")), "owned text"},
      {std::make_exception_ptr("static text"), "static text"},
      {std::make_exception_ptr(42), "non-string panic payload"},
      {nullptr, "non-string panic payload"},
      // Its hook ran when it was raised; reporting it again would log it twice.
      {std::make_exception_ptr(nk::rt::PanicError("already reported")), nullptr},
  };
  // A fresh recorder for each case keeps the expected count at one, or at zero for an exception
  // that was already reported.
  for (const auto& c : cases) {
    Captured cap;
    nk::rt::set_panic_hook(cap.hook());
    // The location expected is that of the report_exception call, not of the place where the
    // exception was made.
    const unsigned line = __LINE__ + 1;
    nk::rt::report_exception(c.e);
    if (!c.message) {
      EXPECT_TRUE(cap.calls.empty());
      continue;
    }
    ASSERT_EQ(cap.calls.size(), 1u) << c.message;
    EXPECT_EQ(cap.calls[0].message, c.message);
    EXPECT_EQ(cap.calls[0].file, __FILE__);
    EXPECT_EQ(cap.calls[0].line, line);
  }
}

TEST(Panic, PanicInsideTheHookDoesNotRecurse) {
  HookReset reset;
  int calls = 0;
  // The second panic starts while the first is still in the hook. It must skip the hook, or the
  // two would call each other until the stack ran out.
  nk::rt::set_panic_hook([&](const PanicInfo&) {
    ++calls;
    nk::rt::panic("inner");
  });
  nk::test::FdCapture err(STDERR_FILENO);
  EXPECT_THROW(nk::rt::panic("outer"), nk::rt::PanicError);
  EXPECT_EQ(calls, 1);
  // The inner message still has to be seen, so it is looked for on standard error as a line of its
  // own.
  EXPECT_NE(err.stop().find("\ninner\n"), std::string::npos);
}

TEST(PanicDeathTest, TerminateReportsThroughTheHookAndExits101) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<void()> thrower;
    // Matched as a pattern against the child's standard error; the HOOK: prefix tells the hook's
    // output from the standard report.
    const char* expected;
  } cases[] = {
      {[] { throw std::runtime_error("fatal state"); }, "HOOK:fatal state"},
      {[] { throw 42; }, "HOOK:non-string panic payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          nk::rt::install_terminate_handler();
          nk::rt::set_panic_hook([](const PanicInfo& i) { std::fprintf(stderr, "HOOK:%s\n", i.message.c_str()); });
          std::thread(c.thrower).join();  // escapes the thread: std::terminate
        },
        testing::ExitedWithCode(nk::rt::kPanicExitCode), c.expected);
  }
}
