// Choosing the ffmpeg a remux runs: one that can read Matroska and MP4/MOV
// and decode H.264 and HEVC. The user's path first, then the sidecar, each
// "ffmpeg" of the search path, the bare name. The outcome is kept per custom
// path, a negative one too: the probes run once per path and process.
#include "vod_audio_proxy/internal.hpp"

#include "shared/shared.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <tuple>

#include <unistd.h>

namespace app_lib::vod_audio_proxy {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view kDemuxerWords[] = {"matroska", "mov"};
constexpr std::string_view kDecoderNames[] = {"h264", "hevc"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The second whitespace-separated word of a line, if it has one.
std::optional<std::string_view> second_word(std::string_view line) {
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return std::nullopt;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (word == 1) return line.substr(start, i - start);
  }
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> listing(nk::rt::Clock& clock, const std::string& path,
                                                    const char* flag) {
  std::vector<std::string> args;
  args.emplace_back("-hide_banner");
  args.emplace_back(flag);
  // A program that cannot be started, does not finish in time or fails
  // otherwise is simply not capable: its failure text is not kept.
  FfmpegProbeOutput out = co_await run_ffmpeg_probe(clock, path, std::move(args));
  co_return std::move(out.output);
}

std::optional<RemuxChoice> cached_choice(VodAudioProxyState::Impl& st, const std::optional<std::string>& key,
                                         nk::rt::Clock::time_point now) {
  std::lock_guard lock(st.probe_mu);
  const auto& c = st.probe_cache;
  // A search that found nothing is tried again after a while: an ffmpeg
  // installed since then is found without a restart.
  if (c && c->custom_path == key && (c->path || now - c->checked < kFailedProbeKept))
    return RemuxChoice{c->path, c->custom_path_ignored};
  return std::nullopt;
}

}  // namespace

std::optional<RemuxChoice> known_remux_choice(VodAudioProxyState::Impl& st,
                                              const std::optional<std::string>& custom_path) {
  return cached_choice(st, normalize_ffmpeg_path(custom_path), st.rt.clock().now());
}

std::optional<std::string> first_remux_candidate(VodAudioProxyState::Impl& st,
                                                 const std::optional<std::string>& custom_path) {
  // The same checks as before the search runs it: text from the pages runs
  // only once it names an executable file.
  if (const auto key = normalize_ffmpeg_path(custom_path); key && !check_process_arg(*key, "ffmpeg path")) {
    if (auto file = resolve_custom_ffmpeg(*key); file.path) return file.path;
  }
  // A missing sidecar fails its probe at once: the search goes on to the next.
  for (auto& candidate : remux_ffmpeg_candidates(st.locator, std::getenv("PATH"))) {
    if (candidate.find('/') == std::string::npos || ::access(candidate.c_str(), X_OK) == 0) return std::move(candidate);
  }
  return std::nullopt;
}

void push_unique_candidate(std::vector<std::string>& list, std::string candidate) {
  // Exact comparison: two names that differ only in letter case are two
  // files here.
  for (const auto& c : list)
    if (c == candidate) return;
  list.push_back(std::move(candidate));
}

std::vector<std::string> remux_ffmpeg_candidates(const FfmpegLocator& locator, const char* path_env) {
  std::vector<std::string> out;
  const auto known = locator.candidates();
  for (const auto& c : known)
    if (c.source == FfmpegSource::bundled) push_unique_candidate(out, c.path);
  if (path_env) {
    std::stringstream dirs{std::string(path_env)};
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // An empty or relative entry would name a file of the working
      // directory, which is not where anyone installs ffmpeg.
      if (dir.empty() || dir.front() != '/') continue;
      const auto file = std::filesystem::path(dir) / "ffmpeg";
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) push_unique_candidate(out, file.string());
    }
  }
  for (const auto& c : known)
    if (c.source == FfmpegSource::system) push_unique_candidate(out, c.path);
  return out;
}

bool has_required_demuxers(std::string_view output) {
  std::string lower(output);
  for (auto& c : lower) c = ascii_lower(c);
  for (auto word : kDemuxerWords)
    if (lower.find(word) == std::string::npos) return false;
  return true;
}

