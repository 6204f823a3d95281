#pragma once
// What the remux's files share: the state behind VodAudioProxyState, the
// session record and the routines the tests reach directly.
#include "vod_audio_proxy/errors.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

#include "shared/child_exit.hpp"
#include "shared/events.hpp"
#include "shared/ffmpeg_locator.hpp"
#include "shared/ffmpeg_session.hpp"
#include "shared/task.hpp"

#include "runtime/loopback.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace app_lib::vod_audio_proxy {

inline constexpr std::string_view kLogTarget = "app_lib::vod_audio_proxy";
inline constexpr std::string_view kLogTag = "[vod-audio-proxy]";
inline LogSite log_site() { return LogSite{std::string(kLogTarget), std::string(kLogTag)}; }

// The limits of a session, on the runtime's clock.
inline constexpr auto kFirstOutputLimit = std::chrono::seconds(10);
inline constexpr int kStallSeconds = 20;
inline constexpr int kClientSeconds = 600;
inline constexpr std::size_t kClientQueueChunks = 256;

// ---- session ----------------------------------------------------------------

struct RemuxSession : FfmpegSession {
  RemuxSession(std::string token_, std::string url_, std::optional<std::string> user_agent_,
               std::optional<std::string> authorization_, boost::asio::any_io_executor strand_,
               nk::rt::Clock::time_point now)
      : FfmpegSession(std::move(strand_), now),
        token(std::move(token_)),
        url(std::move(url_)),
        user_agent(std::move(user_agent_)),
        authorization(std::move(authorization_)) {}

  const std::string token;
  const std::string url;
  // What the forward route sends upstream; none when ffmpeg reads the title itself.
  const std::optional<std::string> user_agent;
  const std::optional<std::string> authorization;

  // The attached player's queue. Its replacement, a close and the client's
  // deadline wake the pump through pump_wake; a close elsewhere wakes the
  // supervisor through supervisor_wake.
  std::mutex client_mu;
  nk::rt::loopback::ChunkSender client_sender;
  // Which attach the sender in the slot came from, and the last attach the
  // pump handed a chunk to (under client_mu).
  std::uint64_t client_seq = 0;
  std::uint64_t fed_seq = 0;
  nk::rt::loopback::Notify pump_wake;
  nk::rt::loopback::Notify supervisor_wake;

  // The pump gave up on the player after its 600 s; never cleared.
  std::atomic<bool> client_gone{false};
  // The pump waits to hand a chunk over: the stall check is suspended.
  std::atomic<bool> waiting{false};
};

using SessionPtr = std::shared_ptr<RemuxSession>;

// The slot the live route serves: the session made current last.
using CurrentSession = SessionSlot<RemuxSession>;

// Every registered session by token: the forward route reads them.
struct ForwardTargets {
  std::mutex mu;
  std::map<std::string, SessionPtr> sessions;
  SessionPtr find(const std::string& token) {
    std::lock_guard lock(mu);
    auto it = sessions.find(token);
    return it == sessions.end() ? nullptr : it->second;
  }
};

// The outcome of the last ffmpeg choice, kept for one custom path.
struct RemuxProbeCache {
  std::optional<std::string> custom_path;  // the key, normalised
  std::optional<std::string> path;         // none when nothing capable was found
  bool custom_path_ignored = false;
  nk::rt::Clock::time_point checked;
};
// How long a search that found nothing answers for its custom path.
inline constexpr std::chrono::seconds kFailedProbeKept{60};

struct RemuxChoice {
  std::optional<std::string> path;
  bool custom_path_ignored = false;
};

// ---- the state ----------------------------------------------------------------

// The runtime, events, locator (for the sidecar and the bare name among the
// candidates) and server are the core's.
struct VodAudioProxyState::Impl : FfmpegModuleCore {
  explicit Impl(nk::rt::Runtime& r);

  std::shared_ptr<CurrentSession> current_session = std::make_shared<CurrentSession>();
  std::shared_ptr<ForwardTargets> forward_targets = std::make_shared<ForwardTargets>();

  std::mutex probe_mu;
  std::optional<RemuxProbeCache> probe_cache;
  // One search at a time: a registration that comes while the start-up warm-up
  // probes waits for its verdict instead of running the same probes beside it.
  AsyncLock probe_lock;
  std::shared_ptr<Task> warm_up;  // under probe_mu

  AsyncLock registration_lock;
};

using StatePtr = std::shared_ptr<VodAudioProxyState::Impl>;

// Small session operations (session.cpp).
std::string random_remux_token();
void insert_forward_target(VodAudioProxyState::Impl& st, const SessionPtr& s);
void remove_forward_target(VodAudioProxyState::Impl& st, const std::string& token);
void set_current_remux_session(VodAudioProxyState::Impl& st, const SessionPtr& s);
// The attach's number, for telling whether the pump has fed this player.
std::uint64_t attach_remux_client(RemuxSession& s, nk::rt::loopback::ChunkSender sender);
// Gives up on the player after the pump's 600 s.
void stop_remux(RemuxSession& s);
void close_remux_session(RemuxSession& s);
void stop_remux_session(RemuxSession& s);
void emit_vodaudio_error(VodAudioProxyState::Impl& st, RemuxSession& s, const std::string& detail);
void report_remux_client_gone(VodAudioProxyState::Impl& st, RemuxSession& s);

// The command line (command_line.cpp).
bool is_loopback_http_url(std::string_view url);
// The shortest decimal that reads back as `seconds`, without exponent.
std::string format_start_seconds(double seconds);
std::vector<std::string> ffmpeg_remux_args(const std::string& input, std::uint32_t audio_stream_index,
                                           double start_seconds, bool transcode_audio);

// The ffmpeg choice (probe.cpp).
void push_unique_candidate(std::vector<std::string>& list, std::string candidate);
// The sidecar, each "ffmpeg" file of the directories of `path_env` in order,
// then the bare name.
std::vector<std::string> remux_ffmpeg_candidates(const FfmpegLocator& locator, const char* path_env);
bool has_required_demuxers(std::string_view demuxers_output);
bool has_decoder_line(std::string_view decoders_output, std::string_view name);
boost::asio::awaitable<bool> probe_ffmpeg_capabilities(nk::rt::Clock& clock, std::string path);
boost::asio::awaitable<RemuxChoice> check_remux_available(VodAudioProxyState::Impl& st,
                                                         std::optional<std::string> custom_path);
// The verdict kept for this custom path, when one answers without a probe.
std::optional<RemuxChoice> known_remux_choice(VodAudioProxyState::Impl& st,
                                              const std::optional<std::string>& custom_path);
// The program a search for this custom path would probe first, in the form
// the search names it.
std::optional<std::string> first_remux_candidate(VodAudioProxyState::Impl& st,
                                                 const std::optional<std::string>& custom_path);

// The session's tasks (pump.cpp, supervisor.cpp); the stderr collector is
// the shared collect_ffmpeg_stderr.
boost::asio::awaitable<void> pump_remux_output(StatePtr st, SessionPtr s, int stdout_fd,
                                               nk::rt::loopback::OneShotSender first_output);
boost::asio::awaitable<void> supervise_remux(StatePtr st, SessionPtr s, nk::rt::loopback::OneShotReceiver first_output);

// The loopback server (server.cpp): the port, or the error text.
std::variant<std::uint16_t, std::string> ensure_remux_server(VodAudioProxyState::Impl& st);

}  // namespace app_lib::vod_audio_proxy
