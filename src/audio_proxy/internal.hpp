#pragma once
// What the transcoder's files share: the state behind AudioProxyState, the
// session record and the routines the tests reach directly.
#include "audio_proxy/audio_proxy.hpp"
#include "audio_proxy/errors.hpp"

#include "shared/child_exit.hpp"
#include "shared/ffmpeg_locator.hpp"
#include "shared/stderr_tail.hpp"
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

struct TranscodeSession {
  TranscodeSession(std::string id_, boost::asio::any_io_executor strand_, nk::rt::Child child_,
                   nk::rt::Clock::time_point now)
      : id(std::move(id_)), strand(std::move(strand_)), killer(child_), child(std::move(child_)), last_output(now) {}

  const std::string id;
  // Every task of the session runs here, one step at a time.
  const boost::asio::any_io_executor strand;

  // Kills the ffmpeg at once, whoever holds the child by then: a teardown
  // must not leave it running while the next one starts.
  const ChildKiller killer;
  // Holds the child until the watchdog takes it over.
  std::mutex child_mu;
  std::optional<nk::rt::Child> child;

  // The attached player's queue, and the wake-up for its replacement: the
  // stdout pump races a send into a full queue against it, so a player that
  // stopped reading cannot keep a newer one waiting.
  std::mutex client_mu;
  nk::rt::loopback::ChunkSender client;
  nk::rt::loopback::Notify client_changed;

  StderrTail stderr_tail;
  // Fired when the stderr collector has read everything (or failed).
  nk::rt::loopback::Notify stderr_done;
  std::atomic<bool> stderr_finished{false};

  // Fired when the stdout pump has ended (ffmpeg's output is drained).
  nk::rt::loopback::Notify stdout_done;
  std::atomic<bool> stdout_finished{false};

  nk::rt::loopback::Notify stop;

  std::mutex tasks_mu;
  std::vector<std::shared_ptr<Task>> pump_tasks;  // upstream, stdout, stderr
  std::mutex watchdog_mu;
  std::shared_ptr<Task> watchdog_task;

  std::mutex output_mu;
  nk::rt::Clock::time_point last_output;

  std::atomic<bool> closed{false};
  std::atomic<bool> awaiting_client{false};
  // Where the watchdog is: 0 not started, 1 waiting for the first output,
  // 2 watching for stalls, 3 ended (for diagnostics and tests).
  std::atomic<int> watch_phase{0};
};

using SessionPtr = std::shared_ptr<TranscodeSession>;

// The slot the loopback route reads: always the session installed last.
struct CurrentSlot {
  std::mutex mu;
  SessionPtr session;
  SessionPtr get() {
    std::lock_guard lock(mu);
    return session;
  }
};

// ---- the state ----------------------------------------------------------------

struct AudioProxyState::Impl {
  explicit Impl(nk::rt::Runtime& r);

  nk::rt::Runtime& rt;

  std::mutex emitter_mu;
  Emitter emitter;

  FfmpegLocator locator;

  std::shared_ptr<CurrentSlot> current = std::make_shared<CurrentSlot>();
  std::mutex sessions_mu;
  std::map<std::string, SessionPtr> sessions;

  std::mutex server_mu;
  std::unique_ptr<nk::rt::loopback::Server> server;

  AsyncLock register_lock;

  void emit(std::string_view event, const nlohmann::json& payload);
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
boost::asio::awaitable<void> collect_ffmpeg_stderr(SessionPtr s, int stderr_fd);
void push_stderr_line(TranscodeSession& s, std::string line);
void touch_last_output(TranscodeSession& s, nk::rt::Clock& clock);
std::string stderr_tail_suffix(TranscodeSession& s);

// The watchdog (watchdog.cpp).
boost::asio::awaitable<void> watch_ffmpeg_output(StatePtr st, SessionPtr s, nk::rt::loopback::OneShotReceiver first_output);

// The loopback server (server.cpp): the port, or the error text.
std::variant<std::uint16_t, std::string> ensure_transcode_server(AudioProxyState::Impl& st);

// The search of the state's locator, as the command and registration use it (locator.cpp).
boost::asio::awaitable<FfmpegLookup> check_transcode_available(AudioProxyState::Impl& st,
                                                               std::optional<std::string> custom_path, bool force);

}  // namespace app_lib::audio_proxy
