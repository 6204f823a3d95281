#pragma once
// Finding an ffmpeg to run, for every module that starts one (the live-audio
// transcoder, the VOD remux). The candidates, in order: the user's own path
// (from the pages, so checked before it is run), "corvexia-ffmpeg" beside the
// executable, "ffmpeg" on the search path. A candidate counts once "-version"
// prints a version line and exits within 2 seconds on the owner's clock. The
// last successful search is kept, keyed by the custom path.
//
// Each module's state owns one FfmpegLocator; error texts have the shared form
// ("NOT_FOUND:...", "PERMISSION:...", "OTHER:...", "TIMEOUT:...").
#include "runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {
class Runtime;
}

namespace app_lib {

// None for none or for a text that is blank after trimming; else the trimmed text.
std::optional<std::string> normalize_ffmpeg_path(const std::optional<std::string>& path);

// "exit code: 1", or "exit code: 0xc0000005" for a code with its top bit set.
std::string ffmpeg_exit_text(std::int64_t code);

// Where a working ffmpeg was found; written "custom", "bundled", "system".
enum class FfmpegSource { custom, bundled, system };
std::string_view source_name(FfmpegSource s);

struct FoundFfmpeg {
  std::string path;
  std::string version;  // the first line of "-version", trimmed
  FfmpegSource source;
};

struct FfmpegLookup {
  std::optional<FoundFfmpeg> found;
  std::optional<std::string> custom_error;  // why the custom path was not taken
};

// The one remembered search: always with a program found.
struct FfmpegProbeCache {
  FoundFfmpeg found;
  std::optional<std::string> custom_error;
  std::optional<std::string> custom_path;  // the key (normalised)
};

struct FfmpegCandidate {
  std::string path;
  FfmpegSource source;
};

struct FfmpegProbeResult {
  std::optional<std::string> version;
  std::string error;  // when version is none
};

// A copy of the cached search when it answers for `custom` and force is off.
std::optional<FfmpegLookup> probe_cache_lookup(const std::optional<FfmpegProbeCache>& cache,
                                               const std::optional<std::string>& custom, bool force);

// What a custom path must be before it is started at all: absolute, an
// existing regular file, executable. None when it is; else the error text.
std::optional<std::string> check_custom_ffmpeg_file(const std::string& path);

// A custom path as it is started: a bare name ("ffmpeg", no slash) is first
// looked up on the search path, as the system's program search would, then the
// file checks above apply to what it names.
struct CustomFfmpegFile {
  std::optional<std::string> path;  // absolute, ready to run
  std::string error;                // when path is none
};
CustomFfmpegFile resolve_custom_ffmpeg(const std::string& path);

// What a probe run printed on its standard output (UTF-8, invalid sequences
// replaced), or why there is nothing: the start failed ("NOT_FOUND:...",
// "PERMISSION:...", "OTHER:..."), the wait failed ("OTHER:..."), or the
// program did not exit within 2 s on `clock` ("TIMEOUT:{path} did not exit
// within 2000ms"; the child is then killed and reaped on a thread of its own,
// so the time-out is reported at once). The output is read while the program
// runs, so a long listing cannot fill the pipe and stall it; the exit status
// is not looked at.
struct FfmpegProbeOutput {
  std::optional<std::string> output;
  std::string error;  // when output is none
};
boost::asio::awaitable<FfmpegProbeOutput> run_ffmpeg_probe(nk::rt::Clock& clock, std::string path,
                                                           std::vector<std::string> args);

// Runs "{path} -version" and reads its first line, with the limits of run_ffmpeg_probe.
boost::asio::awaitable<FfmpegProbeResult> probe_ffmpeg_version(nk::rt::Clock& clock, std::string path);

class FfmpegLocator {
public:
  // Probes run on the runtime's clock at the time of the probe.
  explicit FfmpegLocator(nk::rt::Runtime& rt);
  FfmpegLocator(const FfmpegLocator&) = delete;
  FfmpegLocator& operator=(const FfmpegLocator&) = delete;

  // Where the sidecar is looked for; without it, the directory of /proc/self/exe.
  void set_exe_dir(std::filesystem::path dir);
  // The candidates after the custom path. Whether the sidecar exists is not
  // checked here: the probe finds out.
  std::vector<FfmpegCandidate> candidates() const;

  // The search. A custom path that is refused or fails its probe leaves its
  // error in custom_error and the other candidates are still tried; a custom
  // program is taken only when its version line begins with "ffmpeg version".
  // Never throws but for the awaiting task's cancellation.
  boost::asio::awaitable<FfmpegLookup> lookup(std::optional<std::string> custom_path, bool force);

private:
  std::optional<std::filesystem::path> executable_dir() const;
  boost::asio::awaitable<FfmpegProbeResult> run_probe(const std::string& path);

  nk::rt::Runtime& rt_;
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> exe_dir_;
  std::optional<FfmpegProbeCache> cache_;
};

}  // namespace app_lib
