#include "audio_proxy/errors.hpp"

#include "audio_proxy/audio_proxy.hpp"

#include <cstdio>

namespace app_lib::audio_proxy {

std::string ffmpeg_exit_text(std::int64_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (code >= 0x80000000LL || (code < 0 && (bits & 0x80000000u))) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", bits);
    return std::string("exit code: 0x") + buf;
  }
  return "exit code: " + std::to_string(code);
}

namespace errors {

std::string bad_url(std::string_view parser_message) { return "OTHER:" + std::string(parser_message); }
std::string server_start_failed(std::string_view m) { return "OTHER:failed to start audio proxy server: " + std::string(m); }
std::string spawn_failed(std::string_view m) { return "OTHER:failed to spawn ffmpeg: " + std::string(m); }

std::string upstream_status(int status) { return "OTHER:upstream status " + std::to_string(status); }
std::string upstream_fetch_failed(std::string_view e) { return "OTHER:upstream fetch failed: " + std::string(e); }
std::string upstream_stream_error(std::string_view e) { return "OTHER:upstream stream error: " + std::string(e); }

std::string output_stalled(int seconds, std::string_view tail) {
  return "TIMEOUT:no output from ffmpeg for " + std::to_string(seconds) + "s" + std::string(tail);
}
std::string ffmpeg_exited(std::int64_t code, std::string_view tail) {
  return "OTHER:ffmpeg exited with " + ffmpeg_exit_text(code) + std::string(tail);
}
std::string ffmpeg_wait_failed(std::string_view m, std::string_view tail) {
  return "OTHER:ffmpeg wait failed: " + std::string(m) + std::string(tail);
}

std::string probe_not_found(std::string_view m) { return "NOT_FOUND:" + std::string(m); }
std::string probe_permission(std::string_view m) { return "PERMISSION:" + std::string(m); }
std::string probe_other(std::string_view m) { return "OTHER:" + std::string(m); }
std::string probe_timeout(std::string_view path, int ms) {
  return "TIMEOUT:" + std::string(path) + " did not exit within " + std::to_string(ms) + "ms";
}
std::string probe_join(std::string_view m) { return "OTHER:join: " + std::string(m); }

}  // namespace errors
}  // namespace app_lib::audio_proxy
