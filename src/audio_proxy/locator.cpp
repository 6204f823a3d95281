// Finding an ffmpeg: the user's path, then the sidecar beside the executable,
// then "ffmpeg" on the search path. A candidate counts once "-version" prints
// a version line and exits within 2 seconds. The last success is cached.
#include "audio_proxy/internal.hpp"

#include "shared/shared.hpp"
#include "runtime/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace app_lib::audio_proxy {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kProbeLimitMs = 2000;
constexpr std::string_view kSidecarName = "corvexia-ffmpeg";
constexpr std::size_t kMaxVersionOutput = 1 << 20;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f, min = 0x80;
    else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f, min = 0x800;
    else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07, min = 0x10000;
    // The lead byte and its n continuation bytes must all be there.
    bool ok = n > 0 && i + n < s.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (ok) {
      out.append(s.substr(i, n + 1));
      i += n + 1;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// What the child printed, read once it has exited: everything is in the pipe.
std::variant<std::string, std::string> drain(int fd) {
  std::string all;
  if (fd < 0) return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(all));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (all.size() < kMaxVersionOutput) all.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // A helper of the program may still hold the pipe: what is there is all we take.
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(all));
}

}  // namespace

std::optional<std::string> normalize_ffmpeg_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string t = trim(*path);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string_view source_name(FfmpegSource s) {
  switch (s) {
    case FfmpegSource::custom: return "custom";
    case FfmpegSource::bundled: return "bundled";
    case FfmpegSource::system: return "system";
  }
  return "system";
}

std::vector<Candidate> ffmpeg_candidates(AudioProxyState::Impl& st) {
  std::vector<Candidate> out;
  // Whether the sidecar exists is not checked here: the probe finds out.
  if (auto dir = st.executable_dir()) out.push_back({(*dir / kSidecarName).string(), FfmpegSource::bundled});
  out.push_back({"ffmpeg", FfmpegSource::system});
  return out;
}

asio::awaitable<ProbeResult> probe_ffmpeg_version(nk::rt::Runtime& rt, std::string path) {
  using namespace asio::experimental::awaitable_operators;
  nk::rt::SpawnOptions opts;
  opts.argv = {path, "-version"};
  opts.pipe_stdout = true;
  // Its diagnostics are of no use here, and an unread pipe could block it.
  opts.pipe_stderr = false;
  nk::rt::Child child;
  try {
    child = nk::rt::spawn(opts);
  } catch (const std::system_error& e) {
    const int ev = e.code().value();
    const std::string msg = e.code().message();
    if (ev == ENOENT) co_return ProbeResult{std::nullopt, errors::probe_not_found(msg)};
    if (ev == EACCES || ev == EPERM) co_return ProbeResult{std::nullopt, errors::probe_permission(msg)};
    co_return ProbeResult{std::nullopt, errors::probe_other(msg)};
  }

  ChildExit exit(child);
  auto r = co_await (exit.wait() || rt.clock().sleep_for(std::chrono::milliseconds(kProbeLimitMs)));
  if (r.index() == 1) {
    child.kill();
    // Waited for on a thread of its own, so the time-out is reported at once.
    app_lib::reap_child_thread(std::move(child));
    co_return ProbeResult{std::nullopt, errors::probe_timeout(path, kProbeLimitMs)};
  }
  auto& res = std::get<0>(r);
  if (!res.status) co_return ProbeResult{std::nullopt, errors::probe_other(res.error)};

  auto out = drain(child.stdout_fd());
  if (out.index() == 1) co_return ProbeResult{std::nullopt, errors::probe_other(std::get<1>(out))};
  const std::string& text = std::get<0>(out);
  // The exit status is not looked at: a version line is what counts.
  std::string_view first(text);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string version = trim(utf8_lossy(first));
  if (version.empty()) co_return ProbeResult{std::nullopt, std::string(errors::kProbeNoOutput)};
  co_return ProbeResult{std::move(version), {}};
}

namespace {

asio::awaitable<ProbeResult> run_probe(AudioProxyState::Impl& st, const std::string& path) {
  std::string failure;
  try {
    co_return co_await probe_ffmpeg_version(st.rt, path);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return ProbeResult{std::nullopt, errors::probe_join(failure)};
}

}  // namespace

std::optional<FfmpegLookup> probe_cache_lookup(const std::optional<FfmpegProbeCache>& cache,
                                               const std::optional<std::string>& custom, bool force) {
  if (force || !cache || cache->custom_path != custom) return std::nullopt;
  return FfmpegLookup{cache->found, cache->custom_error};
}

asio::awaitable<FfmpegLookup> check_transcode_available(AudioProxyState::Impl& st,
                                                        std::optional<std::string> custom_path, bool force) {
  const std::optional<std::string> custom = normalize_ffmpeg_path(custom_path);

  std::optional<FfmpegLookup> hit;
  {
    std::lock_guard lock(st.cache_mu);
    hit = probe_cache_lookup(st.probe_cache, custom, force);
  }
  if (hit) {
    // A program that was removed since it was found would make the next
    // spawn fail: such an entry is forgotten and the search runs again.
    if (nk::rt::find_on_path(hit->found->path)) co_return *hit;
    std::lock_guard lock(st.cache_mu);
    if (st.probe_cache && st.probe_cache->found.path == hit->found->path && st.probe_cache->custom_path == custom)
      st.probe_cache.reset();
  }

  FfmpegLookup out;
  if (custom) {
    if (auto refusal = app_lib::check_process_arg(*custom, "ffmpeg path")) {
      out.custom_error = std::move(refusal);
    } else {
      ProbeResult p = co_await run_probe(st, *custom);
      if (p.version) out.found = FoundFfmpeg{*custom, std::move(*p.version), FfmpegSource::custom};
      else out.custom_error = std::move(p.error);
    }
  }
  if (!out.found) {
    for (const auto& c : ffmpeg_candidates(st)) {
      ProbeResult p = co_await run_probe(st, c.path);
      if (p.version) {
        out.found = FoundFfmpeg{c.path, std::move(*p.version), c.source};
        break;
      }
    }
  }
  // Only successes are kept: a page that asks again after installing ffmpeg
  // gets a fresh search.
  if (out.found) {
    std::lock_guard lock(st.cache_mu);
    st.probe_cache = FfmpegProbeCache{*out.found, out.custom_error, custom};
  }
  co_return out;
}

asio::awaitable<json> audio_transcode_available(AudioProxyState& state, std::optional<std::string> custom_path,
                                                std::optional<bool> force) {
  StatePtr sp = state.impl_ptr();
  FfmpegLookup r = co_await check_transcode_available(*sp, std::move(custom_path), force.value_or(false));
  json out = json::object();
  out["available"] = r.found.has_value();
  out["version"] = r.found ? json(r.found->version) : json(nullptr);
  out["path"] = r.found ? json(r.found->path) : json(nullptr);
  out["source"] = r.found ? json(std::string(source_name(r.found->source))) : json(nullptr);
  out["customError"] = r.custom_error ? json(*r.custom_error) : json(nullptr);
  co_return out;
}

}  // namespace app_lib::audio_proxy
