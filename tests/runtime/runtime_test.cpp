// The worker/blocking split, failed tasks, and both clocks.
#include "runtime/rt_test_helpers.hpp"
#include "runtime/clock.hpp"
#include "runtime/log.hpp"
#include "runtime/panic.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nk::rt::ManualClock;
using nk::rt::Runtime;
using nk::test::wait_until;

namespace {

// Runs small coroutines on a real Runtime and checks from the test's thread where work runs, how
// exceptions travel and when clock waits end. Results come back through futures, and the wait for
// them is limited, so that a hang becomes an error. Tests that advance a ManualClock keep a fixed
// order: start the sleeps, poll pending_waits until they are registered, then advance. Advancing
// earlier would make a late sleep count from the new time and never finish. Tasks use the test's
// locals by reference, so these must outlive the tasks.
template <class T>
T get_within(std::future<T>& f, std::chrono::seconds limit = 5s) {
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no result in time");
  // get() rethrows what the coroutine threw and leaves the future empty, so it works once per
  // future.
  return f.get();
}

// The text is taken by value: it is copied into the coroutine's frame and so survives the caller's
// temporary.
asio::awaitable<void> failing_task(std::string why) {
  throw std::runtime_error(why);
  // Never reached, but it makes the function a coroutine. Without it the throw would happen in the
  // caller, before spawn got a task.
  co_return;
}

}  // namespace

TEST(RuntimeBlocking, RunsOffTheWorkersAndResumesOnThem) {
  Runtime rt(2, 2);
  struct Seen {
    int value;
    bool fn_on_worker;
    bool resumed_on_worker;
  };
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<Seen> {
        // Starts as true, so that only the callable itself can turn it into the false that the
        // test expects.
        bool fn_on_worker = true;
        int v = co_await rt.blocking([&] {
          fn_on_worker = rt.io().get_executor().running_in_this_thread();
          return 42;
        });
        // The thread is asked again after the co_await, when the coroutine has been resumed.
        co_return Seen{v, fn_on_worker, rt.io().get_executor().running_in_this_thread()};
      },
      asio::use_future);
  Seen s = get_within(fut);
  EXPECT_EQ(s.value, 42);
  EXPECT_FALSE(s.fn_on_worker);
  EXPECT_TRUE(s.resumed_on_worker);
}

TEST(RuntimeBlocking, RethrowsTheException) {
  Runtime rt(2, 2);
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        // The exception crosses two borders: from the blocking thread to the co_await, and from
        // the coroutine to the future.
        co_await rt.blocking([]() -> void { throw std::runtime_error("disk unreadable"); });
      },
      asio::use_future);
  try {
    get_within(fut);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk unreadable");
  }
}

// The callable and its captures are destroyed exactly once, after the call.
TEST(RuntimeBlocking, DestroysTheCallableOnce) {
  // Copies and moves both add one, and each destructor takes one away. The balance is zero only if
  // every object is destroyed exactly once; a double destruction would make it negative.
  struct Counted {
    std::shared_ptr<std::atomic<int>> live;
    explicit Counted(std::shared_ptr<std::atomic<int>> l) : live(std::move(l)) { ++*live; }
    Counted(const Counted& o) : live(o.live) { ++*live; }
    Counted(Counted&& o) noexcept : live(o.live) { ++*live; }
    ~Counted() { --*live; }
  };
  auto live = std::make_shared<std::atomic<int>>(0);
  Runtime rt(2, 2);
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<int> {
        Counted c(live);
        auto job = [c] { return c.live->load(); };
        int during = co_await rt.blocking(std::move(job));
        co_return during;
      },
      asio::use_future);
  EXPECT_GE(get_within(fut), 2);  // the local and the callable's copy at least
  // The threads are stopped first, so that none can still be holding or destroying a copy when the
  // count is read.
  rt.stop();
  EXPECT_EQ(live->load(), 0);
}

