// The watchdog: owns the ffmpeg child once it runs, demands a first output
// within 10 seconds and then output at least every 20 seconds, and turns the
// child's end into a quiet stop (status 0) or one error report.
#include "audio_proxy/internal.hpp"


#include <boost/asio/experimental/awaitable_operators.hpp>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nk::rt::loopback::OneShotReceiver;

namespace {

constexpr auto kFirstOutputDeadline = 10s;
constexpr int kStallSeconds = 20;
// After the exit, how long the watchdog waits for the last output and
// diagnostics to be read (only a helper still holding a pipe, or a player that
// does not read, makes it wait that long).
constexpr auto kTailGrace = 1s;

// The child has ended; what it wrote last may still be in its pipe.
asio::awaitable<void> wait_for_pipe(PipeDrained& end, nk::rt::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  co_await (end.wait() || clock.sleep_for(kTailGrace));
}

}  // namespace

asio::awaitable<void> watch_ffmpeg_output(StatePtr st, SessionPtr s, OneShotReceiver first_output) {
  using Kind = WatchOutcome::Kind;
  struct PhaseEnd {
    TranscodeSession& s;
    ~PhaseEnd() { s.watch_phase.store(3); }
  } phase_end{*s};
  std::optional<nk::rt::Child> child = s->take_child();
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
      outcome = co_await watch_output_stall(exit, *s, s->awaiting_client, s->stop, clock, kStallSeconds);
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
    co_await wait_for_pipe(s->stdout_end, clock);
    shutdown_transcode_session(*s);
    co_return;
  }
  co_await wait_for_pipe(s->stderr_end, clock);
  if (outcome.kind == Kind::exit_wait_failed)
    emit_audioproxy_error(*st, *s, errors::ffmpeg_wait_failed(outcome.error, stderr_tail_suffix(*s)));
  else
    emit_audioproxy_error(*st, *s, errors::ffmpeg_exited(outcome.status, stderr_tail_suffix(*s)));
}

}  // namespace app_lib::audio_proxy
