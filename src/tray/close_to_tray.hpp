#pragma once
#include "framework/framework.hpp"

#include <atomic>
#include <memory>

namespace app_lib {

// Whether closing the main window only hides it. Written by set_close_to_tray,
// read by the main window's close handler.
struct CloseToTrayFlag {
  std::atomic<bool> enabled{true};
};

namespace tray {
// The one registered flag: the registry's instance, registered here when it is
// not there yet. The page pushes the user's choice as soon as it loads, before
// the tray is built, so the module registers it at start-up through this too.
std::shared_ptr<CloseToTrayFlag> close_to_tray_flag(nk::fw::StateRegistry& states);
}  // namespace tray

}  // namespace app_lib
