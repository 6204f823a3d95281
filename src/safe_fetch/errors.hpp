#pragma once
// Every text the probe reports, built in one place. None of them carries the
// address that was probed.
#include <string>
#include <string_view>

namespace app_lib::safe_fetch::errors {

// The address
std::string bad_url(std::string_view parser_message);
inline constexpr std::string_view kNotHttp = "BLOCKED:url must be http or https";
inline constexpr std::string_view kNoHost = "BLOCKED:url has no host";
inline constexpr std::string_view kNoPort = "BLOCKED:url has no resolvable port";

// The resolution and the guard
std::string dns_worker_failed(std::string_view runtime_message);
std::string dns_failed(std::string_view system_message);
inline constexpr std::string_view kNoAddress = "BLOCKED:hostname did not resolve to any address";
inline constexpr std::string_view kNotPublic = "BLOCKED:hostname resolves to a non-public address";

// Time, the client and the exchange
inline constexpr std::string_view kDeadline = "TIMEOUT:deadline exceeded";
std::string request_timed_out(std::string_view client_message);
std::string request_failed(std::string_view client_message);
inline constexpr std::string_view kTooManyRedirects = "OTHER:too many redirects";
inline constexpr std::string_view kMissingLocation = "OTHER:redirect missing location";
inline constexpr std::string_view kDeclaredTooLarge = "TOO_LARGE:content-length exceeds cap";
inline constexpr std::string_view kBodyTooLarge = "TOO_LARGE:body exceeded cap";

// The log record of a failed request or body read.
std::string request_failed_record(std::string_view client_message);

}  // namespace app_lib::safe_fetch::errors
