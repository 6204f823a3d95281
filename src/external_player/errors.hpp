#pragma once
// Every text this module reports, built in one place. The command's failures
// carry a category ("NOT_FOUND:", "PERMISSION:", "TIMEOUT:", "OTHER:"); the
// "IPC:" texts of a failed hand-over to mpv only reach the log.
#include <string>
#include <string_view>

namespace app_lib::external_player::errors {

// Path checks and starts
inline constexpr std::string_view kEmptyPath = "NOT_FOUND:player path is empty";
std::string no_file_at(std::string_view path);
inline constexpr std::string_view kPathVerified = "(path verified)";
inline constexpr std::string_view kNotAbsolute = "OTHER:player path must be an absolute path";
std::string not_a_media_player(std::string_view path);
std::string spawn_failed(int code);
std::string probe_failed(std::string_view message);
std::string probe_timeout(std::string_view path, int ms);
std::string join_failed(std::string_view message);
std::string unknown_mode(std::string_view mode);
std::string socket_dir_failed(std::string_view message);

// mpv's IPC
std::string ipc_failed(std::string_view message);
inline constexpr std::string_view kNoReply = "IPC:no reply from mpv";
inline constexpr std::string_view kEmptyReply = "IPC:empty reply from mpv";
std::string mpv_replied(std::string_view mpv_error);
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";

// Log records (target app_lib::external_player)
inline constexpr std::string_view kLogTarget = "app_lib::external_player";
std::string reuse_send_failed(std::string_view error);

}  // namespace app_lib::external_player::errors
