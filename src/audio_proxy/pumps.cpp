// The ffmpeg command line and the three tasks that feed and drain ffmpeg.
#include "audio_proxy/internal.hpp"

#include "shared/upstream.hpp"

#include "runtime/http.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
namespace http = nk::rt::http;
using boost::system::error_code;

namespace {

constexpr int kMaxRedirects = 5;
// The client's texts never carry the address; this keeps it so should one
// ever slip through (the address may hold credentials).
std::string without(std::string text, const std::vector<std::string_view>& secrets) {
  for (auto secret : secrets) {
    if (secret.empty()) continue;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos))
      text.replace(pos, secret.size(), "<url>");
  }
  return text;
}

}  // namespace

std::vector<std::string> ffmpeg_transcode_args() {
  // The video map is optional ("0:v:0?"): a radio stream carries audio only,
  // and must transcode too.
  return {"-hide_banner", "-loglevel", "warning", "-fflags",  "nobuffer", "-probesize", "1000000",
          "-analyzeduration", "1000000", "-i", "pipe:0", "-map", "0:v:0?", "-map", "0:a:0?", "-c:v", "copy",
          "-c:a", "aac", "-af", "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0",
          "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
}

void push_stderr_line(TranscodeSession& s, std::string line) { s.stderr_tail.push(std::move(line)); }

std::string stderr_tail_suffix(TranscodeSession& s) { return s.stderr_tail.suffix(); }

asio::awaitable<void> pump_upstream_to_ffmpeg(StatePtr st, SessionPtr s, std::string url,
                                              std::optional<std::string> user_agent,
                                              std::optional<std::string> authorization, int stdin_fd) {
  // Closing our end of ffmpeg's input, on every way out, is what tells ffmpeg
  // that the stream has ended.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, stdin_fd);
  auto report = [&](const std::string& detail) { emit_audioproxy_error(*st, *s, detail); };

  UpstreamTarget target;
  target.url = url;
  target.user_agent = std::move(user_agent);
  target.authorization = std::move(authorization);
  target.max_redirects = kMaxRedirects;
  std::string current;
  std::unique_ptr<http::Stream> stream;
  try {
    stream = co_await open_upstream(target, current);
  } catch (const http::Error& e) {
    if (e.kind() == http::Error::Kind::Aborted) co_return;
    report(errors::upstream_fetch_failed(without(e.what(), {url, current})));
    co_return;
  }

  const int status = stream->head().status;
  if (status < 200 || status > 299) {
    report(errors::upstream_status(status));
    co_return;
  }

  bool received_data = false;
  for (;;) {
    std::optional<std::string> piece;
    try {
      piece = co_await stream->read();
    } catch (const http::Error& e) {
      if (e.kind() == http::Error::Kind::Aborted) co_return;
      report(errors::upstream_stream_error(without(e.what(), {url, current})));
      co_return;
    }
    if (!piece) break;
    if (piece->empty()) continue;
    received_data = true;
    error_code ec;
    const std::size_t n = co_await asio::async_write(in, asio::buffer(*piece), asio::redirect_error(asio::use_awaitable, ec));
    // ffmpeg is gone or going; the watchdog reports that.
    if (ec || n == 0) co_return;
  }
  if (!received_data) report(std::string(errors::kUpstreamNoData));
}

namespace {

// Gives one chunk to the attached player, if there is one.
asio::awaitable<void> hand_over(TranscodeSession& s, const nk::rt::loopback::Chunk& chunk) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    nk::rt::loopback::ChunkSender tx;
    {
      std::lock_guard lock(s.client_mu);
      tx = s.client;
    }
    if (!tx) co_return;  // nobody listens: ffmpeg must not block on a missing player
    bool delivered = tx.try_send(chunk);
    if (!delivered && !tx.receiver_gone()) {
      // The queue is full: wait for room, but let a newer player take over
      // from one that stopped reading.
      s.awaiting_client.store(true);
      std::variant<std::monostate, std::monostate> r;
      try {
        r = co_await (send_noting(tx, chunk, delivered) || s.client_changed.wait());
      } catch (...) {
        s.awaiting_client.store(false);
        throw;
      }
      s.awaiting_client.store(false);
      // Placed even though the wake-up won: sent again, it would reach the
      // player twice.
      if (!delivered && r.index() == 1) continue;  // try again with whoever is attached now
    }
    if (delivered) co_return;
    // The player went away: forget it, unless a newer one has attached meanwhile.
    std::lock_guard lock(s.client_mu);
    if (s.client.same_queue(tx)) s.client = {};
    co_return;
  }
}

}  // namespace

asio::awaitable<void> pump_ffmpeg_stdout(StatePtr st, SessionPtr s, int stdout_fd,
                                         nk::rt::loopback::OneShotSender first_output) {
  struct Done {
    TranscodeSession& s;
    ~Done() {
      // The output has ended (or the pump was aborted): let the player's
      // answer end once it has drained what is queued, instead of leaving it
      // open with nothing to come.
      nk::rt::loopback::ChunkSender last;
      {
        std::lock_guard lock(s.client_mu);
        last = std::move(s.client);
        s.client = {};
      }
    }
  } done{*s};
  HandOver give = [s](const nk::rt::loopback::Chunk& chunk) { return hand_over(*s, chunk); };
  co_await read_ffmpeg_output(s, stdout_fd, std::move(first_output), st->rt.clock(), std::move(give));
}

}  // namespace app_lib::audio_proxy
