// The path test, the version probe and the start of a player. Starts and
// probes block their thread: the command runs them on the blocking pool.
#include "external_player/errors.hpp"
#include "external_player/external_player.hpp"

#include "runtime/process.hpp"
#include "shared/bounded_child.hpp"
#include "shared/shared.hpp"
#include "shared/unicode_text.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

namespace app_lib::external_player {

using namespace std::chrono_literals;

namespace {

constexpr int kProbeLimitMs = 2000;
constexpr auto kProbeInterval = 25ms;
constexpr std::size_t kProbeKeep = 1 << 20;

void check_args(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty()) throw CommandError(std::string(errors::kEmptyPath));
  if (auto refusal = check_process_arg(path, "path")) throw CommandError(*refusal);
  for (const auto& a : args)
    if (auto refusal = check_process_arg(a, "arg")) throw CommandError(*refusal);
}

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(trim_white_space(text));
}

// Players already identified, by the file's identity: a replaced or changed
// file is asked again.
struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  auto operator<=>(const FileKey&) const = default;
};

std::mutex g_known_mu;
std::map<FileKey, PlayerKind> g_known;

std::optional<FileKey> key_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A directory counts as well as a file: only existence is asked.
bool on_disk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

nk::rt::Child start_child(const std::string& path, const std::vector<std::string>& args, nk::rt::SpawnOptions opts) {
  opts.argv.push_back(path);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  try {
    return nk::rt::spawn(opts);
  } catch (const std::system_error& e) {
    throw CommandError(errors::spawn_failed(e.code().value()));
  }
}

}  // namespace

std::string spawn_error_text(int code) { return errors::spawn_failed(code); }

nlohmann::json verify_player_path(const std::string& path) {
  check_args(path, {});
  if (!on_disk(path)) throw CommandError(errors::no_file_at(path));
  return nlohmann::json{{"version", errors::kPathVerified}};
}

std::string probe_player_version(const std::string& path, std::vector<std::string> args, nk::rt::Clock& clock) {
  check_args(path, args);
  if (std::find(args.begin(), args.end(), "--version") == args.end()) args.push_back("--version");
  nk::rt::SpawnOptions opts;
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  nk::rt::Child child = start_child(path, args, std::move(opts));
  // Both streams are read while the child runs, so a chatty one cannot
  // fill its pipe and stall until the limit.
  BoundedWait w = wait_bounded(std::move(child), clock, std::chrono::milliseconds(kProbeLimitMs), kProbeInterval,
                               kProbeKeep);
  switch (w.end) {
    case BoundedWait::End::timed_out: throw CommandError(errors::probe_timeout(path, kProbeLimitMs));
    case BoundedWait::End::wait_failed: throw CommandError(errors::probe_failed(w.error));
    case BoundedWait::End::exited: break;
  }
  // The exit status is not looked at: the version line is what counts.
  std::string text = utf8_lossy(w.out);
  if (blank(text)) text = utf8_lossy(w.err);
  return first_line(text);
}

std::optional<PlayerKind> player_kind_of_version(std::string_view version) {
  auto starts = [&](std::string_view p) { return version.substr(0, p.size()) == p; };
  if (starts("mpv ")) return PlayerKind::mpv;
  if (starts("VLC version ") || starts("VLC media player ")) return PlayerKind::vlc;
  return std::nullopt;
}

std::optional<std::string> check_media_player(const std::string& path, nk::rt::Clock& clock) {
  if (!std::filesystem::path(path).is_absolute()) throw CommandError(std::string(errors::kNotAbsolute));
  const auto key = key_of(path);
  if (key) {
    std::lock_guard lock(g_known_mu);
    if (g_known.count(*key)) return std::nullopt;
  }
  // Asked with "--version" alone: the user's arguments reach only a program
  // known to be a player.
  const std::string version = probe_player_version(path, {}, clock);
  const auto kind = player_kind_of_version(version);
  if (!kind) throw CommandError(errors::not_a_media_player(path));
  if (key) {
    std::lock_guard lock(g_known_mu);
    g_known[*key] = *kind;
  }
  return version;
}

std::string detect_player_version(const std::string& path, const std::vector<std::string>& args,
                                  nk::rt::Clock& clock) {
  // Every argument is checked before anything starts, the probe that tells
  // whether this is a player at all included.
  check_args(path, args);
  const auto version = check_media_player(path, clock);
  const bool plain = args.empty() || (args.size() == 1 && args[0] == "--version");
  if (version && plain) return *version;
  return probe_player_version(path, args, clock);
}

std::uint32_t spawn_player(ExternalPlayerState& state, const std::string& path, const std::vector<std::string>& args,
                           const std::function<void()>& prepare) {
  check_args(path, args);
  if (!on_disk(path)) throw CommandError(errors::no_file_at(path));
  check_media_player(path, state.runtime().clock());
  if (prepare) prepare();

  nk::rt::SpawnOptions opts;
  // The user goes on watching when the program ends.
  opts.outlive_parent = true;
  return state.adopt_player(start_child(path, args, std::move(opts)));
}

}  // namespace app_lib::external_player
