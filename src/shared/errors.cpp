#include "shared/errors.hpp"

namespace app_lib::shared_errors {

std::string arg_has_nul(std::string_view label) { return "OTHER:" + std::string(label) + " contains NUL byte"; }
std::string arg_has_newline(std::string_view label) { return "OTHER:" + std::string(label) + " contains newline"; }

std::string probe_not_found(std::string_view m) { return "NOT_FOUND:" + std::string(m); }
std::string probe_permission(std::string_view m) { return "PERMISSION:" + std::string(m); }
std::string probe_other(std::string_view m) { return "OTHER:" + std::string(m); }
std::string probe_timeout(std::string_view path, int ms) {
  return "TIMEOUT:" + std::string(path) + " did not exit within " + std::to_string(ms) + "ms";
}
std::string probe_join(std::string_view m) { return "OTHER:join: " + std::string(m); }

}  // namespace app_lib::shared_errors
