// The supervisor: owns the ffmpeg child once it runs, demands a first output
// within 10 seconds and then output at least every 20 seconds (a slow player
// is not ffmpeg's silence), and turns the child's end into a quiet close
// (status 0) or one error report.
#include "vod_audio_proxy/internal.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = WatchOutcome::Kind;

namespace {

constexpr auto kStallTick = 1s;
// After a failing exit, how long the supervisor waits for the last lines of
// stderr to be read (only a helper still holding the pipe makes it wait that
// long).
constexpr auto kTailGrace = 1s;

asio::awaitable<void> stall_check(RemuxSession& s, nk::rt::Clock& clock) {
  for (;;) {
    co_await clock.sleep_for(kStallTick);
    // While the pump waits for the player, ffmpeg is held back by us.
    if (s.waiting.load()) continue;
    nk::rt::Clock::duration silence;
    {
      std::lock_guard lock(s.activity_mu);
      silence = clock.now() - s.last_activity;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(silence).count() > kStallSeconds - 1) co_return;
  }
}

asio::awaitable<WatchOutcome> watch_remux_stall(ChildExit& exit, RemuxSession& s, nk::rt::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (exit.wait() || stall_check(s, clock) || s.supervisor_wake.wait());
  if (r.index() == 0) co_return exit_outcome(std::get<0>(r));
  co_return WatchOutcome{r.index() == 1 ? Kind::stalled : Kind::stopped, 0, {}};
}

asio::awaitable<void> kill_and_wait(nk::rt::Child& child, ChildExit& exit) {
  child.kill();  // a child that is already gone is no error
  co_await exit.wait();
}

// Closed elsewhere: by a stop (no event) or by the pump giving up on the
// player (its one event).
asio::awaitable<void> end_woken(VodAudioProxyState::Impl& st, RemuxSession& s, nk::rt::Child& child, ChildExit& exit) {
  co_await kill_and_wait(child, exit);
  close_remux_session(s);
  report_remux_client_gone(st, s);
}

asio::awaitable<void> wait_for(std::atomic<bool>& finished, nk::rt::loopback::Notify& done) {
  while (!finished.load()) co_await done.wait();
}

}  // namespace

asio::awaitable<void> supervise_remux(StatePtr st, SessionPtr s, nk::rt::loopback::OneShotReceiver first_output) {
  using namespace asio::experimental::awaitable_operators;
  struct PhaseEnd {
    RemuxSession& s;
    ~PhaseEnd() { s.phase.store(4); }
  } phase_end{*s};
  std::optional<nk::rt::Child> child;
  {
    std::lock_guard lock(s->child_mu);
    child = std::move(s->child);
    s->child.reset();
  }
  // Closed before we ran: the close has dealt with the child.
  if (!child) co_return;
  // From here the child is ours; if this task is aborted, unwinding drops the
  // handle, which kills and reaps the process.
  ChildExit exit(*child);
  nk::rt::Clock& clock = st->rt.clock();

  s->phase.store(1);
  WatchOutcome outcome = co_await wait_first_output(exit, first_output, s->supervisor_wake, clock, kFirstOutputLimit);
  if (outcome.kind == Kind::stopped) {
    co_await end_woken(*st, *s, *child, exit);
    co_return;
  }
  if (outcome.kind == Kind::deadline_passed) {
    co_await kill_and_wait(*child, exit);
    emit_vodaudio_error(*st, *s, std::string(errors::kNoFirstOutput));
    co_return;
  }
  if (outcome.kind == Kind::first_output) {
    s->phase.store(2);
    outcome = co_await watch_remux_stall(exit, *s, clock);
    if (outcome.kind == Kind::stopped) {
      co_await end_woken(*st, *s, *child, exit);
      co_return;
    }
    if (outcome.kind == Kind::stalled) {
      co_await kill_and_wait(*child, exit);
      emit_vodaudio_error(*st, *s, errors::output_stalled(kStallSeconds, s->stderr_tail.suffix()));
      co_return;
    }
  }

  // ffmpeg has ended by itself.
  s->phase.store(3);
  if (outcome.kind == Kind::exited && outcome.status == 0) {
    // The end of the title is in the pipe and the pump: the player gets all of
    // it before the session closes, at the pace it reads. A stop meanwhile,
    // or the pump giving up on the player, ends the wait.
    auto r = co_await (wait_for(s->stdout_finished, s->stdout_done) || s->supervisor_wake.wait());
    close_remux_session(*s);
    if (r.index() == 1) report_remux_client_gone(*st, *s);
    co_return;
  }
  // What it wrote last explains the failure: let the collector read it.
  co_await (wait_for(s->stderr_finished, s->stderr_done) || clock.sleep_for(kTailGrace));
  if (outcome.kind == Kind::exit_wait_failed)
    emit_vodaudio_error(*st, *s, errors::ffmpeg_wait_failed(outcome.error, s->stderr_tail.suffix()));
  else
    emit_vodaudio_error(*st, *s, errors::ffmpeg_exited(outcome.status, s->stderr_tail.suffix()));
}

}  // namespace app_lib::vod_audio_proxy
