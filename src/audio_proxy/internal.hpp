#pragma once
// What the transcoder's files share: the state behind AudioProxyState, the
// session record, abortable tasks and the routines the tests reach directly.
#include "audio_proxy/audio_proxy.hpp"
#include "audio_proxy/errors.hpp"

#include "runtime/loopback.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace app_lib::audio_proxy {

inline constexpr std::string_view kLogTarget = "app_lib::audio_proxy";

// ---- tasks ------------------------------------------------------------------

// A task of the runtime that can be aborted from any thread. Aborting cancels
// the coroutine at its current (or next) wait; its frame then unwinds, which
// releases whatever it held (a child handle kills its process on the way).
class Task : public std::enable_shared_from_this<Task> {
public:
  static std::shared_ptr<Task> spawn(boost::asio::any_io_executor strand, boost::asio::awaitable<void> body,
                                     std::string what);
  void abort();
  bool done() const { return done_.load(); }

private:
  Task(boost::asio::any_io_executor ex, std::string what) : ex_(std::move(ex)), what_(std::move(what)) {}
  boost::asio::any_io_executor ex_;
  std::string what_;
  boost::asio::cancellation_signal signal_;  // touched only on ex_
  std::atomic<bool> done_{false};
};

// An async lock that serves waiters in arrival order.
class AsyncLock {
public:
  explicit AsyncLock(boost::asio::any_io_executor ex);
  ~AsyncLock();
  class Guard {
  public:
    explicit Guard(AsyncLock* l) : l_(l) {}
    Guard(Guard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ~Guard() {
      if (l_) l_->unlock();
    }

  private:
    AsyncLock* l_;
  };
  boost::asio::awaitable<Guard> lock();

private:
  void unlock();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- session ----------------------------------------------------------------

struct TranscodeSession {
  TranscodeSession(std::string id_, boost::asio::any_io_executor strand_, nk::rt::Child child_,
                   nk::rt::Clock::time_point now)
      : id(std::move(id_)), strand(std::move(strand_)), child(std::move(child_)), last_output(now) {}

  const std::string id;
  // Every task of the session runs here, one step at a time.
  const boost::asio::any_io_executor strand;

  // Holds the child until the watchdog takes it over.
  std::mutex child_mu;
  std::optional<nk::rt::Child> child;

  // The attached player's queue, and the wake-up for its replacement: the
  // stdout pump races a send into a full queue against it, so a player that
  // stopped reading cannot keep a newer one waiting.
  std::mutex client_mu;
  nk::rt::loopback::ChunkSender client;
  nk::rt::loopback::Notify client_changed;

  std::mutex tail_mu;
  std::deque<std::string> stderr_tail;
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

// ---- ffmpeg lookup ------------------------------------------------------------

enum class FfmpegSource { custom, bundled, system };
std::string_view source_name(FfmpegSource s);

struct FoundFfmpeg {
  std::string path;
  std::string version;
  FfmpegSource source;
};

struct FfmpegLookup {
  std::optional<FoundFfmpeg> found;
  std::optional<std::string> custom_error;
};

struct FfmpegProbeCache {
  FoundFfmpeg found;
  std::optional<std::string> custom_error;
  std::optional<std::string> custom_path;  // the key
};

struct Candidate {
  std::string path;
  FfmpegSource source;
};

// ---- the state ----------------------------------------------------------------

struct AudioProxyState::Impl {
  explicit Impl(nk::rt::Runtime& r);

  nk::rt::Runtime& rt;

  std::mutex emitter_mu;
  Emitter emitter;
  std::mutex exe_mu;
  std::optional<std::filesystem::path> exe_dir;

  std::shared_ptr<CurrentSlot> current = std::make_shared<CurrentSlot>();
  std::mutex sessions_mu;
  std::map<std::string, SessionPtr> sessions;

  std::mutex server_mu;
  std::unique_ptr<nk::rt::loopback::Server> server;

  std::mutex cache_mu;
  std::optional<FfmpegProbeCache> probe_cache;

  AsyncLock register_lock;

  void emit(std::string_view event, const nlohmann::json& payload);
  std::optional<std::filesystem::path> executable_dir();
};

using StatePtr = std::shared_ptr<AudioProxyState::Impl>;

// Session operations (session.cpp).
void install_transcode_session(AudioProxyState::Impl& st, const SessionPtr& s);
void shutdown_transcode_session(TranscodeSession& s);
void unregister_transcode_session(TranscodeSession& s);
void emit_audioproxy_error(AudioProxyState::Impl& st, TranscodeSession& s, const std::string& detail);

// The process and its pumps (pumps.cpp).
std::vector<std::string> ffmpeg_transcode_args();
bool is_same_origin(std::string_view a, std::string_view b);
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

// The lookup (locator.cpp).
std::vector<Candidate> ffmpeg_candidates(AudioProxyState::Impl& st);
struct ProbeResult {
  std::optional<std::string> version;
  std::string error;  // when version is none
};
boost::asio::awaitable<ProbeResult> probe_ffmpeg_version(nk::rt::Runtime& rt, std::string path);
std::optional<FfmpegLookup> probe_cache_lookup(const std::optional<FfmpegProbeCache>& cache,
                                               const std::optional<std::string>& custom, bool force);
boost::asio::awaitable<FfmpegLookup> check_transcode_available(AudioProxyState::Impl& st,
                                                               std::optional<std::string> custom_path, bool force);

}  // namespace app_lib::audio_proxy
