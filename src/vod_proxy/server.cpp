// The range proxy's loopback server: one route, "/{token}/{*rest}", passing
// each request of the media element on to the title's origin and its answer
// back, unchanged, while the subtitle frames are read out of it.
#include "vod_proxy/internal.hpp"

#include "runtime/log.hpp"

#include <boost/system/system_error.hpp>

namespace app_lib::vod_proxy {

namespace asio = boost::asio;
namespace lb = nk::rt::loopback;
namespace http = nk::rt::http;

namespace {

// The token of "/{token}/{rest}".
std::optional<std::string_view> route_token(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  const auto slash = path.find('/', 1);
  if (slash == std::string_view::npos || slash == 1) return std::nullopt;
  return path.substr(1, slash - 1);
}

// Whether the rest names the title's own bytes rather than the media engine's
// view of them.
bool names_source(std::string_view path, std::string_view token) {
  return path.substr(token.size() + 2).starts_with(kSourceName);
}

// Visible ASCII and TAB: what a header value passed on may hold.
bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// The answer's headers: of the origin's, only these, in this order. The
// content type is never guessed.
constexpr std::string_view kPassedHeaders[] = {"content-type", "content-length", "content-range", "accept-ranges"};

// The most bytes of already received pieces joined into one write.
constexpr std::size_t kBatchBytes = 256 * 1024;

}  // namespace

http::Request UpstreamClient::request(const std::string& url, http::Headers headers) {
  http::Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.follow_redirects = true;
  req.max_redirects = 10;
  req.decompress = false;
  // A far or busy origin may take long to accept; the player waits as long as
  // the system's own connect does rather than seeing a 502 early.
  req.connect_timeout = std::chrono::milliseconds{0};
  return req;
}

asio::awaitable<std::unique_ptr<http::Stream>> UpstreamClient::get(const std::string& url,
                                                                  http::Headers headers) const {
  http::Request req = request(url, std::move(headers));
  co_return co_await http::open(std::move(req));
}

asio::awaitable<void> handle_vod_proxy_request(lb::Exchange& ex, std::shared_ptr<const VodProxyRouteState> route) {
  auto token = route_token(ex.path());
  if (!token) co_return;  // the server's own not-found

  SessionPtr session;
  {
    std::lock_guard lock(route->sessions->mu);
    auto it = route->sessions->sessions.find(*token);
    if (it != route->sessions->sessions.end()) session = it->second;
  }
  if (!session) {
    co_await ex.respond(404, std::string(errors::kUnknownSession));
    co_return;
  }

  http::Headers ask;
  if (auto range = ex.header("Range"); range && visible_ascii(*range)) ask.emplace_back("Range", std::string(*range));
  if (session->user_agent) ask.emplace_back("User-Agent", *session->user_agent);

  std::unique_ptr<http::Stream> upstream;
  std::string failure;
  try {
    upstream = co_await route->client->get(session->url, std::move(ask));
  } catch (const http::Error& e) {
    failure = e.what();
  }
  if (!upstream) {
    nk::rt::log_warn(kLogTarget, "[vod-proxy] upstream request failed: " + failure);
    co_await ex.respond(502, std::string(errors::kUpstreamFailed));
    co_return;
  }

  lb::Headers headers;
  for (std::string_view name : kPassedHeaders) {
    auto value = upstream->head().header(name);
    if (!value) continue;
    if (!http::valid_header_value(*value)) {
      nk::rt::log_warn(kLogTarget, "[vod-proxy] failed to build response: invalid " + std::string(name) + " header");
      co_await ex.respond(500, std::string(errors::kResponseBuildFailed));
      co_return;
    }
    headers.emplace_back(std::string(name), std::move(*value));
  }

  if (ex.method() == "HEAD") {
    // The origin's head for a GET, and no body: nothing is read or scanned.
    co_await ex.start_stream(upstream->head().status, std::move(headers));
    co_await ex.finish();
    co_return;
  }

  // Decided now, from the probe as it stands when this answer begins.
  ClusterScanner scanner(session);
  // Pieces that have already arrived go out in one write: one send and one
  // wake-up instead of one per piece, and no copy to join them. Nothing is
  // waited for: the head goes out with whatever body is there when it is
  // ready, or alone. The cues of the pieces of one write go out as one event
  // per track, as those of one piece would.
  std::vector<std::string> batch;
  std::vector<std::string_view> views;
  std::size_t batch_bytes = 0;
  auto take_arrived = [&]() -> asio::awaitable<void> {
    while (batch_bytes < kBatchBytes && upstream->buffered() > 0) {
      auto more = co_await upstream->read();
      if (!more) break;
      batch_bytes += more->size();
      batch.push_back(std::move(*more));
    }
  };
  // The remux's ffmpeg reads the title through its source name: it drops the
  // rest of a cluster at a block of a track it was not told of, and has no
  // trouble with text tracks.
  const bool as_sent = names_source(ex.path(), *token);
  TextEntryVoider voider(session, answer_first_byte(upstream->head().status, upstream->head().header("content-range")),
                         as_sent);
  auto scan_batch = [&] {
    for (auto& piece : batch) voider.rewrite(piece);
    views.assign(batch.begin(), batch.end());
    std::vector<matroska::SubtitleCue> cues;
    for (std::string_view v : views) {
      auto found = feed_cluster_scanner(scanner, v);
      if (cues.empty()) cues = std::move(found);
      else cues.insert(cues.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    emit_new_cues(*session, *route->sink, std::move(cues));
  };
  auto recycle_batch = [&] {
    for (auto& piece : batch) upstream->recycle(std::move(piece));
    batch.clear();
    batch_bytes = 0;
  };

  try {
    co_await take_arrived();
    // The front of the title waits until its track list has been read, so
    // that no text TrackEntry leaves unchanged.
    for (std::size_t observed = 0;;) {
      for (; observed < batch.size(); ++observed) voider.observe(batch[observed]);
      if (voider.decided()) break;
      auto more = co_await upstream->read();
      if (!more) break;
      batch_bytes += more->size();
      batch.push_back(std::move(*more));
    }
  } catch (const http::Error&) {
    batch.clear();  // the failure shows at the first read below
  }
  voider.give_up();
  scan_batch();
  const bool started = co_await ex.start_stream(upstream->head().status, std::move(headers), views);
  if (!started) co_return;
  recycle_batch();
  for (;;) {
    try {
      auto piece = co_await upstream->read();
      if (piece) {
        batch_bytes = piece->size();
        batch.push_back(std::move(*piece));
        co_await take_arrived();
      }
    } catch (const http::Error&) {
      // Cut off without the closing chunk: the media element sees a broken
      // answer rather than a short file.
      co_return;
    }
    if (batch.empty()) break;
    scan_batch();
    const bool written = co_await ex.write_pieces(views);
    if (!written) co_return;
    recycle_batch();
  }
  co_await ex.finish();
}

std::variant<ServerRef, std::string> ensure_vod_proxy_server(VodProxyState::Impl& st,
                                                             std::shared_ptr<const VodEventSink> sink) {
  {
    std::lock_guard lock(st.server_mu);
    if (st.server && st.server->server->running()) return ServerRef{st.server->port, st.server->client};
    if (st.server) {
      // Handing out the port of a server that has died would give the page an
      // address that refuses every connection.
      nk::rt::log_warn(kLogTarget, "[vod-proxy] server on port " + std::to_string(st.server->port) +
                                       " is no longer running; starting a new one");
      st.server.reset();
    }
  }

  lb::Options opt;
  opt.log_target = std::string(kLogTarget);
  opt.log_tag = "[vod-proxy]";
  // HEAD is answered as GET, without a body, as by the other loopback servers.
  opt.methods = {"GET", "HEAD"};
  opt.cors_on_refusal = false;

  auto client = std::make_shared<const UpstreamClient>();
  auto route = std::make_shared<const VodProxyRouteState>(VodProxyRouteState{std::move(sink), st.sessions, client});
  std::unique_ptr<lb::Server> server;
  try {
    server = lb::Server::start(st.rt, std::move(opt),
                               [route](lb::Exchange& ex) { return handle_vod_proxy_request(ex, route); });
  } catch (const boost::system::system_error& e) {
    return errors::server_start_failed(e.code().message());
  }

  std::unique_ptr<lb::Server> spare;
  std::lock_guard lock(st.server_mu);
  if (st.server && st.server->server->running()) {
    // Another registration got there first: ours stops when dropped.
    spare = std::move(server);
    return ServerRef{st.server->port, st.server->client};
  }
  const std::uint16_t port = server->port();
  st.server = VodProxyServer{client, std::move(server), port};
  return ServerRef{port, client};
}

}  // namespace app_lib::vod_proxy
