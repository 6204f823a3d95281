/*
 * Builds the rejection texts by plain concatenation behind an "OTHER:" prefix, quoting a refused
 * setting unchanged.
 */
#include "compositing/errors.hpp"

namespace app_lib::compositing::errors {

std::string invalid_setting(std::string_view setting) {
  return "OTHER:invalid compositing setting '" + std::string(setting) + "'";
}

std::string io_failed(std::string_view system_message) { return "OTHER:" + std::string(system_message); }

}  // namespace app_lib::compositing::errors
