#pragma once
// Every text this module reports, built in one place: command rejections, the
// `error` of a failed kind, and its log lines. None of them carries a request
// address (it may hold credentials).
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::warmup::errors {

// Commands
inline constexpr std::string_view kNoDataDir = "OTHER:the application data directory is unknown";
std::string create_dir_failed(std::string_view system_message);
inline constexpr std::string_view kJobNotFound = "NOT_FOUND:job";
inline constexpr std::string_view kKindNotFound = "NOT_FOUND:kind";
inline constexpr std::string_view kStepNotFound = "NOT_FOUND:step";
std::string read_failed(std::string_view system_message);

// A kind's download
std::string request_failed(std::string_view client_message);
std::string upstream_status(int status);
std::string file_failed(std::string_view system_message);
inline constexpr std::string_view kNoData = "OTHER:upstream sent no data";
inline constexpr std::string_view kCancelled = "OTHER:cancelled";
inline constexpr std::string_view kNoCandidates = "OTHER:no candidates available";
inline constexpr std::string_view kReadTimeout = "OTHER:timed out waiting for more of the response";
inline constexpr std::string_view kRedirectNotPublic = "BLOCKED:redirect to a non-public address";
std::string too_large(std::uint64_t limit);

// Log lines (target app_lib::warmup)
std::string remove_staged_failed(std::string_view system_message);
std::string sweep_subdir_failed(std::string_view system_message);
std::string sweep_dir_failed(std::string_view system_message);

}  // namespace app_lib::warmup::errors