bool has_decoder_line(std::string_view output, std::string_view name) {
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "-decoders" prints the capability letters, the name and a description.
    auto word = second_word(line);
    if (word && word->size() == 4 && equal_ignoring_ascii_case(*word, name)) return true;
  }
  return false;
}

namespace {

// Both listings at once: each run is mostly ffmpeg loading its libraries, so
// the two cost about one, which is what a first audio switch waits for when
// no warm-up answered before it.
asio::awaitable<std::tuple<std::optional<std::string>, std::optional<std::string>>> both_listings(
    nk::rt::Clock& clock, std::string path) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (listing(clock, path, "-demuxers") && listing(clock, path, "-decoders"));
}

}  // namespace

asio::awaitable<bool> probe_ffmpeg_capabilities(nk::rt::Clock& clock, std::string path) {
  // The pair completes and cancels its halves on one strand: the caller may be
  // on any of the runtime's threads.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [demuxers, decoders] = co_await asio::co_spawn(strand, both_listings(clock, std::move(path)), asio::use_awaitable);
  if (!demuxers || !has_required_demuxers(*demuxers)) co_return false;
  if (!decoders) co_return false;
  for (auto name : kDecoderNames)
    if (!has_decoder_line(*decoders, name)) co_return false;
  co_return true;
}

asio::awaitable<RemuxChoice> check_remux_available(VodAudioProxyState::Impl& st,
                                                   std::optional<std::string> custom_path) {
  const std::optional<std::string> key = normalize_ffmpeg_path(custom_path);
  nk::rt::Clock& clock = st.rt.clock();
  if (auto hit = cached_choice(st, key, clock.now())) co_return *hit;
  auto guard = co_await st.probe_lock.lock();
  // The search this one waited for may have answered the same key.
  if (auto hit = cached_choice(st, key, clock.now())) co_return *hit;

  RemuxChoice choice;
  if (key) {
    // Text from the pages: it runs only once it names an executable file.
    CustomFfmpegFile file;
    if (!check_process_arg(*key, "ffmpeg path")) file = resolve_custom_ffmpeg(*key);
    bool capable = false;
    if (file.path) capable = co_await probe_ffmpeg_capabilities(clock, *file.path);
    if (capable) choice.path = std::move(file.path);
    else choice.custom_path_ignored = true;
  }
  if (!choice.path) {
    for (auto& candidate : remux_ffmpeg_candidates(st.locator, std::getenv("PATH"))) {
      const bool capable = co_await probe_ffmpeg_capabilities(clock, candidate);
      if (capable) {
        choice.path = std::move(candidate);
        break;
      }
    }
    // Passed over for nothing is not worth telling.
    if (!choice.path) choice.custom_path_ignored = false;
  }

  std::lock_guard lock(st.probe_mu);
  st.probe_cache = RemuxProbeCache{key, choice.path, choice.custom_path_ignored, clock.now()};
  co_return choice;
}

void VodAudioProxyState::warm_up(std::chrono::milliseconds after) {
  StatePtr sp = impl_ptr();
  auto body = [](StatePtr st, std::chrono::milliseconds wait) -> asio::awaitable<void> {
    co_await st->rt.clock().sleep_for(wait);
    co_await check_remux_available(*st, std::nullopt);
  };
  auto task = Task::spawn(sp->rt.executor(), body(sp, after), "probe warm-up", log_site());
  std::lock_guard lock(sp->probe_mu);
  sp->warm_up = std::move(task);
}

asio::awaitable<json> vod_audio_remux_available(VodAudioProxyState& state, std::optional<std::string> ffmpeg_path) {
  StatePtr sp = state.impl_ptr();
  RemuxChoice choice = co_await check_remux_available(*sp, std::move(ffmpeg_path));
  json out = json::object();
  out["available"] = choice.path.has_value();
  out["customPathIgnored"] = choice.custom_path_ignored;
  co_return out;
}

}  // namespace app_lib::vod_audio_proxy
