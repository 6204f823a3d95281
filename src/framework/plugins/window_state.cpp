// Window state: the size, position, maximised and full-screen state and the
// decorations of every window, kept in ".window-state.json" in the application
// data folder, applied as each window is created and saved at exit (and when a
// page asks). Visibility is deliberately not kept: the program decides when its
// windows show.
//
// The saved frame is the window's last normal one: a window that ends
// maximised comes back maximised and, when restored, at its earlier size
// rather than filling the screen.
#include "framework/plugins/internal.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/log.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

namespace nk::fw::plugins {

namespace {

namespace fs = std::filesystem;
using Geometry = Window::Geometry;

// The parts of a state, as bits of the "flags" argument.
enum : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,  // accepted and ignored: visibility is never kept
  kDecorations = 16,
  kFullscreen = 32,
};
constexpr unsigned kAll = kSize | kPosition | kMaximized | kDecorations | kFullscreen;

struct WindowStateData {
  std::mutex mutex;
  Json saved = Json::object();          // label -> entry, as in the file
  std::map<std::string, Geometry> normal;  // the last frame of each window while neither maximised nor full screen
  std::function<bool(const Geometry&)> on_screen;
};

bool on_some_monitor(const Geometry& g) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return true;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    int w = std::min(g.x + g.width, area.x + area.width) - std::max(g.x, area.x);
    int h = std::min(g.y + g.height, area.y + area.height) - std::max(g.y, area.y);
    // Enough of it to take hold of with the pointer.
    if (w >= std::min(g.width, 64) && h >= std::min(g.height, 32)) return true;
  }
  return false;
}

fs::path state_file(App& app) { return app.dirs().data / detail::kWindowStateFile; }

Json read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) {
    rt::log_warn(kLogTarget, errors::window_state_ignored(path.string()));
    return Json::object();
  }
  return j;
}

void write_file(App& app, const Json& saved) {
  std::error_code ec;
  fs::create_directories(app.dirs().data, ec);
  detail::write_file_atomic(state_file(app), saved.dump(2));
}

std::optional<int> int_field(const Json& entry, const char* key, int lo, int hi) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> bool_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The entry of a window now; the parts outside `flags` keep their old values.
Json capture(WindowStateData& d, Window& w, unsigned flags) {
  Json entry = d.saved.contains(w.label()) && d.saved[w.label()].is_object() ? d.saved[w.label()] : Json::object();
  bool maximized = w.is_maximized(), fullscreen = w.is_fullscreen();
  Geometry g = w.geometry();
  if (auto it = d.normal.find(w.label()); it != d.normal.end() && (maximized || fullscreen || w.is_minimized()))
    g = it->second;
  if (flags & kSize) {
    entry["width"] = g.width;
    entry["height"] = g.height;
  }
  if (flags & kPosition) {
    entry["x"] = g.x;
    entry["y"] = g.y;
  }
  if (flags & kMaximized) entry["maximized"] = maximized;
  if (flags & kFullscreen) entry["fullscreen"] = fullscreen;
  if (flags & kDecorations) entry["decorated"] = w.is_decorated();
  return entry;
}

