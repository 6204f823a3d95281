/*
 * Builds the error texts that carry a detail known only at run time, each starting with its
 * category.
 */
#include "vod_audio_proxy/errors.hpp"

namespace app_lib::vod_audio_proxy::errors {

std::string bad_url(std::string_view parser_message) { return "OTHER:" + std::string(parser_message); }
std::string server_start_failed(std::string_view m) {
  return "OTHER:failed to start vod audio proxy server: " + std::string(m);
}
std::string spawn_failed(std::string_view m) { return "OTHER:failed to spawn ffmpeg: " + std::string(m); }

// The tail brings its own leading space: 600 and " (a | b)" give "TIMEOUT:playback client
// disconnected for 600s (a | b)".
std::string client_disconnected(int seconds, std::string_view tail) {
  return "TIMEOUT:playback client disconnected for " + std::to_string(seconds) + "s" + std::string(tail);
}

}  // namespace app_lib::vod_audio_proxy::errors
