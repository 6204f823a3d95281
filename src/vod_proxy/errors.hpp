#pragma once
// Every text this module reports, built in one place: command rejections and
// the plain-text bodies of the loopback server's refusals. None of them ever
// carries the title's address.
#include <string>
#include <string_view>

namespace app_lib::vod_proxy::errors {

// register_vod_proxy
std::string bad_url(std::string_view parser_message);
inline constexpr std::string_view kNotHttp = "OTHER:url must be http or https";
std::string server_start_failed(std::string_view system_message);

// Loopback answers
inline constexpr std::string_view kUnknownSession = "unknown session";
inline constexpr std::string_view kUpstreamFailed = "upstream request failed";
inline constexpr std::string_view kResponseBuildFailed = "response build failed";

}  // namespace app_lib::vod_proxy::errors
