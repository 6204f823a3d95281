/*
 * Joins a fixed category, a colon and the caller's detail into one text; details go in as given,
 * neither checked nor shortened.
 */
#include "hevc_extension/errors.hpp"

namespace app_lib::hevc_extension::errors {

std::string no_file_at(std::string_view path) { return "NOT_FOUND:no file at " + std::string(path); }
// Only the first colon ends the category: "powershell" and "gone" give "NOT_FOUND:powershell:
// gone".
std::string start_not_found(std::string_view program, std::string_view m) {
  return "NOT_FOUND:" + std::string(program) + ": " + std::string(m);
}
std::string start_permission(std::string_view program, std::string_view m) {
  return "PERMISSION:" + std::string(program) + ": " + std::string(m);
}
std::string other(std::string_view m) { return "OTHER:" + std::string(m); }
// The limit comes in milliseconds: the installer's default of 180 seconds reads "TIMEOUT:install
// exceeded 180000ms".
std::string timed_out(long long limit_ms) { return "TIMEOUT:install exceeded " + std::to_string(limit_ms) + "ms"; }
std::string missing_dependency(std::string_view reason) { return "MISSING_DEP:" + std::string(reason); }
std::string permission(std::string_view reason) { return "PERMISSION:" + std::string(reason); }
std::string join_failed(std::string_view m) { return "OTHER:join: " + std::string(m); }
// Goes to the log, so it starts with a tag and no category.
std::string install_failed(std::string_view raw) { return "[hevc] Add-AppxPackage failed: " + std::string(raw); }

}  // namespace app_lib::hevc_extension::errors
