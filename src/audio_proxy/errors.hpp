#pragma once
// Every text this module reports, built in one place. They reach the pages as
// command rejections or as the detail of "nk:audioproxy-error"; the interface
// picks its message by the category before the colon. None of them ever
// carries the stream's address.
#include "shared/errors.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::audio_proxy::errors {

// register_audio_transcode
std::string bad_url(std::string_view parser_message);
inline constexpr std::string_view kNotHttp = "OTHER:url must be http or https";
inline constexpr std::string_view kFfmpegNotFound = "NOT_FOUND:ffmpeg binary not found";
std::string server_start_failed(std::string_view system_message);
std::string spawn_failed(std::string_view system_message);
inline constexpr std::string_view kNoStdin = "OTHER:ffmpeg stdin unavailable";
inline constexpr std::string_view kNoStdout = "OTHER:ffmpeg stdout unavailable";
inline constexpr std::string_view kNoStderr = "OTHER:ffmpeg stderr unavailable";

// The upstream pump
std::string upstream_status(int status);
std::string upstream_fetch_failed(std::string_view client_error);
std::string upstream_stream_error(std::string_view client_error);
inline constexpr std::string_view kUpstreamNoData = "OTHER:upstream sent no data";

// The watchdog: the texts of every ffmpeg watch.
using shared_errors::ffmpeg_exited;
using shared_errors::ffmpeg_wait_failed;
using shared_errors::kNoFirstOutput;
using shared_errors::output_stalled;

// Loopback answers
inline constexpr std::string_view kUnknownSession = "unknown session";
inline constexpr std::string_view kResponseBuildFailed = "response build failed";

}  // namespace app_lib::audio_proxy::errors
