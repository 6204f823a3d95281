#pragma once
// What the transcoder's files share: the state behind AudioProxyState, the
// session record and the routines the tests reach directly.
#include "audio_proxy/audio_proxy.hpp"
#include "audio_proxy/errors.hpp"

#include "shared/child_exit.hpp"
#include "shared/events.hpp"
#include "shared/ffmpeg_locator.hpp"
#include "shared/ffmpeg_session.hpp"
#include "shared/task.hpp"

#include "runtime/http.hpp"
#include "runtime/loopback.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace app_lib::audio_proxy {

inline constexpr std::string_view kLogTarget = "app_lib::audio_proxy";
inline constexpr std::string_view kLogTag = "[audio-proxy]";
inline LogSite log_site() { return LogSite{std::string(kLogTarget), std::string(kLogTag)}; }

// ---- session ----------------------------------------------------------------

struct TranscodeSession : FfmpegSession {
  TranscodeSession(std::string id_, boost::asio::any_io_executor strand_, nk::rt::Child child_,
                   nk::rt::Clock::time_point now)
      : FfmpegSession(std::move(strand_), now), id(std::move(id_)) {
    hold_child(std::move(child_));
  }

  const std::string id;

  // The attached player's queue, and the wake-up for its replacement: the
  // stdout pump races a send into a full queue against it, so a player that
  // stopped reading cannot keep a newer one waiting.
  std::mutex client_mu;
  nk::rt::loopback::ChunkSender client;
  nk::rt::loopback::Notify client_changed;

  nk::rt::loopback::Notify stop;

  // The stdout pump waits for a slow player: no stall of ffmpeg's.
  std::atomic<bool> awaiting_client{false};
};

using SessionPtr = std::shared_ptr<TranscodeSession>;

// The slot the loopback route reads: always the session installed last.
using CurrentSlot = SessionSlot<TranscodeSession>;

// ---- the state ----------------------------------------------------------------

// The runtime, events, locator and server are the core's.
struct AudioProxyState::Impl : FfmpegModuleCore {
  explicit Impl(nk::rt::Runtime& r);

  std::shared_ptr<CurrentSlot> current = std::make_shared<CurrentSlot>();
  std::mutex sessions_mu;
  std::map<std::string, SessionPtr> sessions;

  AsyncLock register_lock;
};

using StatePtr = std::shared_ptr<AudioProxyState::Impl>;

// Session operations (session.cpp).
void install_transcode_session(AudioProxyState::Impl& st, const SessionPtr& s);
void shutdown_transcode_session(TranscodeSession& s);
void unregister_transcode_session(TranscodeSession& s);
void emit_audioproxy_error(AudioProxyState::Impl& st, TranscodeSession& s, const std::string& detail);

// The process and its pumps (pumps.cpp).
std::vector<std::string> ffmpeg_transcode_args();
boost::asio::awaitable<void> pump_upstream_to_ffmpeg(StatePtr st, SessionPtr s, std::string url,
                                                     std::optional<std::string> user_agent,
                                                     std::optional<std::string> authorization, int stdin_fd);
boost::asio::awaitable<void> pump_ffmpeg_stdout(StatePtr st, SessionPtr s, int stdout_fd,
                                                nk::rt::loopback::OneShotSender first_output);
void push_stderr_line(TranscodeSession& s, std::string line);
std::string stderr_tail_suffix(TranscodeSession& s);

// The watchdog (watchdog.cpp).
boost::asio::awaitable<void> watch_ffmpeg_output(StatePtr st, SessionPtr s, nk::rt::loopback::OneShotReceiver first_output);

// The loopback server (server.cpp): the port, or the error text.
std::variant<std::uint16_t, std::string> ensure_transcode_server(AudioProxyState::Impl& st);

// The search of the state's locator, as the command and registration use it (locator.cpp).
boost::asio::awaitable<FfmpegLookup> check_transcode_available(AudioProxyState::Impl& st,
                                                               std::optional<std::string> custom_path, bool force);

}  // namespace app_lib::audio_proxy
