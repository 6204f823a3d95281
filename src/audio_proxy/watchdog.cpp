// The watchdog: owns the ffmpeg child once it runs, demands a first output
// within 10 seconds and then output at least every 20 seconds, and turns the
// child's end into a quiet stop (status 0) or one error report.
#include "audio_proxy/internal.hpp"

#include "runtime/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using nk::rt::loopback::OneShotReceiver;

namespace {

constexpr auto kFirstOutputDeadline = 10s;
constexpr auto kStallTick = 1s;
constexpr int kStallSeconds = 20;
// After the exit, how long the watchdog waits for the last output and
// diagnostics to be read (only a helper still holding a pipe, or a player that
// does not read, makes it wait that long).
constexpr auto kTailGrace = 1s;

}  // namespace

// ---- ChildExit -------------------------------------------------------------------

struct ChildExit::Impl {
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
  const long fd = ::syscall(SYS_pidfd_open, child.pid(), 0);
  if (fd < 0) impl_->open_error = std::strerror(errno);
  else impl_->pidfd = static_cast<int>(fd);
}

ChildExit::~ChildExit() {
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
    if (auto st = d.child.try_wait()) co_return Result{*st, {}};
    if (!d.open_error.empty()) co_return Result{std::nullopt, d.open_error};
    if (!d.watch) d.watch.emplace(co_await asio::this_coro::executor, d.pidfd);
    // Readable once the process has ended; a cancellation ends only this wait.
    co_await d.watch->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    if (auto st = d.child.try_wait()) co_return Result{*st, {}};
    // Woken with the child still there (someone else reaped it?): ask once more.
    if (!d.child.valid()) co_return Result{std::nullopt, "no child process"};
  }
}

// ---- the races ---------------------------------------------------------------------

asio::awaitable<WatchOutcome> wait_first_output(ChildExit& exit, OneShotReceiver& first_output,
                                                nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                nk::rt::Clock::duration deadline) {
  using namespace asio::experimental::awaitable_operators;
  using Kind = WatchOutcome::Kind;
  auto r = co_await (exit.wait() || first_output.wait() || stop.wait() || clock.sleep_for(deadline));
  switch (r.index()) {
    case 0: {
      auto& res = std::get<0>(r);
      if (res.status) co_return WatchOutcome{Kind::exited, *res.status, {}};
      co_return WatchOutcome{Kind::exit_wait_failed, 0, res.error};
    }
    case 1:
      co_return WatchOutcome{Kind::first_output, 0, {}};
    case 2:
      co_return WatchOutcome{Kind::stopped, 0, {}};
    default:
      co_return WatchOutcome{Kind::deadline_passed, 0, {}};
  }
}

namespace {

asio::awaitable<void> stall_check(TranscodeSession& s, nk::rt::Clock& clock) {
  for (;;) {
    // Each wait starts after the previous check, so the checks drift by their
    // own duration; a second of slack is what the limit allows for.
    co_await clock.sleep_for(kStallTick);
    // Time spent waiting for a slow player is not ffmpeg's silence.
    if (s.awaiting_client.load()) continue;
    nk::rt::Clock::duration age;
    {
      std::lock_guard lock(s.output_mu);
      age = clock.now() - s.last_output;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > kStallSeconds - 1) co_return;
  }
}

asio::awaitable<WatchOutcome> watch_output_stall(ChildExit& exit, TranscodeSession& s, nk::rt::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  using Kind = WatchOutcome::Kind;
  auto r = co_await (exit.wait() || stall_check(s, clock) || s.stop.wait());
  switch (r.index()) {
    case 0: {
      auto& res = std::get<0>(r);
      if (res.status) co_return WatchOutcome{Kind::exited, *res.status, {}};
      co_return WatchOutcome{Kind::exit_wait_failed, 0, res.error};
    }
    case 1:
      co_return WatchOutcome{Kind::stalled, 0, {}};
    default:
      co_return WatchOutcome{Kind::stopped, 0, {}};
  }
}

asio::awaitable<void> kill_and_wait(nk::rt::Child& child, ChildExit& exit) {
  child.kill();  // a child that is already gone is no error
  co_await exit.wait();
}

// The child has ended; what it wrote last may still be in its pipes.
asio::awaitable<void> wait_for_pipe(std::atomic<bool>& finished, nk::rt::loopback::Notify& done,
                                    nk::rt::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  if (finished.load()) co_return;
  co_await (done.wait() || clock.sleep_for(kTailGrace));
}

}  // namespace

asio::awaitable<void> watch_ffmpeg_output(StatePtr st, SessionPtr s, OneShotReceiver first_output) {
  using Kind = WatchOutcome::Kind;
  struct PhaseEnd {
    TranscodeSession& s;
    ~PhaseEnd() { s.watch_phase.store(3); }
  } phase_end{*s};
  std::optional<nk::rt::Child> child;
  {
    std::lock_guard lock(s->child_mu);
    child = std::move(s->child);
    s->child.reset();
  }
  // Torn down before we ran: the teardown has dealt with the child.
  if (!child) co_return;
  // From here the child is ours; if this task is aborted, unwinding drops the
  // handle, which kills and reaps the process.
  ChildExit exit(*child);
  nk::rt::Clock& clock = st->rt.clock();
  s->watch_phase.store(1);
  WatchOutcome outcome = co_await wait_first_output(exit, first_output, s->stop, clock, kFirstOutputDeadline);
  switch (outcome.kind) {
    case Kind::stopped:
      co_await kill_and_wait(*child, exit);
      co_return;
    case Kind::deadline_passed:
      co_await kill_and_wait(*child, exit);
      emit_audioproxy_error(*st, *s, std::string(errors::kNoFirstOutput));
      co_return;
    case Kind::first_output:
      s->watch_phase.store(2);
      outcome = co_await watch_output_stall(exit, *s, clock);
      if (outcome.kind == Kind::stopped) {
        co_await kill_and_wait(*child, exit);
        co_return;
      }
      if (outcome.kind == Kind::stalled) {
        co_await kill_and_wait(*child, exit);
        emit_audioproxy_error(*st, *s, errors::output_stalled(kStallSeconds, stderr_tail_suffix(*s)));
        co_return;
      }
      break;
    default:
      break;
  }

  // The child has ended by itself.
  if (outcome.kind == Kind::exited && outcome.status == 0) {
    // The stream ended and ffmpeg flushed its last packets: let the player
    // have them before the pumps are stopped.
    co_await wait_for_pipe(s->stdout_finished, s->stdout_done, clock);
    shutdown_transcode_session(*s);
    co_return;
  }
  co_await wait_for_pipe(s->stderr_finished, s->stderr_done, clock);
  if (outcome.kind == Kind::exit_wait_failed)
    emit_audioproxy_error(*st, *s, errors::ffmpeg_wait_failed(outcome.error, stderr_tail_suffix(*s)));
  else
    emit_audioproxy_error(*st, *s, errors::ffmpeg_exited(outcome.status, stderr_tail_suffix(*s)));
}

}  // namespace app_lib::audio_proxy
