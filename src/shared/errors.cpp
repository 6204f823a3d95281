/*
 * Joins a category, a fixed phrase and the caller's values into one string, without escaping or
 * shortening them. The views are copied, so their buffers need not outlive the call. The wording
 * of an exit code comes from ffmpeg_exit_text.
 */
#include "shared/errors.hpp"

#include "shared/ffmpeg_locator.hpp"

namespace app_lib::shared_errors {

std::string arg_has_nul(std::string_view label) { return "OTHER:" + std::string(label) + " contains NUL byte"; }
std::string arg_has_newline(std::string_view label) { return "OTHER:" + std::string(label) + " contains newline"; }

std::string probe_not_found(std::string_view m) { return "NOT_FOUND:" + std::string(m); }
std::string probe_permission(std::string_view m) { return "PERMISSION:" + std::string(m); }
std::string probe_other(std::string_view m) { return "OTHER:" + std::string(m); }
std::string probe_timeout(std::string_view path, int ms) {
  return "TIMEOUT:" + std::string(path) + " did not exit within " + std::to_string(ms) + "ms";
}
// The category still ends at the first colon: "boom" gives "OTHER:join: boom".
std::string probe_join(std::string_view m) { return "OTHER:join: " + std::string(m); }

std::string output_stalled(int seconds, std::string_view tail) {
  return "TIMEOUT:no output from ffmpeg for " + std::to_string(seconds) + "s" + std::string(tail);
}
// The tail brings its own leading space: code 1 with " (a | b)" gives "OTHER:ffmpeg exited with
// exit code: 1 (a | b)".
std::string ffmpeg_exited(std::int64_t code, std::string_view tail) {
  return "OTHER:ffmpeg exited with " + ffmpeg_exit_text(code) + std::string(tail);
}
std::string ffmpeg_wait_failed(std::string_view m, std::string_view tail) {
  return "OTHER:ffmpeg wait failed: " + std::string(m) + std::string(tail);
}

}  // namespace app_lib::shared_errors
