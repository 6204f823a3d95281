/*
 * Lets a coroutine await a child's end through a pidfd, a descriptor that the kernel makes
 * readable when the process ends. ChildExit asks the child with try_wait, sleeps on the
 * descriptor, then asks again, so the status itself comes from the Child. ChildKiller opens a
 * descriptor of its own and shares no state with the waiter. wait_first_output races the exit
 * against output, stop and the clock, and turns the winner into a WatchOutcome.
 */
#include "shared/child_exit.hpp"

#include "runtime/loopback.hpp"
#include "runtime/process.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace app_lib {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

int open_pidfd(pid_t pid) {
  // On failure errno is left set for the caller, which reads it straight away for its error text.
  // The caller owns the descriptor returned.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

}  // namespace

// ---- ChildExit ------------------------------------------------------------------

struct ChildExit::Impl {
  // Held by reference, so the Child must outlive every wait on it.
  nk::rt::Child& child;
  int pidfd = -1;
  std::string open_error;
  std::optional<asio::posix::stream_descriptor> watch;
};

ChildExit::ChildExit(nk::rt::Child& child) : impl_(std::make_unique<Impl>(Impl{child})) {
  if (!child.valid()) {
    impl_->open_error = "no child process";
    return;
  }
  // The pid stays ours until we reap it, so the descriptor names this child.
  impl_->pidfd = open_pidfd(child.pid());
  if (impl_->pidfd < 0) impl_->open_error = std::strerror(errno);
}

ChildExit::~ChildExit() {
  // Once watch exists it owns the pidfd, so only one of the two branches may close it. Closing
  // both could hit a descriptor number that has since been reused.
  if (impl_->watch) {
    error_code ec;
    impl_->watch->close(ec);
  } else if (impl_->pidfd >= 0) {
    ::close(impl_->pidfd);
  }
}

asio::awaitable<ChildExit::Result> ChildExit::wait() {
  auto& d = *impl_;
  for (;;) {
    // Asked before open_error is looked at, so a child that has already ended gives its status
    // even when no pidfd could be opened.
    if (auto st = d.child.try_wait()) co_return Result{*st, {}};
    if (!d.open_error.empty()) co_return Result{std::nullopt, d.open_error};
    // Made on the first wait, on that coroutine's executor, and kept for later waits. From here on
    // watch owns the pidfd.
    if (!d.watch) d.watch.emplace(co_await asio::this_coro::executor, d.pidfd);
    // Readable once the process has ended; a cancellation ends only this wait.
    co_await d.watch->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    if (auto st = d.child.try_wait()) co_return Result{*st, {}};
    // Woken with the child still there (someone else reaped it?): ask once more.
    if (!d.child.valid()) co_return Result{std::nullopt, "no child process"};
  }
}

// ---- ChildKiller ------------------------------------------------------------------

ChildKiller::ChildKiller(const nk::rt::Child& child) {
  // Opened while the child is certainly not reaped yet: the caller holds it.
  if (child.valid() && !child.exited()) fd_ = open_pidfd(child.pid());
}

ChildKiller::ChildKiller(ChildKiller&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

ChildKiller& ChildKiller::operator=(ChildKiller&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ChildKiller::~ChildKiller() {
  if (fd_ >= 0) ::close(fd_);
}

bool ChildKiller::kill() const {
  if (fd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0;
}

// ---- the first phase of a watch -------------------------------------------------------

WatchOutcome exit_outcome(const ChildExit::Result& result) {
  // The test is for presence, not value: a status of 0 is an exit like any other.
  if (result.status) return WatchOutcome{WatchOutcome::Kind::exited, *result.status, {}};
  return WatchOutcome{WatchOutcome::Kind::exit_wait_failed, 0, result.error};
}

asio::awaitable<WatchOutcome> wait_first_output(ChildExit& exit, nk::rt::loopback::OneShotReceiver& first_output,
                                                nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                nk::rt::Clock::duration deadline) {
  using namespace asio::experimental::awaitable_operators;
  using Kind = WatchOutcome::Kind;
  // The operand order fixes the indexes used below: 0 exit, 1 output, 2 stop, 3 deadline. The last
  // three carry no value, so the index alone tells them apart.
  auto r = co_await (exit.wait() || first_output.wait() || stop.wait() || clock.sleep_for(deadline));
  switch (r.index()) {
    case 0:
      co_return exit_outcome(std::get<0>(r));
    case 1:
      co_return WatchOutcome{Kind::first_output, 0, {}};
    case 2:
      co_return WatchOutcome{Kind::stopped, 0, {}};
    default:
      co_return WatchOutcome{Kind::deadline_passed, 0, {}};
  }
}

}  // namespace app_lib
