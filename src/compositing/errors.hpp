#pragma once
// Every text the compositing commands reject with, built in one place.
#include <string>
#include <string_view>

namespace app_lib::compositing::errors {

std::string invalid_setting(std::string_view setting);
inline constexpr std::string_view kNoDataDir = "OTHER:the application data directory is unknown";
// A failed directory creation or file write: the system's own text.
std::string io_failed(std::string_view system_message);

}  // namespace app_lib::compositing::errors
