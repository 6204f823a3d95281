#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "tray/tray.hpp"

namespace app_lib {

namespace {

// Fails the menu step on purpose for the end-to-end test of a broken start-up.
class BrokenMenuBackend final : public tray::TrayBackend {
public:
  std::optional<std::string> create_menu(const std::vector<tray::MenuEntry>&,
                                         std::function<void(const std::string&)>) override {
    return std::string("menu item `show_hide` could not be created");
  }
  std::optional<std::string> decode_icon(const std::vector<unsigned char>&) override { return std::nullopt; }
  std::optional<std::string> build_icon(const std::string&, const std::string&,
                                        std::function<void(const tray::IconEvent&)>,
                                        std::function<void(bool, const std::string&)>) override {
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> build_tray(nk::fw::App& app) {
  static std::unique_ptr<tray::TrayBackend> backend;  // lives as long as the tray
  if (test_seam() == "tray-menu") backend = std::make_unique<BrokenMenuBackend>();
  else backend = tray::system_backend();
  return tray::build_tray(app, *backend);
}

}  // namespace app_lib
