// Store builds: Microsoft Store installations live in a folder named
// WindowsApps, so a component of that name in the executable's path marks one.
#include "hevc_extension/hevc_extension.hpp"

#include "runtime/text.hpp"

#include <system_error>

namespace app_lib::hevc_extension {

bool in_store_install(const std::filesystem::path& exe) {
  for (const auto& part : exe)
    if (nk::rt::ascii_iequals(part.native(), "windowsapps")) return true;
  return false;
}

bool is_store_build() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && in_store_install(exe);
}

}  // namespace app_lib::hevc_extension
