#pragma once
#include <atomic>

namespace app_lib {

// Whether closing the main window only hides it. Registered by build_tray,
// written by set_close_to_tray, read by the main window's close handler.
struct CloseToTrayFlag {
  std::atomic<bool> enabled{true};
};

}  // namespace app_lib
