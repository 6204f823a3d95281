/*
 * Builds the error texts with a variable part: the category, a colon, any fixed wording, then the
 * caller's detail copied unaltered, so callers must keep the stream's address out of it.
 */
#include "audio_proxy/errors.hpp"

namespace app_lib::audio_proxy::errors {

std::string bad_url(std::string_view parser_message) { return "OTHER:" + std::string(parser_message); }
std::string server_start_failed(std::string_view m) { return "OTHER:failed to start audio proxy server: " + std::string(m); }
std::string spawn_failed(std::string_view m) { return "OTHER:failed to spawn ffmpeg: " + std::string(m); }

// A status of 404 gives "OTHER:upstream status 404".
std::string upstream_status(int status) { return "OTHER:upstream status " + std::to_string(status); }
std::string upstream_fetch_failed(std::string_view e) { return "OTHER:upstream fetch failed: " + std::string(e); }
std::string upstream_stream_error(std::string_view e) { return "OTHER:upstream stream error: " + std::string(e); }

}  // namespace app_lib::audio_proxy::errors
