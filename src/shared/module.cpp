/*
 * Puts the module's own wording into one fixed sentence, so "Vault" gives "OTHER:Vault is not
 * available in this build".
 */
#include "shared/module.hpp"

namespace app_lib {

std::string not_available_text(std::string_view what) {
  return "OTHER:" + std::string(what) + " is not available in this build";
}

}  // namespace app_lib
