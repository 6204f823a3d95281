// The argument lists of reusable mpv and VLC starts, option lookups in the
// user's arguments, and the names of mpv's IPC sockets.
#include "external_player/external_player.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace app_lib::external_player {

void from(const Json& v, ReuseConfig& out) {
  decode::Fields f(v, "ReuseConfig", 3);
  f.req("kind", out.kind);
  f.req("enabled", out.enabled);
  f.or_default("url", out.url);
  f.finish();
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The options the program adds go first: a "--" among the page's arguments
// ends option parsing for what follows it, so anything of ours after it
// would be taken for a title.
std::vector<std::string> with_own_options_first(std::vector<std::string> args,
                                                std::initializer_list<std::string> options) {
  std::vector<std::string> out(options);
  out.insert(out.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return out;
}

}  // namespace

void strip_mpv_reserved_args(std::vector<std::string>& args) {
  std::erase_if(args, [](const std::string& a) {
    return a == "--idle" || starts_with(a, "--idle=") || starts_with(a, "--input-ipc-server=") ||
           starts_with(a, "--input-ipc-server-path=");
  });
}

void strip_vlc_reserved_args(std::vector<std::string>& args) {
  std::erase_if(args, [](const std::string& a) { return a == "--play-and-exit"; });
}

std::vector<std::string> build_mpv_args(std::vector<std::string> args, const std::string& pipe) {
  strip_mpv_reserved_args(args);
  return with_own_options_first(std::move(args), {"--input-ipc-server=" + pipe, "--idle=yes", "--force-window=immediate"});
}

std::vector<std::string> build_vlc_args(std::vector<std::string> args) {
  strip_vlc_reserved_args(args);
  return with_own_options_first(std::move(args), {"--one-instance", "--no-playlist-enqueue"});
}

std::optional<std::string> find_arg_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (starts_with(a, prefix)) return a.substr(prefix.size());
  return std::nullopt;
}

std::string mpv_pipe_name(const std::filesystem::path& dir, std::uint32_t pid,
                          std::chrono::system_clock::time_point wall, std::uint64_t counter) {
  const auto since = wall.time_since_epoch();
  const std::uint64_t nanos =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return (dir / ("nk-mpv-" + std::to_string(pid) + "-" + std::to_string(nanos) + "-" + std::to_string(counter)))
      .string();
}

std::string new_mpv_pipe_name(const std::filesystem::path& dir, std::chrono::system_clock::time_point wall) {
  // Two names made at the same moment still differ in their last number.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1);
  return mpv_pipe_name(dir, static_cast<std::uint32_t>(::getpid()), wall, n);
}

}  // namespace app_lib::external_player
