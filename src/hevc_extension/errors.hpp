#pragma once
// Every text this module reports, built in one place; the interface picks its
// message by the category before the colon.
#include <string>
#include <string_view>

namespace app_lib::hevc_extension::errors {

inline constexpr std::string_view kNotOnThisPlatform =
    "OTHER:app packages cannot be installed on this platform";
inline constexpr std::string_view kEmptyPath = "NOT_FOUND:appx path is empty";
inline constexpr std::string_view kIllegalPath = "OTHER:appx path contains illegal characters";
std::string no_file_at(std::string_view path);
std::string start_not_found(std::string_view program, std::string_view message);
std::string start_permission(std::string_view program, std::string_view message);
std::string other(std::string_view message);
std::string timed_out(long long limit_ms);
std::string missing_dependency(std::string_view reason);
std::string permission(std::string_view reason);
std::string join_failed(std::string_view message);

// Log records (target app_lib::hevc_extension)
inline constexpr std::string_view kLogTarget = "app_lib::hevc_extension";
std::string install_failed(std::string_view raw);

}  // namespace app_lib::hevc_extension::errors
