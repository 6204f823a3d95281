// The output pump: hands each chunk of ffmpeg's output to the attached player
// with back-pressure.
#include "vod_audio_proxy/internal.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
namespace lb = nk::rt::loopback;

namespace {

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
    bool placed = false;
    auto r = co_await (send_noting(tx, chunk, placed) || s.pump_wake.wait() || clock.sleep_for(kClientLimit));
    if (placed) {
      std::lock_guard lock(s.client_mu);
      if (s.client_sender.same_queue(tx)) {
        s.fed_seq = s.client_seq;
        co_return;
      }
      continue;  // a newer player attached meanwhile: it gets this chunk too
    }
    if (r.index() == 1) continue;  // replaced, cleared or closed: look again
    if (r.index() == 2) {
      stop_remux(s);
      co_return;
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
  s.touch_output(clock);
}

}  // namespace

asio::awaitable<void> pump_remux_output(StatePtr st, SessionPtr s, int stdout_fd, lb::OneShotSender first_output) {
  nk::rt::Clock& clock = st->rt.clock();
  HandOver give = [s, &clock](const lb::Chunk& chunk) { return hand_over_chunk(*s, chunk, clock); };
  co_await read_ffmpeg_output(s, stdout_fd, std::move(first_output), clock, std::move(give));
}

}  // namespace app_lib::vod_audio_proxy
