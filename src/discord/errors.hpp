#pragma once
// Every text this module reports, built in one place. The commands' texts
// carry no category; the client's own texts fill their placeholders.
#include <string>
#include <string_view>

namespace app_lib::discord::errors {

inline constexpr std::string_view kEmptyClientId = "discord client_id is empty";
inline constexpr std::string_view kPoisoned = "rpc lock poisoned: poisoned lock: another task failed inside";
std::string connect_failed(std::string_view client_error);
inline constexpr std::string_view kNotInitialised = "Discord client not initialised";
std::string set_activity_failed(std::string_view client_error);
std::string clear_activity_failed(std::string_view client_error);
// A call within the quiet time after Discord did not answer.
std::string not_answering(std::string_view last_failure, long long seconds);

// The client's
inline constexpr std::string_view kNoRuntimeDir = "XDG_RUNTIME_DIR is not set";
std::string no_socket(std::string_view where);
std::string io_failed(std::string_view what, std::string_view system_message);
std::string no_reply(long long ms);
inline constexpr std::string_view kPeerClosed = "Discord closed the connection";
std::string closed_by_discord(std::string_view message);
inline constexpr std::string_view kBadFrame = "Discord sent a malformed frame";
std::string refused(std::string_view message);

}  // namespace app_lib::discord::errors
