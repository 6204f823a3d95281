// The two tasks that drain ffmpeg: the output pump, which hands each chunk to
// the attached player with back-pressure, and the stderr collector.
#include "vod_audio_proxy/internal.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
namespace lb = nk::rt::loopback;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr auto kClientLimit = std::chrono::seconds(kClientSeconds);

// Gives one chunk to the player: into its queue (waiting while it is full),
// to a newer player should one attach meanwhile, or, without a player, to the
// next one that attaches. Each attempt has 600 s; after that the player is
// given up and the session stopped.
asio::awaitable<void> hand_over_attempts(RemuxSession& s, const lb::Chunk& chunk, nk::rt::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    if (s.closed.load()) co_return;
    lb::ChunkSender tx;
    {
      std::lock_guard lock(s.client_mu);
      tx = s.client_sender;
    }
    if (!tx) {
      // A wake-up given since the slot was read is kept, so an attach in
      // between is not missed.
      auto r = co_await (s.pump_wake.wait() || clock.sleep_for(kClientLimit));
      if (r.index() == 0) continue;
      stop_remux(s);
      co_return;
    }
    auto r = co_await (tx.send(chunk) || s.pump_wake.wait() || clock.sleep_for(kClientLimit));
    if (r.index() == 1) continue;  // replaced, cleared or closed: look again
    if (r.index() == 2) {
      stop_remux(s);
      co_return;
    }
    if (std::get<0>(r)) {
      std::lock_guard lock(s.client_mu);
      if (s.client_sender.same_queue(tx)) {
        s.fed_seq = s.client_seq;
        co_return;
      }
      continue;  // a newer player attached meanwhile: it gets this chunk too
    }
    // The player's answer has ended: forget it, unless a newer one is there.
    std::lock_guard lock(s.client_mu);
    if (s.client_sender.same_queue(tx)) s.client_sender = {};
  }
}

// `waiting` stays set while the pump is busy with one chunk, so the stall
// check never sees a slow player as ffmpeg's silence.
struct Waiting {
  RemuxSession& s;
  explicit Waiting(RemuxSession& session) : s(session) { s.waiting.store(true); }
  ~Waiting() { s.waiting.store(false); }
};

asio::awaitable<void> hand_over_chunk(RemuxSession& s, const lb::Chunk& chunk, nk::rt::Clock& clock) {
  if (s.closed.load()) co_return;
  Waiting waiting(s);
  co_await hand_over_attempts(s, chunk, clock);
  // ffmpeg's silence counts from here, not from the read before: after a
  // long wait for the player, the stall check must not see an old instant.
  touch_remux_activity(s, clock);
}

}  // namespace

asio::awaitable<void> pump_remux_output(StatePtr st, SessionPtr s, int stdout_fd, lb::OneShotSender first_output) {
  struct Done {
    RemuxSession& s;
    ~Done() {
      s.stdout_finished.store(true);
      s.stdout_done.notify();
    }
  } done{*s};
  nk::rt::Clock& clock = st->rt.clock();
  asio::posix::stream_descriptor out(co_await asio::this_coro::executor, stdout_fd);
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await out.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    if (first_output) first_output.fire();
    touch_remux_activity(*s, clock);
    auto chunk = std::make_shared<const std::string>(buf.data(), n);
    co_await hand_over_chunk(*s, chunk, clock);
  }
  // Unfired, the signal closes: the supervisor counts that as output too.
  first_output.reset();
}

asio::awaitable<void> collect_remux_stderr(SessionPtr s, int stderr_fd) {
  struct Done {
    RemuxSession& s;
    ~Done() {
      s.stderr_finished.store(true);
      s.stderr_done.notify();
    }
  } done{*s};
  co_await collect_stderr_lines(stderr_fd, s->stderr_tail);
}

}  // namespace app_lib::vod_audio_proxy
