#pragma once
// External players: tests a player program's path, reads its version, or
// starts it on a title. mpv and VLC started for reuse are remembered per kind,
// so that the next title goes to the running player (mpv through its JSON IPC
// socket, VLC through its own single-instance options) instead of a second
// window; a watcher per kind notices the player's exit and broadcasts
// "nk:external-player-exited".
//
// Only a media player is ever started: the program must be an absolute path
// to an executable that answers "--version" as mpv or VLC, so a page cannot
// start an arbitrary program through this command.
//
// Players are started on their own and outlive the program; while both run,
// each is followed through a pidfd and reaped when it exits, so a recycled
// pid is never taken for the player.
#include "runtime/clock.hpp"
#include "shared/module.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {
class Runtime;
class Child;
}  // namespace nk::rt

namespace app_lib::external_player {

inline constexpr std::string_view kExitedEvent = "nk:external-player-exited";

// ---- arguments of the command -------------------------------------------------------

struct ReuseConfig {
  std::string kind;
  bool enabled = false;
  std::string url;  // empty when absent
};
// An object (other keys ignored) or an array of two or three elements.
void from(const Json& v, ReuseConfig& out);

// ---- player arguments and socket names ---------------------------------------------

// Removes "--idle" and every "--idle=", "--input-ipc-server=" and
// "--input-ipc-server-path=" option.
void strip_mpv_reserved_args(std::vector<std::string>& args);
// Removes every "--play-and-exit".
void strip_vlc_reserved_args(std::vector<std::string>& args);
// The IPC socket, idle and window options first, then the user's arguments
// without the reserved ones, in their order (a "--" among them ends nothing
// of ours).
std::vector<std::string> build_mpv_args(std::vector<std::string> args, const std::string& pipe);
// The same with "--one-instance" and "--no-playlist-enqueue".
std::vector<std::string> build_vlc_args(std::vector<std::string> args);
// The rest of the first argument that begins with prefix, or none.
std::optional<std::string> find_arg_value(const std::vector<std::string>& args, std::string_view prefix);

// "{dir}/nk-mpv-{pid}-{nanoseconds since 1970, or 0 before}-{counter}".
std::string mpv_pipe_name(const std::filesystem::path& dir, std::uint32_t pid,
                          std::chrono::system_clock::time_point wall, std::uint64_t counter);
// A new name with this process's id and its next counter value.
std::string new_mpv_pipe_name(const std::filesystem::path& dir, std::chrono::system_clock::time_point wall);

// ---- mpv's JSON IPC -------------------------------------------------------------------

// One "loadfile ... replace" request line, with the user agent and referrer
// as per-file options; the index form puts -1 before the options.
std::string mpv_loadfile_command(const std::string& url, const std::optional<std::string>& user_agent,
                                 const std::optional<std::string>& referrer, bool index_form);
// mpv's first error other than "success" in a reply of one or more lines.
std::optional<std::string> mpv_reply_error(std::string_view reply);
// Hands a title to the mpv listening on pipe; none on success, else the
// "IPC:..." text. Every wait is bounded on clock (500 ms each).
boost::asio::awaitable<std::optional<std::string>> mpv_ipc_load(nk::rt::Clock& clock, std::string pipe, std::string url,
                                                                std::optional<std::string> user_agent,
                                                                std::optional<std::string> referrer);

// ---- sessions and exit watching ---------------------------------------------------------

struct PlayerSession {
  std::string pipe;  // mpv's IPC socket; empty for VLC
  std::uint32_t pid = 0;
};

using Emitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Serialises the reuse launches of one kind; waiting does not block a thread.
class LaunchLock : public std::enable_shared_from_this<LaunchLock> {
public:
  explicit LaunchLock(boost::asio::any_io_executor ex);
  ~LaunchLock();
  // Released when dropped, on every way out of the launch.
  class Permit {
  public:
    explicit Permit(std::shared_ptr<LaunchLock> lock) : lock_(std::move(lock)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) = delete;
    ~Permit();

  private:
    std::shared_ptr<LaunchLock> lock_;
  };
  boost::asio::awaitable<Permit> acquire();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Created through std::make_shared (watchers keep it alive).
class ExternalPlayerState : public std::enable_shared_from_this<ExternalPlayerState> {
public:
  // On the process-wide runtime.
  ExternalPlayerState();
  explicit ExternalPlayerState(nk::rt::Runtime& rt);
  ~ExternalPlayerState();
  ExternalPlayerState(const ExternalPlayerState&) = delete;
  ExternalPlayerState& operator=(const ExternalPlayerState&) = delete;

