#pragma once
// Seams of this folder's plugins for its own tests; not part of the framework's face.
#include "framework/plugins/common.hpp"

namespace nk::fw::plugins::detail {

// The window-state plugin with the test of whether a saved frame is still on
// some monitor (the real one asks GDK). The file lives in the application data
// folder under kWindowStateFile.
inline constexpr const char* kWindowStateFile = ".window-state.json";
Plugin window_state_with(std::function<bool(const Window::Geometry&)> on_screen);

// What the opener hands on after its scope admitted it; throws Refusal with the
// opener's refusal text otherwise.
std::string opener_checked_url(const Invocation& inv, const std::string& url, const std::optional<std::string>& with);
std::filesystem::path opener_checked_path(const Invocation& inv, const std::string& path,
                                          const std::optional<std::string>& with);

}  // namespace nk::fw::plugins::detail
