#pragma once
// Every text this module reports, built in one place.
#include <string>
#include <string_view>

namespace app_lib::updater::errors {

inline constexpr std::string_view kNoPending = "OTHER:no pending update; call updater_check first";
inline constexpr std::string_view kBadFeedAddress = "OTHER:the update feed address is not an absolute http(s) URL";
std::string failed(std::string_view plugin_message);

}  // namespace app_lib::updater::errors
