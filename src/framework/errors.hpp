#pragma once
// Every text the framework's core reports, built in one place: the bridge's
// refusals reach the pages as the rejection of their call; the others end
// start-up or stand in a log record.
#include <cstddef>
#include <string>
#include <string_view>

namespace nk::fw::errors {

// The page bridge
std::string not_allowed(std::string_view command);  // the access list's refusal
std::string not_found(std::string_view command);
inline constexpr std::string_view kMalformedMessage = "malformed bridge message";
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxMessageDepth = 128;
inline constexpr std::string_view kMessageTooLarge = "bridge message larger than 64 MiB";
inline constexpr std::string_view kMessageTooDeep = "bridge message nested deeper than 128 levels";
// Followed by the script engine's own text.
inline constexpr std::string_view kUnserialisable = "the arguments cannot be serialised: ";
inline constexpr std::string_view kReplyNotJson = "the reply is not valid JSON";

// Start-up
inline constexpr std::string_view kNoDisplay = "cannot open display: no graphical session is available";
std::string plugin_init_failed(std::string_view plugin, std::string_view message);
std::string window_exists(std::string_view label);
std::string setup_failed(std::string_view message);

// The app:// scheme
inline constexpr std::string_view kNoEmbeddedFiles = "no embedded files";
inline constexpr std::string_view kAssetNotFound = "not found";

// The desktop
inline constexpr std::string_view kNoHandler = "no handler";

// Log records
std::string page_left(std::string_view window);
std::string link_not_opened(std::string_view message);
std::string web_process_ended(std::string_view window, std::string_view reason);
std::string page_hung(std::string_view window, long long limit_ms);
std::string certificate_unreadable(std::string_view path, std::string_view message);

}  // namespace nk::fw::errors
