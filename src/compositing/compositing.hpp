#pragma once
// The rendering-mode choice. The webview's compositing cannot be chosen on
// this platform: the status is fixed, while the choice is still stored.
#include "framework/framework.hpp"
#include "shared/module.hpp"

#include <filesystem>
#include <string>

namespace app_lib::compositing {

// The fixed status record.
nk::fw::Json compositing_state(nk::fw::App& app);
// Stores the choice in "compositing.json"; throws CommandError with the
// error text ("OTHER:...") for an unknown value or a failed write.
void compositing_set(nk::fw::App& app, const std::string& setting);
// The same, on a directory (tests).
void write_setting(const std::filesystem::path& data_dir, const std::string& setting);

// compositing_state and compositing_set.
Module module();

}  // namespace app_lib::compositing