  nk::rt::Runtime& runtime() const { return rt_; }
  // Broadcasts an event to every window; called from runtime threads.
  void set_emitter(Emitter emitter);
  void emit(std::string_view event, const nlohmann::json& payload);
  // Where mpv's sockets are made; by default "$XDG_RUNTIME_DIR/nk-mpv", or
  // "/tmp/nk-mpv-{uid}" when that is unset or too long for a socket name.
  void set_pipe_dir(std::filesystem::path dir);
  std::filesystem::path pipe_dir() const;
  // Removes a socket a killed mpv left behind; only names inside pipe_dir().
  void remove_stale_socket(const std::string& pipe) const;

  std::shared_ptr<LaunchLock> launch_lock_for(const std::string& kind);
  std::optional<PlayerSession> player_session(const std::string& kind) const;
  void store_player_session(const std::string& kind, PlayerSession session);
  std::optional<PlayerSession> remove_player_session(const std::string& kind);
  bool is_current_watch(const std::string& kind, std::uint64_t generation) const;
  void unwatch_player(const std::string& kind, std::uint32_t pid);
  // Follows pid for kind; false when pid is already the kind's watched one.
  bool watch_player(const std::string& kind, std::uint32_t pid);
  // The next watcher generation of kind (the first is 1).
  std::uint64_t next_watch_generation(const std::string& kind);

  // Takes a started player: followed through a pidfd and reaped once it
  // exits. Returns its pid.
  std::uint32_t adopt_player(nk::rt::Child child);
  // True while a player this state started under pid has not exited.
  bool process_is_running(std::uint32_t pid) const;

  struct Process;

private:
  void forget_process(const std::shared_ptr<Process>& proc);

  nk::rt::Runtime& rt_;
  mutable std::mutex emit_mu_;
  Emitter emitter_;
  mutable std::mutex dir_mu_;
  std::optional<std::filesystem::path> pipe_dir_;
  mutable std::mutex sessions_mu_;
  std::map<std::string, PlayerSession> sessions_;
  std::mutex locks_mu_;
  std::map<std::string, std::shared_ptr<LaunchLock>> launch_locks_;
  mutable std::mutex generations_mu_;
  std::map<std::string, std::uint64_t> watch_generations_;
  std::mutex watched_mu_;
  std::map<std::string, std::uint32_t> watched_;
  mutable std::mutex procs_mu_;
  std::map<std::uint32_t, std::shared_ptr<Process>> procs_;
};

// Starts a watcher for pid unless kind is not "mpv" or "vlc", pid is 0, or
// the kind already follows pid.
void track_player_process(ExternalPlayerState& state, const std::string& kind, std::uint32_t pid);

// ---- probes and process start (blocking: run on the blocking pool) -------------------------

// {version: "(path verified)"} once the path names something on disk.
nlohmann::json verify_player_path(const std::string& path);
// The first line of the program's "--version" answer (appended unless an
// argument is exactly "--version"); the limit is 2 s on clock.
std::string probe_player_version(const std::string& path, std::vector<std::string> args, nk::rt::Clock& clock);
enum class PlayerKind { mpv, vlc };
// Which player a version text announces, if any.
std::optional<PlayerKind> player_kind_of_version(std::string_view version);
// Refuses a path that is not absolute or whose program does not answer as
// mpv or VLC (remembered per file, so a player is asked once). The version
// text when the program was asked now.
std::optional<std::string> check_media_player(const std::string& path, nk::rt::Clock& clock);
// "detect": the version of a program that answers as mpv or VLC, asked with
// the user's arguments.
std::string detect_player_version(const std::string& path, const std::vector<std::string>& args,
                                  nk::rt::Clock& clock);
// The category of a start failure by its system error code, and its text.
std::string spawn_error_text(int code);
// Starts the player (checked as above) on exactly these arguments; its pid.
// prepare runs once every check has passed, just before the start.
std::uint32_t spawn_player(ExternalPlayerState& state, const std::string& path, const std::vector<std::string>& args,
                           const std::function<void()>& prepare = {});

// ---- the command --------------------------------------------------------------------------

// mode "exists" or "detect": {version}; "launch": {pid, reused}. Throws
// CommandError with the failure's text.
boost::asio::awaitable<nlohmann::json> launch_external_player(ExternalPlayerState& state, std::string path,
                                                              std::vector<std::string> args, std::string mode,
                                                              std::optional<ReuseConfig> reuse);

Module module();

}  // namespace app_lib::external_player

namespace app_lib {
using external_player::ExternalPlayerState;
}
