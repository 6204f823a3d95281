#include "shared/ffmpeg_locator.hpp"
#include "shared/unicode_text.hpp"

#include "shared/child_exit.hpp"
#include "shared/errors.hpp"
#include "shared/shared.hpp"

#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <variant>

namespace app_lib {

namespace asio = boost::asio;
namespace errors = shared_errors;

namespace {

constexpr int kProbeLimitMs = 2000;
constexpr std::string_view kSidecarName = "corvexia-ffmpeg";
constexpr std::string_view kVersionPrefix = "ffmpeg version";
constexpr std::size_t kMaxProbeOutput = 1 << 20;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// What is left in the pipe once the child has exited, without waiting: a
// helper of the program may still hold the pipe open, and what is there is all
// we take. The error text when reading fails, else empty.
std::string drain_nonblocking(int fd, std::string& all) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (all.size() < kMaxProbeOutput) all.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return std::strerror(errno);
  }
  return {};
}

// Reads the pipe until its end; a cancelled or failed read ends it quietly
// (what was read stays in `all`).
asio::awaitable<void> read_to_end(asio::posix::stream_descriptor& pipe, std::string& all) {
  std::vector<char> buf(16 * 1024);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0 && all.size() < kMaxProbeOutput) all.append(buf.data(), n);
    if (ec || n == 0) co_return;
  }
}

// The child's exit, with everything it printed before it.
asio::awaitable<ChildExit::Result> exit_with_output(ChildExit& exit, asio::posix::stream_descriptor& pipe,
                                                     std::string& all, std::string& read_error) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (exit.wait() || read_to_end(pipe, all));
  ChildExit::Result result;
  if (first.index() == 0) result = std::get<0>(first);
  else result = co_await exit.wait();  // the output ended first, as it usually does
  read_error = drain_nonblocking(pipe.native_handle(), all);
  co_return result;
}

// The system's refusal to start (or look at) a program, by its kind.
std::string start_error(int ev, const std::string& message) {
  if (ev == ENOENT || ev == ENOTDIR) return errors::probe_not_found(message);
  if (ev == EACCES || ev == EPERM) return errors::probe_permission(message);
  return errors::probe_other(message);
}

}  // namespace

std::optional<std::string> normalize_ffmpeg_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string t = trim(*path);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string ffmpeg_exit_text(std::int64_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (code >= 0x80000000LL || (code < 0 && (bits & 0x80000000u))) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", bits);
    return std::string("exit code: 0x") + buf;
  }
  return "exit code: " + std::to_string(code);
}

std::string_view source_name(FfmpegSource s) {
  switch (s) {
    case FfmpegSource::custom: return "custom";
    case FfmpegSource::bundled: return "bundled";
    case FfmpegSource::system: return "system";
  }
  return "system";
}

std::optional<FfmpegLookup> probe_cache_lookup(const std::optional<FfmpegProbeCache>& cache,
                                               const std::optional<std::string>& custom, bool force) {
  if (force || !cache || cache->custom_path != custom) return std::nullopt;
  return FfmpegLookup{cache->found, cache->custom_error};
}

std::optional<std::string> check_custom_ffmpeg_file(const std::string& path) {
  // A bare or relative name would be resolved against the search path or the
  // working directory: something other than what the user picked could run.
  if (path.empty() || path.front() != '/') return std::string(errors::kCustomNotAbsolute);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int ev = errno;
    return start_error(ev, std::strerror(ev));
  }
  if (!S_ISREG(st.st_mode)) return std::string(errors::kCustomNotAFile);
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || ::access(path.c_str(), X_OK) != 0)
    return errors::probe_permission(std::strerror(EACCES));
  return std::nullopt;
}

CustomFfmpegFile resolve_custom_ffmpeg(const std::string& path) {
  std::string file = path;
  if (!path.empty() && path.find('/') == std::string::npos) {
    // What the settings page shows when the user types the program's name:
    // the file it stands for, not a refusal for a path that is not absolute.
    auto found = nk::rt::find_on_path(path);
    if (!found) return {std::nullopt, errors::probe_not_found(std::strerror(ENOENT))};
    file = found->string();
  }
  // A search path entry that is empty or relative gives a relative file,
  // which the check below still refuses.
  if (auto refusal = check_custom_ffmpeg_file(file)) return {std::nullopt, std::move(*refusal)};
  return {std::move(file), {}};
}

namespace {

asio::awaitable<FfmpegProbeOutput> probe_on_strand(nk::rt::Clock& clock, std::string path,
                                                   std::vector<std::string> args) {
  using namespace asio::experimental::awaitable_operators;
  nk::rt::SpawnOptions opts;
  opts.argv.push_back(path);
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.pipe_stdout = true;
  // Its diagnostics are of no use here, and an unread pipe could block it.
  opts.pipe_stderr = false;
  nk::rt::Child child;
  try {
    child = nk::rt::spawn(opts);
  } catch (const std::system_error& e) {
    co_return FfmpegProbeOutput{std::nullopt, start_error(e.code().value(), e.code().message())};
  }

  ChildExit exit(child);
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, child.take_stdout());
  std::string all, read_error;
  auto r = co_await (exit_with_output(exit, pipe, all, read_error) ||
                     clock.sleep_for(std::chrono::milliseconds(kProbeLimitMs)));
  if (r.index() == 1) {
    child.kill();
    reap_child_thread(std::move(child));
    co_return FfmpegProbeOutput{std::nullopt, errors::probe_timeout(path, kProbeLimitMs)};
  }
  auto& res = std::get<0>(r);
  if (!res.status) co_return FfmpegProbeOutput{std::nullopt, errors::probe_other(res.error)};
  if (!read_error.empty()) co_return FfmpegProbeOutput{std::nullopt, errors::probe_other(read_error)};
  co_return FfmpegProbeOutput{utf8_lossy(all), {}};
}

}  // namespace

