/*
 * Carries one ffmpeg child from start to end: readers empty its pipes, a watcher races its exit
 * against silence and a stop, and end_child and the abort methods end it from outside.
 * read_ffmpeg_output stamps the time of each chunk, and stall_check measures the silence from that
 * stamp. The child, its killer, the tasks, the watcher and the stamp each have their own mutex,
 * and no method here holds two at once.
 */
#include "shared/ffmpeg_session.hpp"

#include "shared/shared.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kStallTick = 1s;
constexpr std::size_t kOutputReadBuffer = 64 * 1024;

asio::awaitable<void> stall_check(FfmpegSession& s, const std::atomic<bool>& held_back, nk::rt::Clock& clock,
                                  int stall_seconds) {
  for (;;) {
    // Each wait starts after the previous check, so the checks drift by their
    // own duration; a second of slack is what the limit allows for.
    co_await clock.sleep_for(kStallTick);
    // While output is held back on purpose, silence proves nothing, so this tick is skipped.
    if (held_back.load()) continue;
    const auto silence = std::chrono::duration_cast<std::chrono::seconds>(s.output_silence(clock)).count();
    // The cast drops fractions, so a limit of 30 ends the loop at 30 full seconds: 29.9 s counts
    // as 29 and goes on, 30.2 s counts as 30 and returns.
    if (silence > stall_seconds - 1) co_return;
  }
}

}  // namespace

void PipeDrained::mark() {
  // Set before the notify, so that a woken waiter finds the flag true and does not go back to
  // sleep.
  finished.store(true);
  done.notify();
}

asio::awaitable<void> PipeDrained::wait() {
  while (!finished.load()) co_await done.wait();
}

// The stamp starts at creation, so silence before the first chunk is measured from there.
FfmpegSession::FfmpegSession(asio::any_io_executor strand_, nk::rt::Clock::time_point now)
    : strand(std::move(strand_)), last_output_(now) {}

void FfmpegSession::hold_child(nk::rt::Child c) {
  // Opened while the child is certainly not reaped: nobody else has it yet.
  ChildKiller killer(c);
  {
    std::lock_guard lock(killer_mu_);
    // Stored before the child, so whoever finds a child under child_mu can count on its killer
    // being in place.
    killer_ = std::move(killer);
  }
  std::lock_guard lock(child_mu);
  child = std::move(c);
}

std::optional<nk::rt::Child> FfmpegSession::take_child() {
  std::lock_guard lock(child_mu);
  std::optional<nk::rt::Child> out = std::move(child);
  // Moving from an optional leaves it engaged; without the reset a second call would hand out an
  // empty Child.
  child.reset();
  return out;
}

// The signal goes first and needs no child_mu, so it reaches the process even while another task
// holds or has taken the child.
void FfmpegSession::end_child() {
  {
    std::lock_guard lock(killer_mu_);
    killer_.kill();
  }
  // Only tried, never waited for: when the lock is busy or the child was taken, reaping is left to
  // whoever has it.
  std::unique_lock lock(child_mu, std::try_to_lock);
  if (!lock.owns_lock() || !child) return;
  nk::rt::Child c = std::move(*child);
  child.reset();
  lock.unlock();
  // Covers a killer whose pidfd could not be opened.
  c.kill();
  reap_child_thread(std::move(c));
}

void FfmpegSession::set_tasks(std::vector<std::shared_ptr<Task>> tasks) {
  std::lock_guard lock(tasks_mu_);
  tasks_ = std::move(tasks);
}

void FfmpegSession::set_watcher(std::shared_ptr<Task> watcher) {
  std::lock_guard lock(watcher_mu_);
  watcher_ = std::move(watcher);
}

void FfmpegSession::abort_tasks() {
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    // Emptied under the lock and aborted outside it, so a second call finds nothing to abort.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->abort();
}

void FfmpegSession::abort_watcher() {
  std::shared_ptr<Task> watcher;
  {
    std::lock_guard lock(watcher_mu_);
    watcher = std::move(watcher_);
  }
  // A watcher that still holds the child drops it as it unwinds, which kills
  // and reaps the process.
  if (watcher) watcher->abort();
}

