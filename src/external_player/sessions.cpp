// The memory of started players: sessions per kind, the launch locks, the
// watchers that notice a player's exit, and the players themselves, followed
// through pidfds until they are reaped.
#include "external_player/errors.hpp"
#include "external_player/external_player.hpp"

#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace app_lib::external_player {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchInterval = 2s;

bool watched_kind(const std::string& kind) { return kind == "mpv" || kind == "vlc"; }

}  // namespace

// ---- the launch lock ----------------------------------------------------------------------

// A channel with room for one value is a single permit: sending takes it
// (waiting while it is taken), receiving gives it back.
struct LaunchLock::Impl {
  explicit Impl(asio::any_io_executor ex) : permit(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(error_code)> permit;
};

LaunchLock::LaunchLock(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(std::move(ex))) {}
LaunchLock::~LaunchLock() = default;

LaunchLock::Permit::~Permit() {
  if (lock_) lock_->impl_->permit.try_receive([](error_code) {});
}

asio::awaitable<LaunchLock::Permit> LaunchLock::acquire() {
  co_await impl_->permit.async_send(error_code{}, asio::use_awaitable);
  co_return Permit(shared_from_this());
}

// ---- players, followed until reaped ----------------------------------------------------------

struct ExternalPlayerState::Process {
  pid_t pid = -1;
  std::mutex mu;
  bool ended = false;
  // Owns the pidfd; readable once the player has exited.
  std::optional<asio::posix::stream_descriptor> exit_watch;

  bool running() {
    std::lock_guard lock(mu);
    if (ended) return false;
    // Between the exit and the reaping the pidfd already tells.
    if (exit_watch) {
      pollfd p{exit_watch->native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return false;
    }
    return true;
  }

  void reap() {
    // The player has ended (or, without a pidfd, this thread waits for it);
    // the lock is not held meanwhile, so running() never waits on it.
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu);
    ended = true;
    if (exit_watch) {
      error_code ec;
      exit_watch->close(ec);
    }
  }
};

ExternalPlayerState::ExternalPlayerState() : ExternalPlayerState(nk::rt::Runtime::global()) {}
ExternalPlayerState::ExternalPlayerState(nk::rt::Runtime& rt) : rt_(rt) {}
ExternalPlayerState::~ExternalPlayerState() = default;

std::uint32_t ExternalPlayerState::adopt_player(nk::rt::Child child) {
  auto proc = std::make_shared<Process>();
  proc->pid = child.pid();
  // The pid stays ours until we reap it, so the descriptor names this player.
  const long pidfd = ::syscall(SYS_pidfd_open, proc->pid, 0);
  // Not killed, not waited for here: the handle only lets go of it.
  nk::rt::Child::Raw raw = child.release();
  for (int fd : {raw.in, raw.out, raw.err})
    if (fd >= 0) ::close(fd);
  {
    std::lock_guard lock(procs_mu_);
    procs_[static_cast<std::uint32_t>(proc->pid)] = proc;
  }
  std::weak_ptr<ExternalPlayerState> self = weak_from_this();
  auto done = [self, proc] {
    proc->reap();
    if (auto st = self.lock()) st->forget_process(proc);
  };
  if (pidfd >= 0) {
    std::lock_guard lock(proc->mu);
    proc->exit_watch.emplace(rt_.executor(), static_cast<int>(pidfd));
    proc->exit_watch->async_wait(asio::posix::stream_descriptor::wait_read, [done](const error_code& ec) {
      // Aborted only when the runtime stops; the player is then left alone.
      if (ec != asio::error::operation_aborted) done();
    });
  } else {
    // Without pidfds (an old kernel) a thread of its own waits.
    std::thread(done).detach();
  }
  return static_cast<std::uint32_t>(proc->pid);
}

void ExternalPlayerState::forget_process(const std::shared_ptr<Process>& proc) {
  std::lock_guard lock(procs_mu_);
  auto it = procs_.find(static_cast<std::uint32_t>(proc->pid));
  // A recycled pid may already name a newer player.
  if (it != procs_.end() && it->second == proc) procs_.erase(it);
}

bool ExternalPlayerState::process_is_running(std::uint32_t pid) const {
  if (pid == 0) return false;
  std::shared_ptr<Process> proc;
  {
    std::lock_guard lock(procs_mu_);
    auto it = procs_.find(pid);
    if (it == procs_.end()) return false;
    proc = it->second;
  }
  return proc->running();
}

// ---- the maps -----------------------------------------------------------------------------

void ExternalPlayerState::set_emitter(Emitter emitter) {
  std::lock_guard lock(emit_mu_);
  emitter_ = std::move(emitter);
}

void ExternalPlayerState::emit(std::string_view event, const nlohmann::json& payload) {
  Emitter e;
  {
    std::lock_guard lock(emit_mu_);
    e = emitter_;
  }
  if (e) e(event, payload);
}

void ExternalPlayerState::set_pipe_dir(std::filesystem::path dir) {
  std::lock_guard lock(dir_mu_);
  pipe_dir_ = std::move(dir);
}

std::filesystem::path ExternalPlayerState::pipe_dir() const {
  {
    std::lock_guard lock(dir_mu_);
    if (pipe_dir_) return *pipe_dir_;
  }
  // The longest name a socket here gets must fit a socket address
  // (107 bytes): "/nk-mpv-" and three numbers of up to 10, 20 and 20 digits.
  constexpr std::size_t kNameRoom = 107 - 60;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && runtime_dir[0] == '/') {
    std::filesystem::path dir = std::filesystem::path(runtime_dir) / "nk-mpv";
    if (dir.native().size() <= kNameRoom) return dir;
  }
  return "/tmp/nk-mpv-" + std::to_string(::geteuid());
}

