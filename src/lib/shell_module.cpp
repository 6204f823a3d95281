#include "lib/commands.hpp"
#include "lib/modules.hpp"

namespace app_lib {

namespace {

Json sandbox_runtime(Args&) {
  // No packaging sandbox on this platform.
  return nullptr;
}

}  // namespace

Module shell_module() {
  Module m{"shell", "the shell"};
  m.commands = {
      loop_command("sandbox_runtime", grant::kDesktop, {}, sandbox_runtime),
  };
  return m;
}

}  // namespace app_lib
