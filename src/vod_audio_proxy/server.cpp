// The remux's loopback server: "/live/{session_id}" hands the current
// session's MPEG-TS to the newest player that asks; "/forward/{token}/stream"
// is ffmpeg's input for a remote title, fetched with the user's headers and
// ffmpeg's own ranges. The server checks Host before a handler runs.
#include "vod_audio_proxy/internal.hpp"

#include "shared/upstream.hpp"

#include "runtime/http.hpp"
#include "runtime/log.hpp"

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
namespace lb = nk::rt::loopback;
namespace http = nk::rt::http;

namespace {

constexpr std::string_view kLivePrefix = "/live/";
constexpr std::string_view kForwardPrefix = "/forward/";
constexpr std::string_view kForwardSuffix = "/stream";
constexpr int kMaxRedirects = 10;
constexpr std::string_view kText = "text/plain; charset=utf-8";
// What of the title's answer ffmpeg sees; nothing else is passed on.
constexpr std::string_view kForwardedHeaders[] = {"content-type", "content-length", "content-range", "accept-ranges"};

struct RouterState {
  std::shared_ptr<CurrentSession> current_session;
  std::shared_ptr<ForwardTargets> forward_targets;
};

// The session id of "/live/{id}", or none for any other path.
std::optional<std::string_view> live_session_id(std::string_view path) {
  if (path.substr(0, kLivePrefix.size()) != kLivePrefix) return std::nullopt;
  std::string_view id = path.substr(kLivePrefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return id;
}

// The token of "/forward/{token}/stream", or none for any other path.
std::optional<std::string_view> forward_token(std::string_view path) {
  if (path.substr(0, kForwardPrefix.size()) != kForwardPrefix) return std::nullopt;
  std::string_view rest = path.substr(kForwardPrefix.size());
  if (rest.size() <= kForwardSuffix.size() || rest.substr(rest.size() - kForwardSuffix.size()) != kForwardSuffix)
    return std::nullopt;
  std::string_view token = rest.substr(0, rest.size() - kForwardSuffix.size());
  if (token.find('/') != std::string_view::npos) return std::nullopt;
  return token;
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

void warn(const std::string& text) { nk::rt::log_warn(kLogTarget, std::string(kLogTag) + " " + text); }

// Every refusal of the two routes may be read by a page of any origin.
asio::awaitable<void> refuse(lb::Exchange& ex, int status, std::string_view body) {
  // (Header lists are built step by step: GCC 12 miscompiles brace lists in coroutines.)
  lb::Headers cors;
  cors.emplace_back("Access-Control-Allow-Origin", "*");
  co_await ex.respond(status, std::string(body), std::move(cors), kText);
}

// A queue for a new player, attached to the session in place of the one
// before; an empty receiver when the session was closed meanwhile before its
// pump fed this player anything; the error text when the queue cannot be made.
std::variant<lb::ChunkReceiver, std::string> attach_new_player(RemuxSession& s) try {
  auto [tx, rx] = lb::make_chunk_queue(kClientQueueChunks);
  const std::uint64_t seq = attach_remux_client(s, tx);
  if (!s.closed.load()) return std::move(rx);
  // Closed while we attached: a closed session keeps no player. What the pump
  // handed to this one before the close (the end of the title) is still
  // played; a player it never fed is refused.
  std::lock_guard lock(s.client_mu);
  if (s.client_sender.same_queue(tx)) s.client_sender = {};
  if (s.fed_seq == seq) return std::move(rx);
  return lb::ChunkReceiver{};
} catch (const std::exception& e) {
  return std::string(*e.what() ? e.what() : "unknown error");
}

asio::awaitable<void> handle_remux_live(lb::Exchange& ex, std::string_view id, const RouterState& router) {
  SessionPtr session = router.current_session->get();
  if (!session || session->token != id) {
    co_await refuse(ex, 404, errors::kUnknownSession);
    co_return;
  }
  if (session->closed.load()) {
    co_await refuse(ex, 404, errors::kSessionInactive);
    co_return;
  }
  lb::Headers headers;
  headers.emplace_back("Content-Type", "video/mp2t");
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  if (ex.method() == "HEAD") {
    // A look at the answer must not take the stream from the player that
    // plays it: nothing is attached.
    co_await ex.start_stream(200, std::move(headers));
    co_await ex.finish();
    co_return;
  }

  std::variant<lb::ChunkReceiver, std::string> attached = attach_new_player(*session);
  if (auto* failure = std::get_if<std::string>(&attached)) {
    warn("failed to build live response: " + *failure);
    co_await refuse(ex, 500, errors::kResponseBuildFailed);
    co_return;
  }
  lb::ChunkReceiver rx = std::move(std::get<lb::ChunkReceiver>(attached));
  if (!rx) {
    co_await refuse(ex, 404, errors::kSessionInactive);
    co_return;
  }
  session.reset();  // only the queue's sender ties this answer to the session
  co_await ex.stream(200, std::move(headers), std::move(rx));
}

asio::awaitable<void> handle_remux_forward(lb::Exchange& ex, std::string_view token, const RouterState& router) {
  SessionPtr session = router.forward_targets->find(std::string(token));
  if (!session) {
    co_await refuse(ex, 404, errors::kUnknownSession);
    co_return;
  }
  UpstreamTarget target;
  target.url = session->url;
  target.user_agent = session->user_agent;
  target.authorization = session->authorization;
  target.max_redirects = kMaxRedirects;
  // ffmpeg's seeks become ranged requests upstream.
  auto range = ex.header("Range");
  if (range && visible_ascii(*range)) target.extra.emplace_back("Range", std::string(*range));
  session.reset();

  std::string current;
  std::unique_ptr<http::Stream> upstream;
  std::string failure;
  try {
    upstream = co_await open_upstream(target, current);
  } catch (const http::Error& e) {
    // The client's texts never carry the address.
    failure = e.what();
  }
  if (!upstream) {
    warn("upstream request failed: " + failure);
    co_await refuse(ex, 502, errors::kUpstreamFailed);
    co_return;
  }

  lb::Headers headers;
  for (auto name : kForwardedHeaders) {
    auto value = upstream->head().header(name);
    if (!value) continue;
    if (!http::valid_header_value(*value)) {
      warn("failed to build forward response: invalid " + std::string(name) + " header");
      co_await refuse(ex, 500, errors::kResponseBuildFailed);
      co_return;
    }
    headers.emplace_back(std::string(name), std::move(*value));
  }
  const bool started = co_await ex.start_stream(upstream->head().status, std::move(headers));
  if (!started || ex.method() == "HEAD") {
    co_await ex.finish();
    co_return;
  }
  // Streamed as it arrives; a broken upstream body ends the answer early and
  // ffmpeg sees a short read.
  for (;;) {
    std::optional<std::string> piece;
    try {
      piece = co_await upstream->read();
    } catch (const http::Error&) {
      co_return;
    }
    if (!piece) break;
    const bool written = co_await ex.write(*piece);
    if (!written) co_return;
  }
  co_await ex.finish();
}

asio::awaitable<void> route(lb::Exchange& ex, std::shared_ptr<RouterState> router) {
  const std::string path(ex.path());
  if (auto id = live_session_id(path)) {
    co_await handle_remux_live(ex, *id, *router);
  } else if (auto token = forward_token(path)) {
    co_await handle_remux_forward(ex, *token, *router);
  }
  // Any other path: the server's empty 404.
}

}  // namespace

std::variant<std::uint16_t, std::string> ensure_remux_server(VodAudioProxyState::Impl& st) {
  lb::Options opt;
  // HEAD is answered as GET, without a body.
  opt.methods = {"GET", "HEAD"};
  opt.preflight_methods = "GET, OPTIONS";
  opt.preflight_paths = [](std::string_view path) { return live_session_id(path).has_value(); };
  opt.cors_on_refusal = true;
  auto router = std::make_shared<RouterState>(RouterState{st.current_session, st.forward_targets});
  return st.ensure_server(std::move(opt), [router](lb::Exchange& ex) { return route(ex, router); },
                         errors::server_start_failed);
}

}  // namespace app_lib::vod_audio_proxy
