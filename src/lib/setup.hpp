#pragma once
#include "framework/framework.hpp"

#include <optional>
#include <string>

namespace app_lib {

// Runs once when the event loop is ready; an error ends start-up.
std::optional<std::string> setup_app(nk::fw::App& app);
// Acts on the exit event only: stops the sessions whose ffmpeg children
// would otherwise outlive the program.
void on_run_event(nk::fw::App& app, nk::fw::RunEvent& event);
// The plugin that hands the end of a window's page process to every module,
// so that what the page registered (transcodes, remuxes, range-proxy
// sessions) ends with it.
nk::fw::Plugin page_end_plugin();

// Names a deliberate failure for the end-to-end tests (a test switch); empty
// in normal runs and always in the shipped program.
const std::string& test_seam();

}  // namespace app_lib
