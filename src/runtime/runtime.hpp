#pragma once
// The async runtime: worker threads running one io_context for coroutine tasks,
// and a separate pool for blocking work (process waits, disk scans, probes), so
// that a slow blocking call never starves the tasks.
#include "runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace nk::rt {

namespace asio = boost::asio;

class Runtime {
public:
  // workers == 0 picks a count from the machine (at least 2).
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use.
  static Runtime& global();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a detached task on a strand of its own, so that the branches of a
  // race inside it never run at once. An exception escaping the task is logged (target
  // "nk::rt", text "[runtime] task failed: ...") and the task ends; the
  // process goes on.
  void spawn(asio::awaitable<void> task);
  // The same for a callable that makes the task, such as a lambda coroutine:
  // the callable, and with it its captures, lives until the task ends. With
  // spawn(lambda()) the captures die with the temporary lambda while the
  // task still runs.
  void spawn(std::function<asio::awaitable<void>()> make);

  // Runs `fn` on the blocking pool and resumes the awaiting coroutine on the
  // worker executor with its result (or rethrows its exception).
  template <class F>
  auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>>;

  // Posts `fn` onto the blocking pool without waiting for it.
  void post_blocking(std::function<void()> fn);

  Clock& clock() const { return *clock_; }
  // Tests swap in a ManualClock before starting the work they time.
  void set_clock(std::shared_ptr<Clock> clock);

  // Stops the workers and the blocking pool and joins them.
  void stop();

private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  asio::thread_pool pool_;
  std::shared_ptr<Clock> clock_;
  bool stopped_ = false;
};

template <class F>
auto Runtime::blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // A coroutine spawned on the pool runs `fn` there; its completion resumes the
  // caller on the caller's own executor, exceptions included.
  //
  // Deliberately not a coroutine itself: GCC 12 destroys a lambda (or another
  // aggregate) that is created inside a co_await expression twice, so the
  // closure below must not be built in one. Callers are bound by the same
  // rule: name a lambda with non-trivial captures before awaiting blocking():
  //   auto job = [path] { return scan(path); };
  //   auto result = co_await rt.blocking(std::move(job));
  auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  };
  return asio::co_spawn(pool_.get_executor(), std::move(task), asio::use_awaitable);
}

}  // namespace nk::rt
