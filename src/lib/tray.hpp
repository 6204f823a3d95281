#pragma once
#include "framework/framework.hpp"

#include <optional>
#include <string>

namespace app_lib {

// Builds the tray icon and its menu and installs close-to-tray on the main
// window. An error here ends start-up; a missing tray host does not.
std::optional<std::string> build_tray(nk::fw::App& app);

}  // namespace app_lib
