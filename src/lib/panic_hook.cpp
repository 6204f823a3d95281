#include "lib/panic_hook.hpp"

#include "runtime/log.hpp"
#include "runtime/panic.hpp"

#include <string>

namespace app_lib {

void install_panic_hook() {
  nk::rt::PanicHook previous = nk::rt::take_panic_hook();
  nk::rt::set_panic_hook([previous = std::move(previous)](const nk::rt::PanicInfo& info) {
    // No lock of its own: panics may run this on several threads at once.
    if (nk::rt::log_enabled(nk::rt::Level::Error)) {
      nk::rt::log_error("app_lib", "[panic] " + info.message + " at " + info.file + ":" + std::to_string(info.line));
    }
    if (previous) previous(info);
  });
}

}  // namespace app_lib
