#pragma once
// Shared state of one transfer between the curl thread, which drives every
// transfer of the process through one multi handle, and the coroutines that
// read it. Everything under `mu` is touched by both sides; the rest belongs to
// the curl thread once the transfer has been handed to the engine.
#include "runtime/http.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <curl/curl.h>
#include <sys/socket.h>

#include <deque>
#include <string>
#include <vector>
#include <atomic>
#include <memory>
#include <mutex>

namespace nk::rt::http::detail {

// A suspended coroutine waiting for the transfer to change.
struct Waiter {
  std::uint64_t id = 0;
  boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  // Keeps a bare io_context running while the only pending work is the curl thread's.
  boost::asio::executor_work_guard<boost::asio::any_io_executor> work;
};

// Completes the waiter on its own executor, never inline: the curl thread and
// cancellation handlers must not run the coroutine's code.
void wake(std::unique_ptr<Waiter> waiter, boost::system::error_code ec = {});

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // ---- set before the transfer starts, then read-only ----
  CURL* easy = nullptr;  // cleaned up by the curl thread when the transfer ends
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  // The one address a pinned request may connect to (len 0: any).
  sockaddr_storage pinned{};
  socklen_t pinned_len = 0;
  std::string body;      // the upload; curl reads it in place
  std::size_t buffer_limit = 0;
  bool follow_redirects = false;

  // ---- curl thread only ----
  ResponseHead block;         // the response head being received
  bool block_has_location = false;
  std::uint64_t received = 0;  // body bytes taken from curl so far
  bool wake_due = false;       // body bytes arrived since the reader was last told

  // ---- shared, under mu ----
  std::mutex mu;
  bool head_ready = false;
  ResponseHead head;
  std::deque<std::string> chunks;
  std::vector<std::string> spares;  // emptied pieces the reader gave back, for reuse
  std::size_t buffered = 0;
  bool paused = false;           // the curl thread refused data and waits for a resume
  bool resume_requested = false;
  bool done = false;             // the curl side is finished; chunks may remain
  std::optional<Error> error;    // why it ended, when it failed
  bool aborted = false;          // cancelled by its owner
  std::uint64_t next_waiter_id = 1;
  std::unique_ptr<Waiter> waiter;
  const void* parked_in = nullptr;  // the execution context's registry that knows of this transfer

  // Takes the waiter for waking once the lock is released. A waiter taken
  // counts as in flight until wake() has handed it to its executor, so that
  // an execution context going away can wait for those hand-overs.
  std::unique_ptr<Waiter> take_waiter() {
    if (waiter) waiters_in_flight.fetch_add(1);
    return std::move(waiter);
  }
  static inline std::atomic<int> waiters_in_flight{0};
};

// The curl thread. Commands are queued and picked up between two polls.
class Engine {
public:
  static Engine& instance();

  void start(std::shared_ptr<Transfer> t);
  void abort(std::shared_ptr<Transfer> t);
  void resume(std::shared_ptr<Transfer> t);

private:
  Engine();
  struct Impl;
  Impl* impl_;  // never freed: the thread runs until the process ends
};

// Short texts for curl's failures; never the address, the host or credentials.
Error error_for(CURLcode code, CURL* easy);

}  // namespace nk::rt::http::detail