void ExternalPlayerState::remove_stale_socket(const std::string& pipe) const {
  if (pipe.empty() || std::filesystem::path(pipe).parent_path() != pipe_dir()) return;
  std::error_code ec;
  if (std::filesystem::is_socket(std::filesystem::symlink_status(pipe, ec))) std::filesystem::remove(pipe, ec);
}

std::shared_ptr<LaunchLock> ExternalPlayerState::launch_lock_for(const std::string& kind) {
  std::lock_guard lock(locks_mu_);
  auto& slot = launch_locks_[kind];
  if (!slot) slot = std::make_shared<LaunchLock>(rt_.executor());
  return slot;
}

std::optional<PlayerSession> ExternalPlayerState::player_session(const std::string& kind) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(kind);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void ExternalPlayerState::store_player_session(const std::string& kind, PlayerSession session) {
  std::lock_guard lock(sessions_mu_);
  sessions_[kind] = std::move(session);
}

std::optional<PlayerSession> ExternalPlayerState::remove_player_session(const std::string& kind) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(kind);
  if (it == sessions_.end()) return std::nullopt;
  PlayerSession s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

bool ExternalPlayerState::is_current_watch(const std::string& kind, std::uint64_t generation) const {
  std::lock_guard lock(generations_mu_);
  auto it = watch_generations_.find(kind);
  return it != watch_generations_.end() && it->second == generation;
}

void ExternalPlayerState::unwatch_player(const std::string& kind, std::uint32_t pid) {
  std::lock_guard lock(watched_mu_);
  auto it = watched_.find(kind);
  if (it != watched_.end() && it->second == pid) watched_.erase(it);
}

bool ExternalPlayerState::watch_player(const std::string& kind, std::uint32_t pid) {
  std::lock_guard lock(watched_mu_);
  auto [it, inserted] = watched_.try_emplace(kind, pid);
  if (!inserted && it->second == pid) return false;
  it->second = pid;
  return true;
}

std::uint64_t ExternalPlayerState::next_watch_generation(const std::string& kind) {
  std::lock_guard lock(generations_mu_);
  return ++watch_generations_[kind];
}

// ---- exit watching ------------------------------------------------------------------------

namespace {

asio::awaitable<void> watch_external_player_exit(std::shared_ptr<ExternalPlayerState> state, std::string kind,
                                                 std::uint64_t generation, std::uint32_t pid) {
  for (;;) {
    co_await state->runtime().clock().sleep_for(kWatchInterval);
    // A newer watcher of the kind follows another process.
    if (!state->is_current_watch(kind, generation)) co_return;
    if (pid != 0 && state->process_is_running(pid)) continue;
    if (!state->is_current_watch(kind, generation)) co_return;
    auto session = state->player_session(kind);
    // The session belongs to another process: it stays, and so does the watch.
    if (session && session->pid != pid) co_return;
    if (auto gone = state->remove_player_session(kind)) state->remove_stale_socket(gone->pipe);
    state->unwatch_player(kind, pid);
    state->emit(kExitedEvent, nlohmann::json{{"kind", kind}});
    co_return;
  }
}

}  // namespace

void track_player_process(ExternalPlayerState& state, const std::string& kind, std::uint32_t pid) {
  if (pid == 0 || !watched_kind(kind)) return;
  if (!state.watch_player(kind, pid)) return;
  const std::uint64_t generation = state.next_watch_generation(kind);
  auto self = state.shared_from_this();
  state.runtime().spawn([self, kind, generation, pid]() -> asio::awaitable<void> {
    co_await watch_external_player_exit(self, kind, generation, pid);
  });
}

}  // namespace app_lib::external_player
