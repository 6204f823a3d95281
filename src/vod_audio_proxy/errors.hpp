#pragma once
// Every text this module reports, built in one place. They reach the pages as
// command rejections, as the detail of "nk:vodaudio-error" or as the bodies of
// the loopback server's refusals; the interface picks its message by the
// category before the colon. None of them ever carries the title's address.
#include "shared/errors.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::vod_audio_proxy::errors {

// register_vod_audio_remux
std::string bad_url(std::string_view parser_message);
inline constexpr std::string_view kNotHttp = "OTHER:url must be http or https";
inline constexpr std::string_view kFfmpegNotFound =
    "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found";
std::string server_start_failed(std::string_view system_message);
std::string spawn_failed(std::string_view system_message);
inline constexpr std::string_view kNoStdout = "OTHER:ffmpeg stdout unavailable";
inline constexpr std::string_view kNoStderr = "OTHER:ffmpeg stderr unavailable";

// The supervisor: the texts of every ffmpeg watch, and the player given up;
// `tail` is the stderr suffix, " (a | b)" or "".
using shared_errors::ffmpeg_exited;
using shared_errors::ffmpeg_wait_failed;
using shared_errors::kNoFirstOutput;
using shared_errors::output_stalled;
std::string client_disconnected(int seconds, std::string_view tail);

// Loopback answers
inline constexpr std::string_view kUnknownSession = "unknown session";
inline constexpr std::string_view kSessionInactive = "session is no longer active";
inline constexpr std::string_view kResponseBuildFailed = "response build failed";
inline constexpr std::string_view kUpstreamFailed = "upstream request failed";

}  // namespace app_lib::vod_audio_proxy::errors
