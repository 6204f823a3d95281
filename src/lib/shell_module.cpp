#include "lib/commands.hpp"
#include "lib/modules.hpp"

#include <system_error>

namespace app_lib {

namespace {

Json sandbox_runtime(Args&) {
  // No packaging sandbox on this platform.
  return nullptr;
}

boost::asio::awaitable<Json> is_store_build(Args&) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  co_return !ec && in_store_install(exe);
}

}  // namespace

Module shell_module() {
  Module m{"shell", "the shell"};
  m.commands = {
      async_command("is_store_build", grant::kDesktop, {}, is_store_build),
      loop_command("sandbox_runtime", grant::kDesktop, {}, sandbox_runtime),
  };
  return m;
}

}  // namespace app_lib
