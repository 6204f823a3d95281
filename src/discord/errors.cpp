/*
 * Formats the texts for Discord failures. They nest: the client's own text becomes the argument of
 * a command's text, so no_reply(1000) inside connect_failed reads "Discord IPC connect failed: no
 * answer from Discord within 1000 ms".
 */
#include "discord/errors.hpp"

namespace app_lib::discord::errors {

std::string connect_failed(std::string_view e) { return "Discord IPC connect failed: " + std::string(e); }
std::string set_activity_failed(std::string_view e) { return "Discord set_activity failed: " + std::string(e); }
std::string clear_activity_failed(std::string_view e) { return "Discord clear_activity failed: " + std::string(e); }

std::string no_socket(std::string_view where) { return "no Discord socket in " + std::string(where); }
std::string io_failed(std::string_view what, std::string_view m) {
  return "could not " + std::string(what) + ": " + std::string(m);
}
std::string no_reply(long long ms) { return "no answer from Discord within " + std::to_string(ms) + " ms"; }
std::string closed_by_discord(std::string_view m) { return "Discord closed the connection: " + std::string(m); }
std::string refused(std::string_view m) { return "Discord refused the request: " + std::string(m); }

// Keeps the earlier failure's text in front, so the cause stays visible; 30 seconds adds " (not
// tried again for 30 s)".
std::string not_answering(std::string_view last_failure, long long seconds) {
  return std::string(last_failure) + " (not tried again for " + std::to_string(seconds) + " s)";
}

}  // namespace app_lib::discord::errors
