#include "vod_proxy/errors.hpp"

namespace app_lib::vod_proxy::errors {

std::string bad_url(std::string_view url) {
  // The parser says only whether it could; name the commonest reason the way
  // a URL parser words it, without repeating the address.
  const bool has_scheme = url.find(':') != std::string_view::npos;
  return std::string("OTHER:") + (has_scheme ? "invalid URL" : "relative URL without a base");
}

std::string server_start_failed(std::string_view m) {
  return "OTHER:failed to start vod proxy server: " + std::string(m);
}

}  // namespace app_lib::vod_proxy::errors
