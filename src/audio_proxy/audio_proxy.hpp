#pragma once
// The live-audio transcoder: for a channel whose audio the webview cannot
// decode (AC-3, E-AC-3, MP2, DTS), an ffmpeg child copies the video, turns the
// first audio track into stereo AAC and the result is served as MPEG-TS from a
// loopback server. One transcode runs at a time.
//
// Commands reject with error texts of the shared form ("OTHER:...",
// "NOT_FOUND:...", "TIMEOUT:..."), thrown as std::runtime_error. A session that
// fails later reports once through the emitter as "nk:audioproxy-error" with
// {sessionId, detail}.
#include "shared/module.hpp"
#include "shared/page_sessions.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::rt {
class Runtime;
}  // namespace nk::rt

namespace app_lib::audio_proxy {

inline constexpr std::string_view kErrorEvent = "nk:audioproxy-error";

using Emitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

class AudioProxyState {
public:
  // On the process-wide runtime.
  AudioProxyState();
  explicit AudioProxyState(nk::rt::Runtime& rt);
  ~AudioProxyState();
  AudioProxyState(const AudioProxyState&) = delete;
  AudioProxyState& operator=(const AudioProxyState&) = delete;

  // Broadcasts an event to every window; called from runtime threads.
  void set_emitter(Emitter emitter);
  // The executable's directory, where the sidecar "corvexia-ffmpeg" is looked
  // for. Without it, the directory of /proc/self/exe.
  void set_exe_dir(std::filesystem::path dir);

  // Which page registered which session.
  PageSessions& page_sessions() { return pages_; }

  struct Impl;
  Impl& impl() { return *impl_; }
  std::shared_ptr<Impl> impl_ptr() const { return impl_; }

private:
  std::shared_ptr<Impl> impl_;
  PageSessions pages_;
};

std::shared_ptr<AudioProxyState> make_audio_proxy_state();

// {sessionId, localUrl}.
boost::asio::awaitable<nlohmann::json> register_audio_transcode(AudioProxyState& state, std::string url,
                                                               std::optional<std::string> user_agent,
                                                               std::optional<std::string> authorization,
                                                               std::optional<std::string> ffmpeg_path);
// Always null; an unknown id is no error.
boost::asio::awaitable<nlohmann::json> unregister_audio_transcode(AudioProxyState& state, std::string session_id);
// What unregister does, on any thread and without waiting: the session's
// ffmpeg is killed and its tasks aborted. An unknown id is no error.
void end_transcode_session(AudioProxyState& state, const std::string& session_id);
// FfmpegStatus {available, version, path, source, customError}; never fails.
boost::asio::awaitable<nlohmann::json> audio_transcode_available(AudioProxyState& state,
                                                                std::optional<std::string> custom_path,
                                                                std::optional<bool> force);
// The stop at program exit, on the event-loop thread: kills every ffmpeg and
// aborts every task without waiting for anything.
void shutdown_transcode_sessions(AudioProxyState& state);

// The module: the three commands, the state, its wiring, its exit step and
// the end of the sessions of a page whose process ended.
Module module();

}  // namespace app_lib::audio_proxy