void apply(WindowStateData& d, Window& w, const Json& entry, unsigned flags) {
  if (!entry.is_object()) return;
  if (flags & kDecorations)
    if (auto v = bool_field(entry, "decorated")) w.set_decorations(*v);

  Geometry g = w.geometry();
  auto width = int_field(entry, "width", 1, 100000), height = int_field(entry, "height", 1, 100000);
  auto x = int_field(entry, "x", -100000, 100000), y = int_field(entry, "y", -100000, 100000);
  bool size = (flags & kSize) && width && height;
  if (size) {
    g.width = *width;
    g.height = *height;
  }
  bool position = false;
  if ((flags & kPosition) && x && y) {
    Geometry moved{*x, *y, g.width, g.height};
    // A frame on a monitor that is no longer there would open out of reach.
    if (!d.on_screen || d.on_screen(moved)) {
      g.x = *x;
      g.y = *y;
      position = true;
    }
  }
  if (size || position) {
    if (GtkWindow* gw = w.gtk_window(); gw && !w.is_visible()) {
      // Before the window is first shown the saved frame is its default, as
      // if configured so: a resize request would be one GTK keeps asserting
      // over later changes made from outside.
      if (position) gtk_window_move(gw, g.x, g.y);
      gtk_window_set_default_size(gw, g.width, g.height);
    } else if (gw && !position) {
      gtk_window_resize(gw, g.width, g.height);
    } else {
      w.set_geometry(g);
    }
    d.normal[w.label()] = g;
  }
  if (flags & kMaximized)
    if (bool_field(entry, "maximized").value_or(false)) w.maximize();
  if (flags & kFullscreen)
    if (bool_field(entry, "fullscreen").value_or(false)) w.set_fullscreen(true);
}

unsigned flags_arg(const Json& args) {
  auto f = detail::opt_int(args, "flags");
  return f ? static_cast<unsigned>(*f) & kAll : kAll;
}

void save_all(App& app, WindowStateData& d, unsigned flags) {
  Json snapshot;
  {
    std::lock_guard lock(d.mutex);
    for (Window* w : app.windows()) d.saved[w->label()] = capture(d, *w, flags);
    snapshot = d.saved;
  }
  write_file(app, snapshot);
}

}  // namespace

namespace detail {

Plugin window_state_with(std::function<bool(const Geometry&)> on_screen) {
  Plugin p;
  p.name = "window-state";
  auto d = std::make_shared<WindowStateData>();
  d->on_screen = std::move(on_screen);

  p.on_init = [d](App& app) {
    Json saved = read_file(state_file(app));
    std::lock_guard lock(d->mutex);
    d->saved = std::move(saved);
  };

  p.on_window_created = [d](App& app, Window& w) {
    {
      std::lock_guard lock(d->mutex);
      if (auto it = d->saved.find(w.label()); it != d->saved.end()) apply(*d, w, *it, kAll);
    }
    std::string label = w.label();
    Window* win = &w;
    w.on_event([d, label, win](WindowEvent& ev) {
      std::lock_guard lock(d->mutex);
      if (ev.kind == WindowEventKind::Resized || ev.kind == WindowEventKind::Moved) {
        if (!win->is_maximized() && !win->is_fullscreen() && !win->is_minimized()) d->normal[label] = win->geometry();
      } else if (ev.kind == WindowEventKind::Destroyed) {
        // A window that closes before the program ends is saved as it was.
        d->saved[label] = capture(*d, *win, kAll);
      }
    });
  };

  p.on_run_event = [d](App& app, RunEvent& ev) {
    if (ev.kind != RunEventKind::Exit) return;
    try {
      save_all(app, *d, kAll);
    } catch (const std::exception& e) {
      rt::log_warn(kLogTarget, errors::window_state_not_saved(e.what()));
    }
  };

  auto table = std::make_shared<CommandTable>();
  (*table)["filename"] = [](const InvocationPtr& inv) { inv->resolve(kWindowStateFile); };
  (*table)["save_window_state"] = [d](const InvocationPtr& inv) {
    unsigned flags = flags_arg(inv->args());
    on_main(inv, [inv, d, flags] {
      save_all(inv->app(), *d, flags);
      inv->resolve(nullptr);
    });
  };
  (*table)["restore_state"] = [d](const InvocationPtr& inv) {
    unsigned flags = flags_arg(inv->args());
    on_main(inv, [inv, d, flags] {
      Window* w = target_window(inv);
      std::lock_guard lock(d->mutex);
      if (auto it = d->saved.find(w->label()); it != d->saved.end()) apply(*d, *w, *it, flags);
      inv->resolve(nullptr);
    });
  };
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return run_command(*table, cmd, inv); };
  return p;
}

}  // namespace detail

Plugin window_state() { return detail::window_state_with(on_some_monitor); }

}  // namespace nk::fw::plugins
