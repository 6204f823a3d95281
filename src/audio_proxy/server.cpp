// The transcoder's loopback server: one route, "/live/{session_id}", serving
// the current session's MPEG-TS to the newest player that asks for it.
#include "audio_proxy/internal.hpp"

#include "runtime/log.hpp"

#include <boost/system/system_error.hpp>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
namespace lb = nk::rt::loopback;

namespace {

constexpr std::size_t kClientQueueChunks = 256;
constexpr std::string_view kLivePrefix = "/live/";

// The session id of "/live/{id}", or none for any other path.
std::optional<std::string_view> live_session_id(std::string_view path) {
  if (path.substr(0, kLivePrefix.size()) != kLivePrefix) return std::nullopt;
  std::string_view id = path.substr(kLivePrefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return id;
}

asio::awaitable<void> handle_live_request(lb::Exchange& ex, std::shared_ptr<CurrentSlot> current) {
  auto id = live_session_id(ex.path());
  if (!id) co_return;  // the server's default not-found
  // (Header lists are built step by step: GCC 12 miscompiles brace lists in coroutines.)
  lb::Headers cors;
  cors.emplace_back("Access-Control-Allow-Origin", "*");

  SessionPtr session = current->get();
  // The closed flag is not looked at: a session that failed but is still
  // current is answered, with no data, until the page moves on.
  if (!session || session->id != *id) {
    co_await ex.respond(404, std::string(errors::kUnknownSession), cors, "text/plain; charset=utf-8");
    co_return;
  }

  lb::ChunkReceiver rx;
  std::string failure;
  try {
    auto [tx, r] = lb::make_chunk_queue(kClientQueueChunks);
    rx = std::move(r);
    nk::rt::loopback::ChunkSender old;
    {
      std::lock_guard lock(session->client_mu);
      old = std::move(session->client);
      session->client = std::move(tx);
    }
    // The previous player's answer ends once the stdout pump lets go of its
    // copy of the old sender (at once, when the pump is waiting on it).
    session->client_changed.notify();
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "unknown error";
  }
  if (!failure.empty()) {
    nk::rt::log_warn(kLogTarget, std::string(kLogTag) + " failed to build response: " + failure);
    co_await ex.respond(500, std::string(errors::kResponseBuildFailed), cors, "text/plain; charset=utf-8");
    co_return;
  }
  session.reset();  // only the sender ties this answer to the session

  lb::Headers headers;
  headers.emplace_back("Content-Type", "video/mp2t");
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  co_await ex.stream(200, std::move(headers), std::move(rx));
}

}  // namespace

std::variant<std::uint16_t, std::string> ensure_transcode_server(AudioProxyState::Impl& st) {
  lb::Options opt;
  opt.methods = {"GET"};
  opt.preflight_methods = "GET, OPTIONS";
  opt.preflight_paths = [](std::string_view path) { return live_session_id(path).has_value(); };
  opt.cors_on_refusal = true;
  return st.ensure_server(
      std::move(opt), [current = st.current](lb::Exchange& ex) { return handle_live_request(ex, current); },
      errors::server_start_failed);
}

}  // namespace app_lib::audio_proxy
