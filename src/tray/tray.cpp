/*
 * Connects the tray's menu and icon to the main window. build_tray hands the backend its
 * callbacks: menu ids go to on_tray_menu_event, which navigates, quits or toggles the window, and
 * icon clicks go to the toggle. The close handler, installed last, hides the window instead of
 * closing it while the host shows the icon and the user's flag is on. The callbacks keep a
 * reference to the App, so it must outlive them.
 */
#include "tray/tray.hpp"

#include "tray/close_to_tray.hpp"
#include "runtime/log.hpp"

namespace app_lib::tray {

using nk::fw::App;
using nk::fw::Window;
using nk::fw::WindowEvent;
using nk::fw::WindowEventKind;

// The ids are what on_tray_menu_event dispatches on, and the system backend also looks for
// "show_hide" to give the middle button its target. A new id needs a branch there unless it starts
// with "nav:".
const std::vector<MenuEntry>& menu_entries() {
  static const std::vector<MenuEntry> entries = {
      {false, "show_hide", "Show / Hide window", std::nullopt},
      {true, "", "", std::nullopt},
      {false, "nav:/livetv", "Live TV", std::nullopt},
      {false, "nav:/movies", "Movies", std::nullopt},
      {false, "nav:/series", "Series", std::nullopt},
      {false, "nav:/search", "Search", std::nullopt},
      {false, "nav:/epg", "Guide", std::nullopt},
      {true, "", "", std::nullopt},
      {false, "nav:/settings", "Settings", std::nullopt},
      {true, "", "", std::nullopt},
      {false, "quit", "Quit", std::string("CmdOrCtrl+Q")},
  };
  return entries;
}

namespace {

// Each window operation is attempted even when the one before failed.
template <class F>
void attempt(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

void bring_forward(Window& w) {
  attempt([&] { w.unminimize(); });
  attempt([&] { w.show(); });
  attempt([&] { w.set_focus(); });
}

}  // namespace

void toggle_main_window(App& app) {
  Window* w = app.window("main");
  if (!w) return;
  // If a query throws, its value stays false. A failed visibility query therefore brings the
  // window forward rather than hiding it.
  bool visible = false, minimized = false;
  attempt([&] { visible = w->is_visible(); });
  attempt([&] { minimized = w->is_minimized(); });
  if (!visible || minimized) bring_forward(*w);
  else attempt([&] { w->hide(); });
}

void tray_navigate(App& app, const std::string& route) {
  // The route is emitted even when there is no main window to bring forward.
  if (Window* w = app.window("main")) bring_forward(*w);
  app.emit(kNavigateEvent, nk::fw::Json(route));
}

void on_tray_menu_event(App& app, std::string_view id) {
  // The rest after the prefix is the route: "nav:/movies" navigates to "/movies".
  if (id.size() >= 4 && id.substr(0, 4) == "nav:") {
    tray_navigate(app, std::string(id.substr(4)));
  } else if (id == "quit") {
    app.request_exit(0);
  } else if (id == "show_hide") {
    toggle_main_window(app);
  }
}

void on_tray_icon_event(App& app, const IconEvent& event) {
  // One click can arrive as a press and a release; acting on both would toggle the window twice
  // and leave it as it was.
  if (event.kind == IconEventKind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up) {
    toggle_main_window(app);
  }
}

namespace {

void unavailable(const std::string& why) {
  if (nk::rt::log_enabled(nk::rt::Level::Warn))
    nk::rt::log_warn("app_lib::tray", "[tray] tray icon unavailable, close-to-tray disabled: " + why);
}

}  // namespace

std::shared_ptr<CloseToTrayFlag> close_to_tray_flag(nk::fw::StateRegistry& states) {
  states.manage(std::make_shared<CloseToTrayFlag>());
  // Whatever instance the registry holds is the one set_close_to_tray writes.
  return states.try_get<CloseToTrayFlag>();
}

std::optional<std::string> build_tray(App& app, TrayBackend& backend) {
  auto flag = close_to_tray_flag(app.states());

  if (auto err = backend.create_menu(menu_entries(), [&app](const std::string& id) { on_tray_menu_event(app, id); }))
    return err;
  if (auto err = backend.decode_icon(icon_png())) return err;
  // A close hides the window only while a host shows the icon that brings it
  // back: a host that owns its name but never shows the icon, or drops it,
  // leaves the window to close normally.
  auto shown = std::make_shared<bool>(false);
  auto on_connection = [shown](bool connected, const std::string& why) {
    *shown = connected;
    if (!connected) unavailable(why);
    else nk::rt::log_info("app_lib::tray", "[tray] the tray host shows the icon");
  };
  if (auto err = backend.build_icon(
          "main", app.context().identity.product_name, [&app](const IconEvent& ev) { on_tray_icon_event(app, ev); },
          on_connection)) {
    // No icon is no start-up failure: the function returns before the close handler is installed,
    // so closing the window keeps its normal effect.
    unavailable(*err);
    return std::nullopt;
  }

  Window* main = app.window("main");
  if (!main) return std::nullopt;
  main->on_event([&app, flag, shown, main](WindowEvent& ev) {
    if (ev.kind != WindowEventKind::CloseRequested) return;
    // Both are read at each close request, so a dropped icon or a changed setting counts from the
    // next one. Relaxed order is enough because the flag guards no other data.
    if (!*shown || !flag->enabled.load(std::memory_order_relaxed)) return;
    ev.prevent_close();
    attempt([&] { main->hide(); });
    app.emit(kHiddenToTrayEvent, nullptr);
  });
  return std::nullopt;
}

}  // namespace app_lib::tray
