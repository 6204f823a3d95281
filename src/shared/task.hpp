#pragma once
// Tasks of the runtime that can be aborted from any thread, and an async lock
// that serves its waiters in arrival order. A module's sessions are built from
// them: every pump or watchdog is one Task on the session's strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace app_lib {

// Where the records of a shared piece go: the owning module's log target and
// area tag ("app_lib::audio_proxy", "[audio-proxy]").
struct LogSite {
  std::string target;
  std::string tag;
};

// A task of the runtime that can be aborted from any thread. Aborting cancels
// the coroutine at its current (or next) wait; its frame then unwinds, which
// releases whatever it held (a child handle kills its process on the way).
// A task that ends with an error other than its abort is logged at warning
// level as "{tag} {what} failed: {error}".
class Task : public std::enable_shared_from_this<Task> {
public:
  static std::shared_ptr<Task> spawn(boost::asio::any_io_executor strand, boost::asio::awaitable<void> body,
                                     std::string what, LogSite log);
  void abort();
  bool done() const { return done_.load(); }

private:
  Task(boost::asio::any_io_executor ex, std::string what, LogSite log)
      : ex_(std::move(ex)), what_(std::move(what)), log_(std::move(log)) {}
  boost::asio::any_io_executor ex_;
  std::string what_;
  LogSite log_;
  boost::asio::cancellation_signal signal_;  // touched only on ex_
  std::atomic<bool> done_{false};
};

// An async lock that serves waiters in arrival order.
class AsyncLock {
public:
  explicit AsyncLock(boost::asio::any_io_executor ex);
  ~AsyncLock();
  class Guard {
  public:
    explicit Guard(AsyncLock* l) : l_(l) {}
    Guard(Guard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ~Guard() {
      if (l_) l_->unlock();
    }

  private:
    AsyncLock* l_;
  };
  boost::asio::awaitable<Guard> lock();

private:
  void unlock();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
