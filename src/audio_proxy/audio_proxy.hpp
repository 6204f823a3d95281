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
#include "runtime/clock.hpp"
#include "shared/module.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nk::rt {
class Runtime;
class Child;
namespace loopback {
class Notify;
class OneShotReceiver;
}  // namespace loopback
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

  struct Impl;
  Impl& impl() { return *impl_; }
  std::shared_ptr<Impl> impl_ptr() const { return impl_; }

private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<AudioProxyState> make_audio_proxy_state();

// {sessionId, localUrl}.
boost::asio::awaitable<nlohmann::json> register_audio_transcode(AudioProxyState& state, std::string url,
                                                               std::optional<std::string> user_agent,
                                                               std::optional<std::string> authorization,
                                                               std::optional<std::string> ffmpeg_path);
// Always null; an unknown id is no error.
boost::asio::awaitable<nlohmann::json> unregister_audio_transcode(AudioProxyState& state, std::string session_id);
// FfmpegStatus {available, version, path, source, customError}; never fails.
boost::asio::awaitable<nlohmann::json> audio_transcode_available(AudioProxyState& state,
                                                                std::optional<std::string> custom_path,
                                                                std::optional<bool> force);
// The stop at program exit, on the event-loop thread: kills every ffmpeg and
// aborts every task without waiting for anything.
void shutdown_transcode_sessions(AudioProxyState& state);

// The module: the three commands, the state, its wiring and exit step.
Module module();

// ---- shared with the VOD remux ----------------------------------------------

// None for none or for a text that is blank after trimming; else the trimmed text.
std::optional<std::string> normalize_ffmpeg_path(const std::optional<std::string>& path);

// "exit code: 1", or "exit code: 0xc0000005" for a code with its top bit set.
std::string ffmpeg_exit_text(std::int64_t code);

// Waits for a child's exit without blocking a thread (a pidfd watched by the
// runtime). Does not own the child; can be waited on again after a cancelled wait.
class ChildExit {
public:
  explicit ChildExit(nk::rt::Child& child);
  ~ChildExit();
  ChildExit(const ChildExit&) = delete;
  ChildExit& operator=(const ChildExit&) = delete;

  struct Result {
    std::optional<int> status;  // the exit status once seen
    std::string error;          // why waiting failed, when status is none
  };
  // Cancellable through the awaiting coroutine's cancellation slot.
  boost::asio::awaitable<Result> wait();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct WatchOutcome {
  enum class Kind { exited, exit_wait_failed, first_output, stopped, deadline_passed, stalled };
  Kind kind;
  int status = 0;     // exited
  std::string error;  // exit_wait_failed
};

// The first phase of an ffmpeg watch: whichever comes first of the child's
// exit, its first output (fired, or its sender dropped unfired), `stop`, and
// the deadline on `clock`. No input has priority over another.
boost::asio::awaitable<WatchOutcome> wait_first_output(ChildExit& exit, nk::rt::loopback::OneShotReceiver& first_output,
                                                       nk::rt::loopback::Notify& stop, nk::rt::Clock& clock,
                                                       nk::rt::Clock::duration deadline);

}  // namespace app_lib::audio_proxy

// The shell registers and stops the state under these names.
namespace app_lib {
using audio_proxy::AudioProxyState;
using audio_proxy::make_audio_proxy_state;
using audio_proxy::shutdown_transcode_sessions;
}  // namespace app_lib
