/*
 * Builds the failure texts that need a run-time value. Each function copies its string_view
 * arguments into a new string, so callers may pass temporaries. Apart from the log line of
 * reuse_send_failed, every text opens with a category, and only spawn_failed picks it from its
 * input.
 */
#include "external_player/errors.hpp"

#include "shared/bounded_child.hpp"

#include <cerrno>

namespace app_lib::external_player::errors {

std::string no_file_at(std::string_view path) { return "NOT_FOUND:no file at " + std::string(path); }

std::string not_a_media_player(std::string_view path) {
  return "OTHER:" + std::string(path) + " is not mpv or VLC";
}

// Takes an errno value: EACCES gives "PERMISSION:" and then the system's text, while a code
// outside the four tested, such as ENOMEM, stays "OTHER:".
std::string spawn_failed(int code) {
  // ENOTDIR stands where a missing folder of the path would be reported.
  const char* category = "OTHER:";
  if (code == ENOENT || code == ENOTDIR) category = "NOT_FOUND:";
  else if (code == EACCES || code == EPERM) category = "PERMISSION:";
  return category + os_error_text(code);
}

std::string probe_failed(std::string_view message) { return "OTHER:" + std::string(message); }

std::string probe_timeout(std::string_view path, int ms) {
  return "TIMEOUT:" + std::string(path) + " did not exit within " + std::to_string(ms) + "ms";
}

std::string join_failed(std::string_view message) { return "OTHER:join: " + std::string(message); }

std::string unknown_mode(std::string_view mode) { return "OTHER:unknown mode '" + std::string(mode) + "'"; }

std::string socket_dir_failed(std::string_view message) {
  return "OTHER:cannot prepare the folder for mpv's IPC socket: " + std::string(message);
}

std::string ipc_failed(std::string_view message) { return "IPC:" + std::string(message); }

std::string mpv_replied(std::string_view mpv_error) { return "IPC:mpv replied " + std::string(mpv_error); }

// The error is inserted whole, so a text from mpv_replied keeps its "IPC:" prefix in the middle of
// this line.
std::string reuse_send_failed(std::string_view error) {
  return "[external-player] mpv reuse send failed: " + std::string(error);
}

}  // namespace app_lib::external_player::errors