asio::awaitable<FfmpegProbeOutput> run_ffmpeg_probe(nk::rt::Clock& clock, std::string path,
                                                    std::vector<std::string> args) {
  // The races inside run their branches on the awaiting coroutine's
  // executor; a caller on the runtime's many threads would have them
  // complete and cancel one another concurrently. A strand of its own
  // serialises them.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto body = probe_on_strand(clock, std::move(path), std::move(args));
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

asio::awaitable<FfmpegProbeResult> probe_ffmpeg_version(nk::rt::Clock& clock, std::string path) {
  std::vector<std::string> args;
  args.emplace_back("-version");
  FfmpegProbeOutput out = co_await run_ffmpeg_probe(clock, std::move(path), std::move(args));
  if (!out.output) co_return FfmpegProbeResult{std::nullopt, std::move(out.error)};
  // The exit status is not looked at: a version line is what counts.
  std::string_view first(*out.output);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string version = trim(first);
  if (version.empty()) co_return FfmpegProbeResult{std::nullopt, std::string(errors::kProbeNoOutput)};
  co_return FfmpegProbeResult{std::move(version), {}};
}

// ---- FfmpegLocator ------------------------------------------------------------------

FfmpegLocator::FfmpegLocator(nk::rt::Runtime& rt) : rt_(rt) {}

void FfmpegLocator::set_exe_dir(std::filesystem::path dir) {
  std::lock_guard lock(mu_);
  exe_dir_ = std::move(dir);
}

std::optional<std::filesystem::path> FfmpegLocator::executable_dir() const {
  {
    std::lock_guard lock(mu_);
    if (exe_dir_) return exe_dir_;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::vector<FfmpegCandidate> FfmpegLocator::candidates() const {
  std::vector<FfmpegCandidate> out;
  if (auto dir = executable_dir()) out.push_back({(*dir / kSidecarName).string(), FfmpegSource::bundled});
  out.push_back({"ffmpeg", FfmpegSource::system});
  return out;
}

asio::awaitable<FfmpegProbeResult> FfmpegLocator::run_probe(const std::string& path) {
  std::string failure;
  try {
    co_return co_await probe_ffmpeg_version(rt_.clock(), path);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return FfmpegProbeResult{std::nullopt, errors::probe_join(failure)};
}

asio::awaitable<FfmpegLookup> FfmpegLocator::lookup(std::optional<std::string> custom_path, bool force) {
  const std::optional<std::string> custom = normalize_ffmpeg_path(custom_path);

  std::optional<FfmpegLookup> hit;
  {
    std::lock_guard lock(mu_);
    hit = probe_cache_lookup(cache_, custom, force);
  }
  if (hit) {
    // A program that was removed since it was found would make the next
    // spawn fail: such an entry is forgotten and the search runs again.
    const auto& f = *hit->found;
    const bool still_there = f.source == FfmpegSource::custom ? !check_custom_ffmpeg_file(f.path)
                                                              : nk::rt::find_on_path(f.path).has_value();
    if (still_there) co_return *hit;
    std::lock_guard lock(mu_);
    if (cache_ && cache_->found.path == f.path && cache_->custom_path == custom) cache_.reset();
  }

  FfmpegLookup out;
  if (custom) {
    // Text from the pages: nothing runs until it names an executable file,
    // and it is used only when it answers like ffmpeg.
    CustomFfmpegFile file;
    if (auto refusal = check_process_arg(*custom, "ffmpeg path")) file.error = std::move(*refusal);
    else file = resolve_custom_ffmpeg(*custom);
    if (!file.path) {
      out.custom_error = std::move(file.error);
    } else {
      FfmpegProbeResult p = co_await run_probe(*file.path);
      if (!p.version) out.custom_error = std::move(p.error);
      else if (p.version->rfind(kVersionPrefix, 0) != 0) out.custom_error = std::string(errors::kCustomNotFfmpeg);
      else out.found = FoundFfmpeg{*file.path, std::move(*p.version), FfmpegSource::custom};
    }
  }
  if (!out.found) {
    for (const auto& c : candidates()) {
      FfmpegProbeResult p = co_await run_probe(c.path);
      if (p.version) {
        out.found = FoundFfmpeg{c.path, std::move(*p.version), c.source};
        break;
      }
    }
  }
  // Only successes are kept: a page that asks again after installing ffmpeg
  // gets a fresh search.
  if (out.found) {
    std::lock_guard lock(mu_);
    cache_ = FfmpegProbeCache{*out.found, out.custom_error, custom};
  }
  co_return out;
}

}  // namespace app_lib
