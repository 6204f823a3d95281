// The ffmpeg command line of a remux, and whether ffmpeg reads the title
// itself or through the forward route.
#include "vod_audio_proxy/internal.hpp"

#include "runtime/url.hpp"

#include <charconv>

namespace app_lib::vod_audio_proxy {

namespace {

// A seek of less than this is not worth the key-frame jump it costs.
constexpr double kMinSeekSeconds = 0.1;

}  // namespace

bool is_loopback_http_url(std::string_view url) {
  auto parsed = nk::rt::Url::parse(url);
  if (!parsed || parsed->scheme() != "http") return false;
  const std::string host = parsed->hostname();
  return host == "127.0.0.1" || host == "localhost";
}

std::string format_start_seconds(double seconds) {
  // Fixed notation without a precision is the shortest text that reads back
  // as the same value: 60 -> "60", 0.25 -> "0.25", never "1e+20".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(seconds);
  return std::string(buf, end);
}

std::vector<std::string> ffmpeg_remux_args(const std::string& input, std::uint32_t audio_stream_index,
                                           double start_seconds, bool transcode_audio) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning"};
  // Not a number, negative or tiny: no seek. Before "-i", the seek jumps to
  // the key frame before the start instead of decoding up to it.
  if (start_seconds > kMinSeekSeconds) {
    a.insert(a.end(), {"-noaccurate_seek", "-ss", format_start_seconds(start_seconds)});
  }
  // The "?" makes a missing audio stream no error: the output is video only.
  a.insert(a.end(), {"-i", input, "-map", "0:v:0", "-map", "0:a:" + std::to_string(audio_stream_index) + "?",
                     "-c:v", "copy"});
  if (transcode_audio) {
    a.insert(a.end(), {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"});
  } else {
    a.insert(a.end(), {"-c:a", "copy"});
  }
  a.insert(a.end(), {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"});
  return a;
}

}  // namespace app_lib::vod_audio_proxy
