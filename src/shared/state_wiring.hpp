#pragma once
// The wiring and exit steps of a module whose state sends events to every
// window and runs an ffmpeg looked for beside the executable.
#include "framework/framework.hpp"

#include <filesystem>
#include <system_error>

namespace app_lib {

// Hands the state (when registered) the application's emitter and the
// executable's folder: set_emitter(...), set_exe_dir(...).
template <class S>
void wire_emitter_and_exe_dir(nk::fw::App& app) {
  auto state = app.states().try_get<S>();
  if (!state) return;
  state->set_emitter([&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, payload); });
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) state->set_exe_dir(exe.parent_path());
}

// The exit step that runs `stop` on the state, when registered.
template <class S, void (*Stop)(S&)>
void stop_at_exit(nk::fw::App& app) {
  if (auto state = app.states().try_get<S>()) Stop(*state);
}

}  // namespace app_lib
