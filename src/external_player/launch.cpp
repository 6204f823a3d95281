// The command's three modes, and the launch with reuse: the title goes to a
// running mpv over its socket, or a new VLC hands it to the running one.
#include "external_player/errors.hpp"
#include "external_player/external_player.hpp"

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "shared/bounded_child.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace app_lib::external_player {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

json launched(std::uint32_t pid, bool reused) { return json{{"pid", pid}, {"reused", reused}}; }

// Probes and starts block: they go to the blocking pool. A failure of the
// job itself (not one of its own error texts) is a join failure.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(ExternalPlayerState& state, F job) {
  std::string failure;
  try {
    co_return co_await state.runtime().blocking(std::move(job));
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw CommandError(errors::join_failed(failure));
}

asio::awaitable<std::uint32_t> start(ExternalPlayerState& state, const std::string& path,
                                     const std::vector<std::string>& args, std::function<void()> prepare = {}) {
  auto job = [&state, path, args, prepare] { return spawn_player(state, path, args, prepare); };
  co_return co_await on_blocking_pool(state, std::move(job));
}

// The socket folder is the user's alone: made with mode 0700, and refused
// when it is a link, someone else's, or cannot be made private.
void prepare_socket_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw CommandError(errors::socket_dir_failed(os_error_text(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw CommandError(errors::socket_dir_failed(os_error_text(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw CommandError(errors::socket_dir_failed(dir.string() + " is not a folder of this user"));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw CommandError(errors::socket_dir_failed(os_error_text(errno)));
}

asio::awaitable<json> mpv_flow(ExternalPlayerState& state, const std::string& path,
                               const std::vector<std::string>& args, const ReuseConfig& reuse) {
  nk::rt::Clock& clock = state.runtime().clock();
  if (auto s = state.player_session("mpv")) {
    if (state.process_is_running(s->pid)) {
      auto user_agent = find_arg_value(args, "--user-agent=");
      auto referrer = find_arg_value(args, "--referrer=");
      auto failure = co_await mpv_ipc_load(clock, s->pipe, reuse.url, user_agent, referrer);
      if (!failure) {
        track_player_process(state, "mpv", s->pid);
        co_return launched(s->pid, true);
      }
      // The old player is left alone; a new one takes the title.
      nk::rt::log_warn(errors::kLogTarget, errors::reuse_send_failed(*failure));
      state.remove_player_session("mpv");
    } else {
      state.remove_player_session("mpv");
      state.remove_stale_socket(s->pipe);
    }
  }
  const std::filesystem::path dir = state.pipe_dir();
  const std::string pipe = new_mpv_pipe_name(dir, clock.wall_now());
  const std::vector<std::string> list = build_mpv_args(args, pipe);
  // The folder is made only for a player that is about to start.
  std::function<void()> prepare = [dir] { prepare_socket_dir(dir); };
  const std::uint32_t pid = co_await start(state, path, list, std::move(prepare));
  state.store_player_session("mpv", PlayerSession{pipe, pid});
  track_player_process(state, "mpv", pid);
  co_return launched(pid, false);
}

asio::awaitable<json> vlc_flow(ExternalPlayerState& state, const std::string& path,
                               const std::vector<std::string>& args) {
  std::optional<std::uint32_t> old;
  if (auto s = state.player_session("vlc")) {
    if (state.process_is_running(s->pid)) old = s->pid;
    else state.remove_player_session("vlc");
  }
  // A process is started either way: with an instance running, the new one
  // passes the title to it through VLC's single-instance options and ends.
  const std::vector<std::string> list = build_vlc_args(args);
  const std::uint32_t pid = co_await start(state, path, list);
  if (old) {
    track_player_process(state, "vlc", *old);
    co_return launched(*old, true);
  }
  state.store_player_session("vlc", PlayerSession{std::string(), pid});
  track_player_process(state, "vlc", pid);
  co_return launched(pid, false);
}

}  // namespace

asio::awaitable<json> launch_external_player(ExternalPlayerState& state, std::string path,
                                             std::vector<std::string> args, std::string mode,
                                             std::optional<ReuseConfig> reuse) {
  if (mode == "exists") co_return verify_player_path(path);
  if (mode == "detect") {
    nk::rt::Clock& clock = state.runtime().clock();
    auto job = [path, args, &clock] { return detect_player_version(path, args, clock); };
    const std::string version = co_await on_blocking_pool(state, std::move(job));
    co_return json{{"version", version}};
  }
  if (mode != "launch") throw CommandError(errors::unknown_mode(mode));

  const ReuseConfig r = reuse.value_or(ReuseConfig{});
  const bool reusable = r.enabled && !r.url.empty() && (r.kind == "mpv" || r.kind == "vlc");
  if (!reusable) {
    const std::uint32_t pid = co_await start(state, path, args);
    // Watched under the kind as sent; only "mpv" and "vlc" are followed.
    track_player_process(state, r.kind, pid);
    co_return launched(pid, false);
  }
  // Held across the lookup, the liveness test, the hand-over and the start:
  // a second launch of the kind then finds the player the first one started.
  auto lock = state.launch_lock_for(r.kind);
  auto permit = co_await lock->acquire();
  if (r.kind == "mpv") co_return co_await mpv_flow(state, path, args, r);
  co_return co_await vlc_flow(state, path, args);
}

}  // namespace app_lib::external_player
