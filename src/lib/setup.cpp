#include "lib/setup.hpp"

#include "lib/panic_hook.hpp"
#include "lib/modules.hpp"
#include "lib/tray.hpp"
#include "runtime/log.hpp"
#include "warmup/warmup.hpp"

#include <cstdlib>

namespace app_lib {

const std::string& test_seam() { return nk::fw::test_switches().seam; }

namespace {

void window_step(const char* what, const std::function<void()>& op) {
  try {
    op();
  } catch (const std::exception& e) {
    nk::rt::log_warn("app_lib", std::string("[window] ") + what + " failed: " + e.what());
  }
}

}  // namespace

std::optional<std::string> setup_app(nk::fw::App& app) {
  install_panic_hook();

  if (auto err = build_tray(app)) return err;

  if (nk::fw::Window* main = app.window("main")) {
    window_step("set_decorations(false)", [&] { main->set_decorations(false); });
    window_step("set_shadow(true)", [&] { main->set_shadow(true); });
    window_step("show()", [&] { main->show(); });
    try {
      main->set_focus();
    } catch (...) {
    }
  }

  warmup::sweep_stale_staging(app);
  return std::nullopt;
}

void on_run_event(nk::fw::App& app, nk::fw::RunEvent& event) {
  if (event.kind != nk::fw::RunEventKind::Exit) return;
  // In the list's order: transcode sessions before remux sessions, both
  // killing ffmpeg children that would otherwise outlive the program.
  for (const Module& m : linked_modules())
    if (m.exit) m.exit(app);
}

nk::fw::Plugin page_end_plugin() {
  nk::fw::Plugin p;
  p.name = "nk-page-end";
  p.on_page_ended = [](nk::fw::App& app, const nk::fw::PageEnd& end) {
    for (const Module& m : linked_modules())
      if (m.page_ended) m.page_ended(app, end);
  };
  return p;
}

}  // namespace app_lib
