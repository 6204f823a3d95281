// The ffmpeg command line and the three tasks that feed and drain ffmpeg.
#include "audio_proxy/internal.hpp"

#include "runtime/http.hpp"
#include "runtime/log.hpp"
#include "runtime/url.hpp"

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

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kStderrBuffer = 8192;
constexpr std::size_t kTailLines = 10;
constexpr int kMaxRedirects = 5;
// A diagnostic line longer than this is cut: the tail is for people to read.
constexpr std::size_t kMaxLine = 4096;

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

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

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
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

bool is_same_origin(std::string_view a, std::string_view b) {
  auto ua = nk::rt::Url::parse(a);
  auto ub = nk::rt::Url::parse(b);
  if (!ua || !ub) return false;
  if (ua->scheme() != ub->scheme()) return false;
  if (ua->has_host() != ub->has_host()) return false;
  if (ua->has_host() && ua->hostname() != ub->hostname()) return false;
  return ua->port_or_default() == ub->port_or_default();
}

void touch_last_output(TranscodeSession& s, nk::rt::Clock& clock) {
  const auto now = clock.now();
  std::lock_guard lock(s.output_mu);
  s.last_output = now;
}

void push_stderr_line(TranscodeSession& s, std::string line) {
  std::lock_guard lock(s.tail_mu);
  if (s.stderr_tail.size() >= kTailLines) s.stderr_tail.pop_front();
  s.stderr_tail.push_back(std::move(line));
}

std::string stderr_tail_suffix(TranscodeSession& s) {
  std::lock_guard lock(s.tail_mu);
  if (s.stderr_tail.empty()) return {};
  std::string out = " (";
  bool first = true;
  for (const auto& l : s.stderr_tail) {
    if (!first) out += " | ";
    out += l;
    first = false;
  }
  out += ")";
  return out;
}

http::Request upstream_request(std::string_view url, const std::string& current,
                               const std::optional<std::string>& user_agent,
                               const std::optional<std::string>& authorization) {
  http::Request req;
  req.url = current;
  // No time limit of the request's own: an upstream that connects slowly or
  // stalls shows up as ffmpeg's silence, and the watchdog's texts are what the
  // page must see, not a client time-out racing them.
  req.connect_timeout = std::chrono::milliseconds(0);
  req.timeout.reset();
  req.head_timeout.reset();
  if (user_agent) req.headers.emplace_back("User-Agent", *user_agent);
  // Credentials go only where the user sent them: not to whatever host a
  // redirect names.
  if (authorization && is_same_origin(url, current)) req.headers.emplace_back("Authorization", *authorization);
  return req;
}

asio::awaitable<void> pump_upstream_to_ffmpeg(StatePtr st, SessionPtr s, std::string url,
                                              std::optional<std::string> user_agent,
                                              std::optional<std::string> authorization, int stdin_fd) {
  // Closing our end of ffmpeg's input, on every way out, is what tells ffmpeg
  // that the stream has ended.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, stdin_fd);
  auto report = [&](const std::string& detail) { emit_audioproxy_error(*st, *s, detail); };

  std::string current = url;
  int redirects_followed = 0;
  std::unique_ptr<http::Stream> stream;
  for (;;) {
    http::Request req = upstream_request(url, current, user_agent, authorization);
    try {
      stream = co_await http::open(std::move(req));
    } catch (const http::Error& e) {
      if (e.kind() == http::Error::Kind::Aborted) co_return;
      report(errors::upstream_fetch_failed(without(e.what(), {url, current})));
      co_return;
    }
    const int status = stream->head().status;
    if (status >= 300 && status <= 399 && redirects_followed < kMaxRedirects) {
      auto location = stream->head().header("Location");
      if (location && visible_ascii(*location)) {
        if (auto next = nk::rt::Url::parse(*location, current)) {
          current = next->href();
          ++redirects_followed;
          stream.reset();
          continue;
        }
      }
    }
    break;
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
      std::variant<bool, std::monostate> r;
      try {
        r = co_await (tx.send(chunk) || s.client_changed.wait());
      } catch (...) {
        s.awaiting_client.store(false);
        throw;
      }
      s.awaiting_client.store(false);
      if (r.index() == 1) continue;  // try again with whoever is attached now
      delivered = std::get<0>(r);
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
      s.stdout_finished.store(true);
      s.stdout_done.notify();
    }
  } done{*s};
  asio::posix::stream_descriptor out(co_await asio::this_coro::executor, stdout_fd);
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await out.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    if (first_output) first_output.fire();
    touch_last_output(*s, st->rt.clock());
    auto chunk = std::make_shared<const std::string>(buf.data(), n);
    co_await hand_over(*s, chunk);
  }
  // Unfired, the signal closes: the watchdog sees that as "output has ended".
  first_output.reset();
}

asio::awaitable<void> collect_ffmpeg_stderr(SessionPtr s, int stderr_fd) {
  struct Done {
    TranscodeSession& s;
    ~Done() {
      s.stderr_finished.store(true);
      s.stderr_done.notify();
    }
  } done{*s};
  asio::posix::stream_descriptor err(co_await asio::this_coro::executor, stderr_fd);
  std::vector<char> buf(kStderrBuffer);
  std::string line;
  bool overlong = false;
  auto take_line = [&]() -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    push_stderr_line(*s, std::move(line));
    line.clear();
    overlong = false;
    return true;
  };
  for (;;) {
    error_code ec;
    const std::size_t n = co_await err.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    std::string_view data(buf.data(), n);
    while (!data.empty()) {
      const auto nl = data.find('\n');
      const std::string_view part = data.substr(0, nl);
      if (!overlong) {
        line.append(part.substr(0, kMaxLine > line.size() ? kMaxLine - line.size() : 0));
        if (line.size() >= kMaxLine) {
          overlong = true;
          // Cut at a character boundary, so the kept part is still text.
          while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) line.pop_back();
          if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xc0) line.pop_back();
        }
      }
      if (nl == std::string_view::npos) break;
      // A line that is not text ends the collection; what was kept stays.
      if (!take_line()) co_return;
      data.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) take_line();
}

}  // namespace app_lib::audio_proxy
