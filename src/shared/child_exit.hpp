#pragma once
// Watching a child process from a coroutine: its exit without blocking a
// thread, a kill that is safe from any thread whoever holds the child, and the
// first phase of an ffmpeg watch (exit, first output, stop or deadline).
#include "runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace nk::rt {
class Child;
namespace loopback {
class Notify;
class OneShotReceiver;
}  // namespace loopback
}  // namespace nk::rt

namespace app_lib {

// Waits for a child's exit without blocking a thread (a pidfd watched by the
// runtime). Does not own the child; can be waited on again after a cancelled wait.
class ChildExit {
public:
  explicit ChildExit(nk::rt::Child& child);
  ~ChildExit();
  ChildExit(const ChildExit&) = delete;
  ChildExit& operator=(const ChildExit&) = delete;

  struct Result {
    std::optional<int> status;  // the exit status once seen
    std::string error;          // why waiting failed, when status is none
  };
  // Cancellable through the awaiting coroutine's cancellation slot.
  boost::asio::awaitable<Result> wait();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends SIGKILL to one child from any thread, while another task owns the
// Child and may reap it at any moment: the handle names that one process (a
// pidfd), so a pid the system has handed out again is never hit.
class ChildKiller {
public:
  ChildKiller() = default;
  explicit ChildKiller(const nk::rt::Child& child);
  ChildKiller(ChildKiller&& o) noexcept;
  ChildKiller& operator=(ChildKiller&& o) noexcept;
  ~ChildKiller();

  // True when the signal was sent (the process had not been reaped yet);
  // false for an empty handle or a child that is gone.
  bool kill() const;

private:
  int fd_ = -1;
};

struct WatchOutcome {
  enum class Kind { exited, exit_wait_failed, first_output, stopped, deadline_passed, stalled };
  Kind kind;
  int status = 0;     // exited
  std::string error;  // exit_wait_failed
};

// The outcome of a finished ChildExit::wait: exited with its status, or the
// wait failed with its error.
WatchOutcome exit_outcome(const ChildExit::Result& result);

// Whichever comes first of the child's exit, its first output (fired, or its
// sender dropped unfired), `stop`, and the deadline on `clock`. No input has
// priority over another.
boost::asio::awaitable<WatchOutcome> wait_first_output(ChildExit& exit, nk::rt::loopback::OneShotReceiver& first_output,
                                                       nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                       nk::rt::Clock::duration deadline);

}  // namespace app_lib
