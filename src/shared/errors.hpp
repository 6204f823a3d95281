#pragma once
// Every text the shared pieces report, built in one place. They reach the
// pages inside the owning module's answers; the interface picks its message by
// the category before the colon.
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::shared_errors {

// check_process_arg: the label names the value, the value itself never appears.
std::string arg_has_nul(std::string_view label);
std::string arg_has_newline(std::string_view label);

// The ffmpeg version probe
std::string probe_not_found(std::string_view system_message);
std::string probe_permission(std::string_view system_message);
std::string probe_other(std::string_view message);
inline constexpr std::string_view kProbeNoOutput = "OTHER:ffmpeg -version produced no output";
std::string probe_timeout(std::string_view path, int ms);
std::string probe_join(std::string_view message);

// A custom ffmpeg path that is not run, or not taken
inline constexpr std::string_view kCustomNotAbsolute = "OTHER:ffmpeg path must be an absolute path";
inline constexpr std::string_view kCustomNotAFile = "OTHER:ffmpeg path is not a regular file";
inline constexpr std::string_view kCustomNotFfmpeg =
    "OTHER:ffmpeg path is not ffmpeg: its -version output does not begin with \"ffmpeg version\"";

// The watch of a running ffmpeg; `tail` is its stderr tail, " (a | b)" or "".
inline constexpr std::string_view kNoFirstOutput = "TIMEOUT:no output from ffmpeg within 10s";
std::string output_stalled(int seconds, std::string_view tail);
std::string ffmpeg_exited(std::int64_t code, std::string_view tail);
std::string ffmpeg_wait_failed(std::string_view system_message, std::string_view tail);

}  // namespace app_lib::shared_errors
