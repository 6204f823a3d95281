#include "runtime/runtime.hpp"
#include "runtime/exceptions.hpp"

#include "runtime/log.hpp"
#include "runtime/panic.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

namespace nk::rt {

namespace {

constexpr std::string_view kLogTarget = "nk::rt";

unsigned worker_count(unsigned asked) {
  if (asked > 0) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}

std::string describe(std::exception_ptr e) { return exception_text(e).value_or("unknown exception"); }

void log_task_failure(std::exception_ptr e) {
  if (!e) return;
  if (log_enabled(Level::Error)) log_error(kLogTarget, "[runtime] task failed: " + describe(e));
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)),
      pool_(std::max(1u, blocking_threads)),
      clock_(std::make_shared<SteadyClock>()) {
  const unsigned n = worker_count(workers);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      // Task exceptions are caught by spawn's completion handler; anything that
      // still escapes a handler is reported and the worker keeps serving.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const PanicError&) {
          // Reported by the panic hook when it was raised.
        } catch (...) {
          report_exception(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

Runtime& Runtime::global() {
  // Never destroyed: tasks and blocking calls may still be running when the
  // process exits, and joining them from a static destructor could hang.
  static Runtime* rt = new Runtime();
  return *rt;
}

// Each task runs on a strand of its own: the branches of a race inside it
// (`a || b`) run on the task's executor, and on the bare io_context two of
// them could complete and cancel each other on two workers at once. Tasks
// still run in parallel with one another.
void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), log_task_failure);
}

void Runtime::spawn(std::function<asio::awaitable<void>()> make) {
  // co_spawn keeps the function object in the task's own frame.
  asio::co_spawn(asio::make_strand(io_), std::move(make), log_task_failure);
}

void Runtime::post_blocking(std::function<void()> fn) {
  asio::post(pool_, [fn = std::move(fn)] {
    // Nobody awaits this work, so its failure is logged like a failed task
    // instead of ending the pool thread (and with it the process).
    try {
      fn();
    } catch (...) {
      if (log_enabled(Level::Error)) log_error(kLogTarget, "[runtime] task failed: " + describe(std::current_exception()));
    }
  });
}

void Runtime::set_clock(std::shared_ptr<Clock> clock) {
  if (clock) clock_ = std::move(clock);
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  const auto self = std::this_thread::get_id();
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    // stop() from one of our own workers cannot join that worker.
    if (t.get_id() == self) t.detach();
    else t.join();
  }
  workers_.clear();
  pool_.stop();
  pool_.join();
}

}  // namespace nk::rt
