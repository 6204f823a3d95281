// Abortable tasks, the arrival-order lock and the kill handle for a child that
// another task owns.
#include "runtime/rt_test_helpers.hpp"
#include "shared/child_exit.hpp"
#include "shared/task.hpp"

#include "runtime/log.hpp"
#include "runtime/loopback.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nk::test::wait_until;

namespace {

// Starts coroutines or a child process and checks from the test thread what became of them: the
// order in which a lock was granted, how a task ended, whether a kill reached its target.
// Coroutine results cross threads through atomics, a mutex or the log file, and are polled with
// wait_until. The coroutines refer to locals of the test, so the runtime is stopped before those
// go out of scope.
TEST(AsyncLock, ServesWaitersInArrivalOrder) {
  nk::rt::Runtime rt(4, 1);
  app_lib::AsyncLock lock(rt.executor());
  nk::rt::loopback::Notify release;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> queued{0};

  auto holder = [&]() -> asio::awaitable<void> {
    auto g = co_await lock.lock();
    queued.fetch_add(1);
    co_await release.wait();
  };
  asio::co_spawn(rt.io(), holder, asio::detached);
  // The holder must own the lock before the first waiter starts. Otherwise waiter 0 could take it
  // at once and there would be no queue to check.
  ASSERT_TRUE(wait_until([&] { return queued.load() == 1; }));
  for (int i = 0; i < 5; ++i) {
    auto waiter = [&, i]() -> asio::awaitable<void> {
      auto g = co_await lock.lock();
      // The mutex protects the vector against the polling test thread, which does not take the
      // AsyncLock.
      std::lock_guard l(mu);
      order.push_back(i);
    };
    // The callable itself is passed, so co_spawn keeps a copy with its captures. Passing waiter()
    // instead would leave the parked coroutine pointing to a closure that dies with this loop
    // turn.
    asio::co_spawn(rt.io(), waiter, asio::detached);
    // Each one queues behind the previous before the next is started.
    std::this_thread::sleep_for(20ms);
  }
  release.notify();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard l(mu);
    return order.size() == 5;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  rt.stop();
}

TEST(Task, AbortUnwindsQuietlyAndFailuresGoToTheOwnersTarget) {
  nk::test::TempDir dir;
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir.path(), .file_names = {"t"}});
  nk::rt::Runtime rt(2, 1);
  auto strand = asio::make_strand(rt.io());
  const app_lib::LogSite site{"app_lib::demo", "[demo]"};

  // The destructor runs when the coroutine's frame is unwound, which is the one visible sign of
  // it, since the wait inside is never notified.
  struct Flag {
    std::atomic<bool>& set;
    ~Flag() { set.store(true); }
  };
  std::atomic<bool> unwound{false};
  nk::rt::loopback::Notify never;
  auto waits = [&]() -> asio::awaitable<void> {
    Flag f{unwound};
    co_await never.wait();
  };
  auto t = app_lib::Task::spawn(strand, waits(), "waiter", site);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(t->done());
  t->abort();
  EXPECT_TRUE(wait_until([&] { return t->done() && unwound.load(); }));

  auto fails = []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Unreachable, but it makes the lambda a coroutine. Without it the exception would leave the
    // call fails() itself, before any task exists to report it.
    co_return;
  };
  auto f = app_lib::Task::spawn(strand, fails(), "demo pump", site);
  const auto file = dir / "t.log";
  EXPECT_TRUE(wait_until([&] {
    return nk::test::read_file(file).find("[app_lib::demo][WARN] [demo] demo pump failed: boom\n") != std::string::npos;
  })) << nk::test::read_file(file);
  EXPECT_TRUE(f->done());
  // The abort was the ordinary end: it left no record.
  EXPECT_EQ(nk::test::read_file(file).find("waiter"), std::string::npos);
  rt.stop();
  nk::rt::shutdown_logging();
}

TEST(ChildKiller, KillsAChildHeldElsewhereAndNothingOnceItIsReaped) {
  nk::rt::SpawnOptions opts;
  opts.argv = {"/bin/sleep", "600"};
  nk::rt::Child child = nk::rt::spawn(opts);
  const app_lib::ChildKiller killer(child);
  EXPECT_TRUE(killer.kill());
  // A death by signal reads as 128 plus the signal number, here 128 + 9 = 137. The wait also reaps
  // the child, which the next check depends on.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_FALSE(killer.kill());  // reaped: the handle hits no other process
  EXPECT_FALSE(app_lib::ChildKiller().kill());
}

}  // namespace
