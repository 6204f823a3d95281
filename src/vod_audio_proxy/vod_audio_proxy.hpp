#pragma once
// The VOD audio remux: for a film or an episode whose audio track the webview
// cannot switch or decode, an ffmpeg child reads the title, copies its first
// video stream, keeps the chosen audio stream (copied, or re-encoded to stereo
// AAC) and writes MPEG-TS that a loopback server hands to the player with
// back-pressure. ffmpeg reads a remote title through the same server, which
// adds the user's User-Agent and Authorization, so they never appear on
// ffmpeg's command line. One remux runs at a time.
//
// Commands reject with error texts of the shared form ("OTHER:...",
// "NOT_FOUND:..."). A session that fails later reports once through the
// emitter as "nk:vodaudio-error" with {sessionId, detail}; a session that is
// replaced, unregistered or stopped at exit reports nothing.
#include "shared/module.hpp"
#include "shared/page_sessions.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::rt {
class Runtime;
}  // namespace nk::rt

namespace app_lib::vod_audio_proxy {

inline constexpr std::string_view kErrorEvent = "nk:vodaudio-error";

using Emitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

class VodAudioProxyState {
public:
  // On the process-wide runtime.
  VodAudioProxyState();
  explicit VodAudioProxyState(nk::rt::Runtime& rt);
  ~VodAudioProxyState();
  VodAudioProxyState(const VodAudioProxyState&) = delete;
  VodAudioProxyState& operator=(const VodAudioProxyState&) = delete;

  // Broadcasts an event to every window; called from runtime threads.
  void set_emitter(Emitter emitter);
  // The executable's directory, where the sidecar "corvexia-ffmpeg" is looked
  // for. Without it, the directory of /proc/self/exe.
  void set_exe_dir(std::filesystem::path dir);
  // Runs the capability probes for the ffmpeg found without a custom path,
  // `after` from now and in the background, so that the first audio switch
  // finds them answered instead of waiting for two ffmpeg runs; `after` keeps
  // those runs out of the program's start.
  void warm_up(std::chrono::milliseconds after);

  // Which page registered which session.
  PageSessions& page_sessions() { return pages_; }

  struct Impl;
  Impl& impl() { return *impl_; }
  std::shared_ptr<Impl> impl_ptr() const { return impl_; }

private:
  std::shared_ptr<Impl> impl_;
  PageSessions pages_;
};

std::shared_ptr<VodAudioProxyState> make_vod_audio_proxy_state();

// {sessionId, playbackUrl}.
boost::asio::awaitable<nlohmann::json> register_vod_audio_remux(
    VodAudioProxyState& state, std::string url, std::optional<std::string> user_agent,
    std::optional<std::string> authorization, std::uint32_t audio_stream_index, double start_seconds,
    bool transcode_audio, std::optional<std::string> ffmpeg_path);
// Always null; an unknown id is no error.
boost::asio::awaitable<nlohmann::json> unregister_vod_audio_remux(VodAudioProxyState& state, std::string session_id);
// What unregister does, on any thread and without waiting: the session's
// ffmpeg is killed and its tasks aborted. An unknown id is no error.
void end_remux_session(VodAudioProxyState& state, const std::string& session_id);
// {available, customPathIgnored}; never fails.
boost::asio::awaitable<nlohmann::json> vod_audio_remux_available(VodAudioProxyState& state,
                                                                 std::optional<std::string> ffmpeg_path);
// The stop at program exit, on the event-loop thread: kills every ffmpeg and
// aborts every task without waiting for anything.
void shutdown_remux_sessions(VodAudioProxyState& state);

// The module: the three commands, the state, its wiring, its exit step and
// the end of the sessions of a page whose process ended.
Module module();

}  // namespace app_lib::vod_audio_proxy
