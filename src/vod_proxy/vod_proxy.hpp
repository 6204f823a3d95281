#pragma once
// The range proxy for remote Matroska and WebM titles. The page registers a
// title's address and plays the loopback address it gets back; every request
// of the media element (the first one and each seek) is passed on to the
// origin with its Range header and the session's User-Agent, and the answer
// streams back unchanged while the text subtitle frames are read out of the
// bytes on their way.
//
// At registration a probe reads the first megabytes of the title for its track
// list and reports it once as "nk:vodproxy-tracks" {sessionId, tracks,
// audioTracks}; cues found in the passing bytes go out as "nk:vodproxy-cues"
// {sessionId, trackNumber, cues}, each cue once per session. The session id is
// the secret part of the loopback address, so both events go to the main
// window only.
//
// Commands reject with error texts of the shared form ("OTHER:...").
#include "shared/module.hpp"
#include "shared/page_sessions.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::rt {
class Runtime;
}

namespace app_lib::vod_proxy {

inline constexpr std::string_view kTracksEvent = "nk:vodproxy-tracks";
inline constexpr std::string_view kCuesEvent = "nk:vodproxy-cues";

// The payloads keep their keys in the order the events define.
using Emitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

class VodProxyState {
public:
  // On the process-wide runtime.
  VodProxyState();
  explicit VodProxyState(nk::rt::Runtime& rt);
  ~VodProxyState();
  VodProxyState(const VodProxyState&) = delete;
  VodProxyState& operator=(const VodProxyState&) = delete;

  // Where the two events go; called from runtime threads. Registrations made
  // before it is set report to nobody.
  void set_emitter(Emitter emitter);

  // Which page registered which session.
  PageSessions& page_sessions() { return pages_; }

  struct Impl;
  Impl& impl() { return *impl_; }
  std::shared_ptr<Impl> impl_ptr() const { return impl_; }

private:
  std::shared_ptr<Impl> impl_;
  PageSessions pages_;
};

// {sessionId, proxyUrl}. Starts the loopback server on first use (and again
// when the one started before has died) and the session's track probe.
boost::asio::awaitable<nlohmann::ordered_json> register_vod_proxy(VodProxyState& state, std::string url,
                                                         std::optional<std::string> user_agent);
// Always null; an unknown id is no error. Answers in flight run to their end.
nlohmann::ordered_json unregister_vod_proxy(VodProxyState& state, const std::string& session_id);
// The same for a page whose process ended (its media requests ended with it).
void end_vod_proxy_session(VodProxyState& state, const std::string& session_id);

// The module: the two commands, the state, its wiring and the end of the
// sessions of a page whose process ended.
Module module();

}  // namespace app_lib::vod_proxy
