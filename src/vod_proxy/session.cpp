// The state, the session registry and the two commands.
#include "vod_proxy/internal.hpp"

#include "shared/shared.hpp"
#include "runtime/url.hpp"

#include <stdexcept>

namespace app_lib::vod_proxy {

namespace asio = boost::asio;
// The events' and the registration's keys go out in the order written.
using json = nlohmann::ordered_json;

// ---- state ---------------------------------------------------------------------------

Emitter VodProxyState::Impl::current_emitter() {
  // Copied under the lock, so a concurrent set_emitter cannot change it midway; a sink built from
  // an earlier copy keeps that one.
  std::lock_guard lock(emitter_mu);
  return emitter;
}

VodProxyState::VodProxyState() : VodProxyState(nk::rt::Runtime::global()) {}
VodProxyState::VodProxyState(nk::rt::Runtime& rt) : impl_(std::make_shared<Impl>(rt)) {}
VodProxyState::~VodProxyState() = default;

void VodProxyState::set_emitter(Emitter emitter) {
  std::lock_guard lock(impl_->emitter_mu);
  impl_->emitter = std::move(emitter);
}

// ---- registry --------------------------------------------------------------------------

void evict_oldest_vod_session(SessionMap& sessions) {
  if (sessions.size() <= kMaxSessions) return;
  // The map is ordered by token, not by age, so finding the oldest takes a pass over all entries.
  auto oldest = sessions.begin();
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    const auto& a = *it->second;
    const auto& b = *oldest->second;
    // Equal creation times fall back to the serial: of two sessions created at the same instant
    // with serials 4 and 5, 4 goes.
    if (a.created < b.created || (a.created == b.created && a.serial < b.serial)) oldest = it;
  }
  sessions.erase(oldest);
}

std::string url_path_extension(const nk::rt::Url& url) {
  const std::string path = url.pathname();
  // Cutting to the last segment first keeps a dot in a directory name out: "/v1.2/film" gives "",
  // "/v1.2/film.mkv" gives ".mkv". Without a slash, npos + 1 wraps to 0 and the whole path is
  // searched.
  const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(last.substr(dot));
}

// ---- commands ----------------------------------------------------------------------------

asio::awaitable<json> register_vod_proxy(VodProxyState& state, std::string url, std::optional<std::string> user_agent) {
  // Kept for the whole call; the probe, which outlives it, holds references
  // of its own to what it uses.
  std::shared_ptr<VodProxyState::Impl> sp = state.impl_ptr();
  auto& st = *sp;

  std::string why;
  auto parsed = nk::rt::Url::parse(url, nullptr, why);
  if (!parsed) throw std::runtime_error(errors::bad_url(why));
  // Both checks come before the server is started and the session stored, so a rejected address
  // leaves nothing behind.
  if (parsed->scheme() != "http" && parsed->scheme() != "https") throw std::runtime_error(std::string(errors::kNotHttp));
  const std::string extension = url_path_extension(*parsed);

  auto sink = std::make_shared<const VodEventSink>(st.current_emitter());
  // The sink reaches the route only if this call starts the server; with one already running, cues
  // keep going out through the sink that server was started with, while this one still carries the
  // probe's track event.
  auto server = ensure_vod_proxy_server(st, sink);
  if (auto* e = std::get_if<std::string>(&server)) throw std::runtime_error(*e);
  ServerRef ref = std::get<ServerRef>(std::move(server));

  auto session = std::make_shared<VodProxySession>();
  session->token = app_lib::random_token();
  session->url = std::move(url);
  session->user_agent = std::move(user_agent);
  session->created = st.rt.clock().now();
  session->serial = st.next_serial.fetch_add(1);
  {
    std::lock_guard lock(st.sessions->mu);
    // Inserting and evicting under one lock keeps other threads from seeing a ninth session: the
    // count goes from 8 to 9 and back to 8 before the lock is released.
    st.sessions->sessions[session->token] = session;
    evict_oldest_vod_session(st.sessions->sessions);
  }

  // The probe captures the runtime itself rather than st, which may be gone by the time it runs;
  // the runtime must outlive the probe.
  nk::rt::Runtime& rt = st.rt;
  rt.spawn([client = ref.client, session, sink, &rt]() -> asio::awaitable<void> {
    co_await probe_vod_tracks(client, session, sink, rt.clock(), kProbeTimeLimit);
  });

  json out;
  out["sessionId"] = session->token;
  // The last part must not begin with kSourceName, or the route would pass the text track entries
  // through unchanged. An address ending in "film.mkv" gives "/stream.mkv" after the token.
  out["proxyUrl"] = "http://127.0.0.1:" + std::to_string(ref.port) + "/" + session->token + "/stream" + extension;
  co_return out;
}

// An unknown or already evicted id is no error: nothing is removed and the answer is null all the
// same.
json unregister_vod_proxy(VodProxyState& state, const std::string& session_id) {
  auto& st = state.impl();
  SessionPtr removed;
  {
    std::lock_guard lock(st.sessions->mu);
    auto it = st.sessions->sessions.find(session_id);
    if (it != st.sessions->sessions.end()) {
      removed = std::move(it->second);
      st.sessions->sessions.erase(it);
    }
  }
  // Released outside the lock; answers in flight and a running probe keep theirs.
  return nullptr;
}

void end_vod_proxy_session(VodProxyState& state, const std::string& session_id) {
  unregister_vod_proxy(state, session_id);
}

}  // namespace app_lib::vod_proxy