void FfmpegSession::touch_output(nk::rt::Clock& clock) {
  const auto now = clock.now();
  std::lock_guard lock(output_mu_);
  last_output_ = now;
}

nk::rt::Clock::duration FfmpegSession::output_silence(nk::rt::Clock& clock) {
  // A touch between this reading and the lock can make the result slightly negative, which a
  // positive stall limit takes as no stall.
  const auto now = clock.now();
  std::lock_guard lock(output_mu_);
  return now - last_output_;
}

FfmpegModuleCore::FfmpegModuleCore(nk::rt::Runtime& r, LogSite log_) : rt(r), log(std::move(log_)), locator(r) {}

std::variant<std::uint16_t, std::string> FfmpegModuleCore::ensure_server(
    nk::rt::loopback::Options options, nk::rt::loopback::Handler handler,
    std::string (*start_failed)(std::string_view)) {
  return ensure_loopback_server(rt, server_mu, server, log, std::move(options), std::move(handler), start_failed);
}

asio::awaitable<void> read_ffmpeg_output(std::shared_ptr<FfmpegSession> s, int stdout_fd,
                                         nk::rt::loopback::OneShotSender first_output, nk::rt::Clock& clock,
                                         HandOver hand_over) {
  // Marks the end on every way out, a cancellation included. Declared before the descriptor, it is
  // destroyed after it, so the pipe is already closed when waiters wake.
  struct Done {
    FfmpegSession& s;
    ~Done() { s.stdout_end.mark(); }
  } done{*s};
  asio::posix::stream_descriptor out(co_await asio::this_coro::executor, stdout_fd);
  std::vector<char> buf(kOutputReadBuffer);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await out.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the pipe and a failed read are treated alike; the exit is judged by the watcher.
    if (ec || n == 0) break;
    if (first_output) first_output.fire();
    s->touch_output(clock);
    // A copy, because the next read overwrites buf.
    auto chunk = std::make_shared<const std::string>(buf.data(), n);
    // Nothing more is read until this returns, so a slow receiver lets the pipe fill and ffmpeg
    // block on its writes.
    co_await hand_over(chunk);
  }
  // Unfired, the signal closes: the watcher counts that as output too.
  first_output.reset();
}

// placed must outlive this coroutine. It is written only when the send completes, so after a
// cancelled send it keeps the value the caller gave it.
asio::awaitable<void> send_noting(nk::rt::loopback::ChunkSender tx, nk::rt::loopback::Chunk chunk, bool& placed) {
  placed = co_await tx.send(std::move(chunk));
}

asio::awaitable<void> collect_ffmpeg_stderr(std::shared_ptr<FfmpegSession> s, int stderr_fd) {
  struct Done {
    FfmpegSession& s;
    ~Done() { s.stderr_end.mark(); }
  } done{*s};
  co_await collect_stderr_lines(stderr_fd, s->stderr_tail);
}

asio::awaitable<WatchOutcome> watch_output_stall(ChildExit& exit, FfmpegSession& s, const std::atomic<bool>& held_back,
                                                 nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                 int stall_seconds) {
  using namespace asio::experimental::awaitable_operators;
  using Kind = WatchOutcome::Kind;
  // Index 0 is the exit, 1 the stall and 2 the stop. A stall is only reported here; the child
  // keeps running until the caller ends it.
  auto r = co_await (exit.wait() || stall_check(s, held_back, clock, stall_seconds) || stop.wait());
  switch (r.index()) {
    case 0:
      co_return exit_outcome(std::get<0>(r));
    case 1:
      co_return WatchOutcome{Kind::stalled, 0, {}};
    default:
      co_return WatchOutcome{Kind::stopped, 0, {}};
  }
}

// Both arguments must refer to the same child. The wait reaps it, and its result, even a failure,
// is dropped.
asio::awaitable<void> kill_and_wait(nk::rt::Child& child, ChildExit& exit) {
  child.kill();
  co_await exit.wait();
}

}  // namespace app_lib
