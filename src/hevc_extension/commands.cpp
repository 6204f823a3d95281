/*
 * Offers the module's two commands, both under the desktop grant: the install command ends in an
 * error, and the store question is answered from the path of the running executable.
 */
#include "hevc_extension/errors.hpp"
#include "hevc_extension/hevc_extension.hpp"

#include "framework/framework.hpp"

namespace app_lib::hevc_extension {

namespace {

// The video extension is a Windows package: nothing here could install it.
boost::asio::awaitable<Json> install_command(Args&) {
  throw CommandError(std::string(errors::kNotOnThisPlatform));
  // Never reached, but a co_return makes this function a coroutine, so the refusal surfaces where
  // the result is awaited.
  co_return nullptr;
}

boost::asio::awaitable<Json> is_store_build_command(Args&) { co_return is_store_build(); }

}  // namespace

Module module() {
  using namespace param;
  Module m{"hevc_extension", "installing the video extension"};
  m.commands = {
      async_command("install_appx_package", grant::kDesktop, {arg<std::string>("path")}, install_command),
      async_command("is_store_build", grant::kDesktop, {}, is_store_build_command),
  };
  return m;
}

}  // namespace app_lib::hevc_extension
