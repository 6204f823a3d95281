/*
 * Builds no tray and lets start-up go on, unless the test seam asks for the menu failure.
 */
#include "lib/setup.hpp"
#include "lib/tray.hpp"

namespace app_lib {

std::optional<std::string> build_tray(nk::fw::App&) {
  if (test_seam() == "tray-menu") return std::string("menu item `show_hide` could not be created");
  return std::nullopt;
}

}  // namespace app_lib
