#include "lib/states.hpp"

#include "runtime/log.hpp"

#include <filesystem>
#include <system_error>

namespace app_lib {

void sweep_stale_staging(nk::fw::App& app) {
  if (app.dirs().data.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(app.dirs().data / "warmup", ec);
  // remove_all reports no error for a missing directory.
  if (ec) nk::rt::log_warn("app_lib::warmup", "[warmup] failed to sweep stale staging dir: " + ec.message());
}

}  // namespace app_lib
