/*
 * Puts the "OTHER:" prefix of the fixed texts before a failure's message.
 */
#include "updater/errors.hpp"

namespace app_lib::updater::errors {

std::string failed(std::string_view m) { return "OTHER:" + std::string(m); }

}  // namespace app_lib::updater::errors