// With one worker, a blocking call that waits for another task would hang the
// program if it ran on the worker.
TEST(RuntimeBlocking, DoesNotStarveTasks) {
  Runtime rt(1, 1);
  std::promise<void> release;
  // A shared future can be copied, which lets the lambda below capture it by value.
  auto released = release.get_future().share();
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<bool> {
        // Named first: GCC 12 destroys a capturing lambda built inside a
        // co_await expression twice.
        auto wait_for_release = [released] { return released.wait_for(5s) == std::future_status::ready; };
        co_return co_await rt.blocking(std::move(wait_for_release));
      },
      asio::use_future);
  // This task needs the only worker. If the wait above held that worker, the promise would stay
  // unset and the test would fail after five seconds.
  rt.spawn([&]() -> asio::awaitable<void> {
    release.set_value();
    co_return;
  });
  EXPECT_TRUE(get_within(fut));
}

TEST(RuntimeSpawn, LogsAFailedTaskAndGoesOn) {
  nk::test::TempDir dir;
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir.path(), .file_names = {"rt"}});
  // An empty hook keeps the deliberate panic off standard error; the log line checked below comes
  // from the failed task.
  nk::rt::set_panic_hook([](const nk::rt::PanicInfo&) {});
  Runtime rt(2, 1);

  rt.spawn(failing_task("upstream vanished"));
  rt.spawn([]() -> asio::awaitable<void> {
    nk::rt::panic("invariant broken");
    co_return;
  });
  // A third task, started after both failures, shows that the runtime still takes and runs work.
  std::promise<void> later;
  auto later_ran = later.get_future();
  rt.spawn([&]() -> asio::awaitable<void> {
    later.set_value();
    co_return;
  });

  EXPECT_EQ(later_ran.wait_for(5s), std::future_status::ready);
  auto file = dir / "rt.log";
  // With two workers the third task may finish before the failures are written, so the log is
  // polled.
  EXPECT_TRUE(wait_until([&] {
    auto text = nk::test::read_file(file);
    return text.find("[nk::rt][ERROR] [runtime] task failed: upstream vanished\n") != std::string::npos &&
           text.find("[nk::rt][ERROR] [runtime] task failed: invariant broken\n") != std::string::npos;
  })) << nk::test::read_file(file);
  // The tasks' threads end before logging does, so no task can log into a closed log.
  rt.stop();
  nk::rt::shutdown_logging();
  nk::rt::set_panic_hook(nullptr);
}

// The callable form keeps a lambda's captures alive across suspensions.
TEST(RuntimeSpawn, LambdaCapturesOutliveTheCall) {
  Runtime rt(2, 1);
  ManualClock clock;
  std::promise<std::string> seen;
  auto fut = seen.get_future();
  // The closure is a temporary that dies with this statement, while the coroutine is still asleep.
  // 200 characters are too many for a string's inline storage, so a lost capture would mean
  // reading freed memory.
  rt.spawn([text = std::string(200, 'z'), &clock, &seen]() -> asio::awaitable<void> {
    co_await clock.sleep_for(1s);
    seen.set_value(text);
  });
  // Once the wait is registered the coroutine is suspended, and the advance is sure to reach it.
  ASSERT_TRUE(wait_until([&] { return clock.pending_waits() == 1; }));
  clock.advance(1s);
  EXPECT_EQ(get_within(fut), std::string(200, 'z'));
}

TEST(RuntimeClock, SteadyByDefaultAndReplaceable) {
  Runtime rt(1, 1);
  // The cast gives null for any other clock type, so this checks the real type behind the
  // reference.
  EXPECT_NE(dynamic_cast<nk::rt::SteadyClock*>(&rt.clock()), nullptr);
  auto manual = std::make_shared<ManualClock>();
  rt.set_clock(manual);
  EXPECT_EQ(&rt.clock(), manual.get());
}

