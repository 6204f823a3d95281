/*
 * Builds the two error texts that need a run-time detail, appending the caller's message to a
 * fixed "OTHER:" prefix.
 */
#include "vod_proxy/errors.hpp"

namespace app_lib::vod_proxy::errors {

std::string bad_url(std::string_view parser_message) { return "OTHER:" + std::string(parser_message); }

std::string server_start_failed(std::string_view m) {
  return "OTHER:failed to start vod proxy server: " + std::string(m);
}

}  // namespace app_lib::vod_proxy::errors
