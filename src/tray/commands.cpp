#include "tray/tray.hpp"

namespace app_lib::tray {

namespace {

Json set_close_to_tray(Args& a) {
  bool enabled = a.get<bool>("enabled");
  auto flag = a.state<CloseToTrayFlag>();
  // The close handler reads it on the same thread, at its next close request.
  flag->enabled.store(enabled);
  return nullptr;
}

}  // namespace

Module module() {
  Module m;
  m.name = "tray";
  m.what = "the tray";
  m.commands = {
      loop_command("set_close_to_tray", grant::kDesktop,
                   {param::arg<bool>("enabled"), param::state<CloseToTrayFlag>()}, set_close_to_tray),
  };
  m.manage = [](nk::fw::StateRegistry& states) { close_to_tray_flag(states); };
  return m;
}

}  // namespace app_lib::tray