TEST(ManualClock, AdvanceCompletesOnlyTheWaitsItReaches) {
  Runtime rt(2, 1);
  ManualClock clock;
  std::atomic<int> done[3] = {0, 0, 0};
  const std::chrono::seconds delays[3] = {1s, 2s, 3s};
  for (int i = 0; i < 3; ++i) {
    // The index is copied, because the loop changes it before the task may have run; the rest is
    // shared by reference.
    rt.spawn([&, i]() -> asio::awaitable<void> {
      co_await clock.sleep_for(delays[i]);
      done[i] = 1;
    });
  }
  ASSERT_TRUE(wait_until([&] { return clock.pending_waits() == 3; }));

  const auto start = clock.now();
  const auto wall_start = clock.wall_now();
  // Two seconds reach the waits of 1 s and 2 s, the second exactly at its deadline, and leave the
  // one of 3 s.
  clock.advance(2s);
  EXPECT_EQ(clock.now() - start, 2s);
  EXPECT_EQ(clock.wall_now() - wall_start, 2s);
  // Completed waits resume on the workers, so the flags may be set a little after advance returns.
  EXPECT_TRUE(wait_until([&] { return done[0] && done[1]; }));
  EXPECT_EQ(clock.pending_waits(), 1u);
  EXPECT_EQ(done[2], 0);

  // The steps add up: 2 s + 1 s reaches the last deadline at 3 s.
  clock.advance(1s);
  EXPECT_TRUE(wait_until([&] { return done[2] == 1; }));
  EXPECT_EQ(clock.pending_waits(), 0u);
}

TEST(ManualClock, ZeroWaitAndSleepUntilThePastCompleteAtOnce) {
  Runtime rt(1, 1);
  ManualClock clock;
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        // Nobody advances this clock, so a wait that was queued instead of completed would run
        // into the limit of get_within.
        co_await clock.sleep_for(0s);
        co_await clock.sleep_until(clock.now() - 1s);
      },
      asio::use_future);
  EXPECT_NO_THROW(get_within(fut));
}

TEST(ManualClock, OrOperatorCancelsTheLoser) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(2, 1);
  ManualClock clock;
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<std::size_t> {
        // The result's index names the operand that finished first: 0 for the 10 s wait, 1 for the
        // 1 s wait.
        auto r = co_await (clock.sleep_for(10s) || clock.sleep_for(1s));
        co_return r.index();
      },
      asio::use_future);
  ASSERT_TRUE(wait_until([&] { return clock.pending_waits() == 2; }));
  clock.advance(1s);
  // The operator finishes only when both operands have ended, so the loser is already gone when
  // the future is ready.
  EXPECT_EQ(get_within(fut), 1u);
  // The 10 s wait went away with the cancellation, not with time.
  EXPECT_EQ(clock.pending_waits(), 0u);
}

TEST(ManualClock, CancellationSignalAbortsTheWait) {
  Runtime rt(2, 1);
  ManualClock clock;
  asio::cancellation_signal sig;
  // The slot is bound to the completion token, which carries the signal through co_spawn down to
  // the sleep inside.
  auto fut = asio::co_spawn(
      rt.io(), [&]() -> asio::awaitable<void> { co_await clock.sleep_for(10s); },
      asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  ASSERT_TRUE(wait_until([&] { return clock.pending_waits() == 1; }));
  // Emitted from one of the runtime's threads and not from the test's, as a signal has no locking
  // of its own.
  asio::post(rt.io(), [&] { sig.emit(asio::cancellation_type::terminal); });
  try {
    get_within(fut);
    FAIL() << "the wait was not aborted";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(clock.pending_waits(), 0u);
  clock.advance(20s);  // nothing left to complete twice
}

TEST(ManualClock, DestroyingTheClockAbortsPendingWaits) {
  Runtime rt(1, 1);
  // Held by pointer so that the clock can be destroyed while the runtime and the coroutine live
  // on.
  auto clock = std::make_unique<ManualClock>();
  auto fut = asio::co_spawn(
      rt.io(), [&]() -> asio::awaitable<void> { co_await clock->sleep_for(1h); }, asio::use_future);
  ASSERT_TRUE(wait_until([&] { return clock->pending_waits() == 1; }));
  // The hour is never reached, so the future can become ready only because the destructor ends the
  // wait.
  clock.reset();
  EXPECT_THROW(get_within(fut), boost::system::system_error);
}

TEST(SteadyClock, OrOperatorCancelsTheLongWait) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(1, 1);
  nk::rt::SteadyClock clock;
  auto fut = asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<std::size_t> {
        // The operator waits for both sides to end, so if the hour-long timer were not cancelled,
        // get_within would give up after five seconds.
        auto r = co_await (clock.sleep_for(1h) || clock.sleep_for(1ms));
        co_return r.index();
      },
      asio::use_future);
  EXPECT_EQ(get_within(fut), 1u);
}
