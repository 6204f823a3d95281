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

// After a failing exit, how long the supervisor waits for the last lines of
// stderr to be read (only a helper still holding the pipe makes it wait that
// long).
constexpr auto kTailGrace = 1s;

// Closed elsewhere: by a stop (no event) or by the pump giving up on the
// player (its one event).
asio::awaitable<void> end_woken(VodAudioProxyState::Impl& st, RemuxSession& s, nk::rt::Child& child, ChildExit& exit) {
  co_await kill_and_wait(child, exit);
  close_remux_session(s);
  report_remux_client_gone(st, s);
}

}  // namespace

asio::awaitable<void> supervise_remux(StatePtr st, SessionPtr s, nk::rt::loopback::OneShotReceiver first_output) {
  using namespace asio::experimental::awaitable_operators;
  nk::rt::Clock& clock = st->rt.clock();
  // Once taken, the child is ours: should this task be aborted, unwinding
  // drops the handle, which kills and reaps the process. None: the session
  // was closed before we ran, and the close has dealt with it.
  std::optional<nk::rt::Child> child = s->take_child();
  if (!child) co_return;
  ChildExit exit(*child);
  s->watch_phase.store(1);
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
    s->watch_phase.store(2);
    outcome = co_await watch_output_stall(exit, *s, s->waiting, s->supervisor_wake, clock, kStallSeconds);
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
  s->watch_phase.store(3);
  if (outcome.kind == Kind::exited && outcome.status == 0) {
    // The end of the title is in the pipe and the pump: the player gets all of
    // it before the session closes, at the pace it reads. A stop meanwhile,
    // or the pump giving up on the player, ends the wait.
    auto r = co_await (s->stdout_end.wait() || s->supervisor_wake.wait());
    close_remux_session(*s);
    if (r.index() == 1) report_remux_client_gone(*st, *s);
    co_return;
  }
  // What it wrote last explains the failure: let the collector read it.
  co_await (s->stderr_end.wait() || clock.sleep_for(kTailGrace));
  if (outcome.kind == Kind::exit_wait_failed)
    emit_vodaudio_error(*st, *s, errors::ffmpeg_wait_failed(outcome.error, s->stderr_tail.suffix()));
  else
    emit_vodaudio_error(*st, *s, errors::ffmpeg_exited(outcome.status, s->stderr_tail.suffix()));
}

}  // namespace app_lib::vod_audio_proxy
