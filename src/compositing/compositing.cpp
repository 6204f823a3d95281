#include "compositing/compositing.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace app_lib::compositing {

namespace {

bool accepted(const std::string& s) { return s == "auto" || s == "fast" || s == "safe" || s == "fast-trial"; }

}  // namespace

nk::fw::Json compositing_state(nk::fw::App&) {
  // The webview's compositing cannot be chosen here: a fixed record, whatever
  // the stored choice says.
  return nk::fw::Json{{"platformSupported", false}, {"detection", nullptr}, {"setting", "auto"},
                      {"active", "fast"},           {"envOverride", false}, {"trialActive", false}};
}

void write_setting(const std::filesystem::path& data_dir, const std::string& setting) {
  if (!accepted(setting)) throw std::runtime_error("OTHER:invalid compositing setting '" + setting + "'");
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw std::runtime_error("OTHER:" + ec.message());
  // Written to a temporary file and renamed over the old one, so a failed
  // write never leaves a truncated file behind.
  auto target = data_dir / "compositing.json";
  auto tmp = data_dir / "compositing.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("OTHER:" + std::string(std::strerror(errno)));
    out << "{\"setting\":\"" << setting << "\"}";
    out.flush();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      throw std::runtime_error("OTHER:could not write compositing.json");
    }
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("OTHER:" + ec.message());
  }
}

void compositing_set(nk::fw::App& app, const std::string& setting) {
  if (!accepted(setting)) throw std::runtime_error("OTHER:invalid compositing setting '" + setting + "'");
  const auto& dir = app.dirs().data;
  if (dir.empty()) throw std::runtime_error("OTHER:the application data directory is unknown");
  write_setting(dir, setting);
}

}  // namespace app_lib::compositing
