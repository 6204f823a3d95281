// The framework's own command families, reached by the pages the same way as
// the plugins: "plugin:window|...", "plugin:app|...", "plugin:event|...",
// "plugin:path|...", "plugin:webview|..." and "plugin:resources|close".
#include "framework/plugins/common.hpp"
#include "framework/plugins/errors.hpp"
#include "framework/plugins/plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>

namespace nk::fw::plugins {

namespace {

namespace fs = std::filesystem;
using detail::Refusal;

constexpr const char* kFrameworkVersion = "1.0.0";

// ---- window ---------------------------------------------------------------------

// Pressing the primary button on an element marked data-nk-drag-region moves
// the window (a double press toggles maximisation), unless the press lands on a
// control inside the region or on a part marked data-nk-drag-region="false".
constexpr const char* kDragScript = R"JS((function () {
  "use strict";
  if (!window.__NK_BRIDGE__) return;
  var controls = "a,button,input,select,textarea,label,summary,[role=button],[contenteditable],[data-nk-drag-region=false]";
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || event.defaultPrevented) return;
    var target = event.target;
    if (!target || typeof target.closest !== "function") return;
    var region = target.closest("[data-nk-drag-region]");
    if (!region || region.getAttribute("data-nk-drag-region") === "false") return;
    var control = target.closest(controls);
    if (control && control !== region && region.contains(control)) return;
    event.preventDefault();
    var cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    window.__NK_BRIDGE__.invoke(cmd, {}).catch(function () {});
  });
})();)JS";

// Names are compared exactly, so "North" is found and "north" is not. The empty result is what
// start_resize_dragging turns into a refusal.
std::optional<ResizeEdge> edge_of(std::string_view s) {
  static const std::pair<const char*, ResizeEdge> names[] = {
      {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
      {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
      {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
      {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest}};
  for (const auto& [n, e] : names)
    if (s == n) return e;
  return std::nullopt;
}

// GTK reports sizes and positions in logical pixels; the callers multiply by this whole-number
// factor to get physical ones. Without a GTK window the factor is 1, which leaves the numbers as
// they are.
int scale_of(Window& w) { return w.gtk_window() ? gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())) : 1; }

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// The page's area in physical pixels.
Json inner_size(Window& w) {
  int s = scale_of(w);
  // The webview's own allocation leaves out whatever else the window holds. GTK reports 1x1 for a
  // widget that has not been laid out yet, so such a size is passed over in favour of the window's
  // geometry. An 800x600 allocation at scale 2 gives 1600x1200.
  if (w.webview()) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.webview()), &a);
    if (a.width > 1 && a.height > 1) return size_json(a.width * s, a.height * s);
  }
  auto g = w.geometry();
  return size_json(g.width * s, g.height * s);
}

// The whole frame, decorations included, in physical pixels.
GdkRectangle frame_of(Window& w) {
  // The rectangle leaves here in logical pixels, and each caller multiplies it by scale_of;
  // scaling it here as well would apply the factor twice. The plain geometry stands in until the
  // window is realised, since there is no GdkWindow to ask before that.
  auto g = w.geometry();
  GdkRectangle r{g.x, g.y, g.width, g.height};
  if (w.gtk_window()) {
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))) gdk_window_get_frame_extents(gw, &r);
  }
  return r;
}

// A null monitor becomes JSON null, so callers can pass on GDK's answer unchecked. The scale is
// the monitor's own, not that of the calling window, which may sit on another screen.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int s = gdk_monitor_get_scale_factor(m);
  // GDK may not know the model. The null has to be turned into a JSON null by hand, because
  // building a Json string from a null pointer is not allowed.
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size_json(geo.width * s, geo.height * s)},
          {"position", position_json(geo.x * s, geo.y * s)},
          {"workArea", {{"position", position_json(work.x * s, work.y * s)}, {"size", size_json(work.width * s, work.height * s)}}},
          {"scaleFactor", s}};
}

// Dark when the application prefers a dark theme or when the theme's name contains "dark" or
// "Dark", as "Adwaita-dark" does. Without settings, as when there is no display, the answer is
// "light".
std::string theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  bool is_dark = dark || (name && g_strrstr(name, "dark")) || (name && g_strrstr(name, "Dark"));
  // g_object_get hands out a copy of the string that the caller must free; g_free accepts null
  // when no name was set.
  g_free(name);
  return is_dark ? "dark" : "light";
}

// A window command that reads or changes the window the call addresses, on the GTK thread.
template <class F>
detail::Handler on_window(F f) {
  // f is copied into the handler and again into the queued task, so it stays valid after this
  // function and the handler have returned. What f returns is the call's answer, and what it
  // throws rejects the call through on_main.
  return [f](const InvocationPtr& inv) {
    detail::on_main(inv, [inv, f] {
      Window* w = detail::target_window(inv);
      inv->resolve(f(*w, inv));
    });
  };
}

// There is no default: without a value the setters that use this refuse the call before they
// change the window.
bool value_bool(const InvocationPtr& inv) {
  auto v = detail::opt_bool(inv->args(), "value");
  if (!v) throw Refusal(errors::missing_key("value"));
  return *v;
}

// Pages follow their window through these events; each is sent to that
// window's page only. Several changes in one go (a maximise moves, resizes and
// changes the state) make one "nk://resize", sent once GTK has settled them,
// so a page that asks is_maximized on it gets the new answer.
struct ResizeNotice {
  // A raw pointer: the App must outlive every idle callback still queued.
  App* app;
  // The label is kept instead of a Window pointer because the window may be gone by the time the
  // idle callback runs; looking it up again then simply finds nothing.
  std::string label;
  // True from the moment a callback is scheduled until that callback starts.
  std::atomic<bool> queued{false};
};

void queue_resize(const std::shared_ptr<ResizeNotice>& n) {
  // exchange returns the old value, so only the call that flips it from false to true schedules a
  // callback. If a maximise reports three changes before GTK is idle, the first schedules and the
  // other two return here.
  if (n->queued.exchange(true)) return;
  // GLib carries only a raw pointer, so a shared_ptr on the heap keeps the notice alive until the
  // source is removed; the destroy function given to g_idle_add_full then deletes it.
  auto* held = new std::shared_ptr<ResizeNotice>(n);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto& notice = *static_cast<std::shared_ptr<ResizeNotice>*>(data);
        // Cleared before the size is read: a change that arrives during the dispatch then
        // schedules a new callback. Clearing it afterwards would lose that change.
        notice->queued = false;
        if (Window* w = notice->app->window(notice->label)) w->dispatch("nk://resize", inner_size(*w));
        // Runs once; removing the source also triggers the deletion of the held pointer.
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::shared_ptr<ResizeNotice>*>(data); });
}

void follow_window(App& app, Window& w) {
  auto notice = std::make_shared<ResizeNotice>();
  notice->app = &app;
  notice->label = w.label();
  // Captured raw by the listener below, which therefore must not be called after the window is
  // destroyed.
  Window* win = &w;
  w.on_event([notice, win](WindowEvent& ev) {
    switch (ev.kind) {
      case WindowEventKind::Resized:
      case WindowEventKind::Moved: {
        // Without a GTK window there is nothing to settle, so the size is sent at once.
        if (win->gtk_window()) queue_resize(notice);
        else win->dispatch("nk://resize", inner_size(*win));
        // The position is sent directly and for resizes too, because dragging the left or top edge
        // changes both size and position. It is the position of the frame, the same value that
        // outer_position answers.
        auto f = frame_of(*win);
        int s = scale_of(*win);
        win->dispatch("nk://move", position_json(f.x * s, f.y * s));
        break;
      }
      case WindowEventKind::Focused: win->dispatch("nk://focus", nullptr); break;
      case WindowEventKind::Blurred: win->dispatch("nk://blur", nullptr); break;
      default: break;
    }
  });
  // A state change such as maximising is reported by its own GTK signal, so it is listened to
  // separately from the Resized and Moved events.
  if (GtkWindow* gw = w.gtk_window()) {
    // A second heap-held reference, owned by the signal connection and deleted when the closure is
    // released, at the latest with the GTK window.
    auto* held = new std::shared_ptr<ResizeNotice>(notice);
    g_signal_connect_data(gw, "window-state-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer data) -> gboolean {
                            queue_resize(*static_cast<std::shared_ptr<ResizeNotice>*>(data));
                            // FALSE lets the event go on to other handlers; TRUE would stop it
                            // here.
                            return FALSE;
                          }),
                          held,
                          +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ResizeNotice>*>(data); },
                          G_CONNECT_AFTER);
  }
}

detail::CommandTable window_commands() {
  detail::CommandTable t;
  // Wraps a Window method that takes no arguments as a command that answers null once the method
  // has returned.
  auto action = [](void (Window::*op)()) {
    return on_window([op](Window& w, const InvocationPtr&) -> Json {
      (w.*op)();
      return nullptr;
    });
  };
  t["minimize"] = action(&Window::minimize);
  t["unminimize"] = action(&Window::unminimize);
  t["maximize"] = action(&Window::maximize);
  t["unmaximize"] = action(&Window::unmaximize);
  t["toggle_maximize"] = action(&Window::toggle_maximize);
  t["close"] = action(&Window::request_close);
  t["show"] = action(&Window::show);
  t["hide"] = action(&Window::hide);
  t["set_focus"] = action(&Window::set_focus);
  t["start_dragging"] = action(&Window::start_dragging);
  // From the drag region's double press: a window that cannot be resized keeps its size.
  t["internal_toggle_maximize"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    // gtk_window_get_resizable is asked only when there is a GTK window; without one the toggle
    // goes ahead.
    if (!w.gtk_window() || gtk_window_get_resizable(w.gtk_window())) w.toggle_maximize();
    return nullptr;
  });
  t["start_resize_dragging"] = on_window([](Window& w, const InvocationPtr& inv) -> Json {
    auto name = detail::opt_string(inv->args(), "value");
    // A missing name and an unknown one both end as an empty edge, so one check refuses both; the
    // message shows an empty name for the missing one.
    auto edge = name ? edge_of(*name) : std::nullopt;
    if (!edge) throw Refusal(errors::invalid_resize_direction(name.value_or("")));
    w.start_resize_dragging(*edge);
    return nullptr;
  });
  t["set_fullscreen"] = on_window([](Window& w, const InvocationPtr& inv) -> Json {
    w.set_fullscreen(value_bool(inv));
    return nullptr;
  });
  t["set_decorations"] = on_window([](Window& w, const InvocationPtr& inv) -> Json {
    w.set_decorations(value_bool(inv));
    return nullptr;
  });
  t["set_title"] = on_window([](Window& w, const InvocationPtr& inv) -> Json {
    w.set_title(detail::require_string(inv->args(), "value"));
    return nullptr;
  });

  t["is_maximized"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_maximized(); });
  t["is_minimized"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_minimized(); });
  t["is_fullscreen"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_fullscreen(); });
  t["is_visible"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_visible(); });
  t["is_focused"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_focused(); });
  t["is_decorated"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.is_decorated(); });
  // Serves both is_resizable and is_maximizable, since GTK 3 has no separate flag for maximising.
  // Without a GTK window the answer is true.
  auto resizable = [](Window& w, const InvocationPtr&) -> Json {
    return !w.gtk_window() || gtk_window_get_resizable(w.gtk_window());
  };
  t["is_resizable"] = on_window(resizable);
  t["is_maximizable"] = on_window(resizable);
  t["is_minimizable"] = on_window([](Window&, const InvocationPtr&) -> Json { return true; });
  t["is_closable"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    return !w.gtk_window() || gtk_window_get_deletable(w.gtk_window());
  });
  t["is_enabled"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    return !w.gtk_window() || gtk_widget_is_sensitive(GTK_WIDGET(w.gtk_window()));
  });
  t["is_always_on_top"] = on_window([](Window&, const InvocationPtr&) -> Json { return false; });
  t["title"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    const char* title = w.gtk_window() ? gtk_window_get_title(w.gtk_window()) : nullptr;
    // GTK returns null for a window whose title was not set; the page gets an empty string, so the
    // answer is a string in either case.
    return title ? title : "";
  });
  t["scale_factor"] = on_window([](Window& w, const InvocationPtr&) -> Json { return scale_of(w); });
  t["inner_size"] = on_window([](Window& w, const InvocationPtr&) -> Json { return inner_size(w); });
  t["outer_size"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    auto f = frame_of(w);
    int s = scale_of(w);
    return size_json(f.width * s, f.height * s);
  });
  // Takes the window's geometry, while outer_position takes the frame; the two differ where the
  // window manager's decorations add a border or title bar.
  t["inner_position"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    auto g = w.geometry();
    int s = scale_of(w);
    return position_json(g.x * s, g.y * s);
  });
  t["outer_position"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    auto f = frame_of(w);
    int s = scale_of(w);
    return position_json(f.x * s, f.y * s);
  });
  t["theme"] = on_window([](Window& w, const InvocationPtr&) -> Json { return w.gtk_window() ? Json(theme()) : Json("light"); });
  t["current_monitor"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    if (!w.gtk_window()) return nullptr;
    // Null until the window is realised; the answer is then null too, as it is without a display.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    GdkDisplay* display = gdk_display_get_default();
    return gw && display ? monitor_json(gdk_display_get_monitor_at_window(display, gw)) : Json(nullptr);
  });
  t["primary_monitor"] = on_window([](Window&, const InvocationPtr&) -> Json {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // GDK may report no primary monitor, as it does on Wayland, so the first one in the list is
    // used. With no monitors at all m stays null and the answer is null.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return monitor_json(m);
  });
  t["available_monitors"] = on_window([](Window&, const InvocationPtr&) -> Json {
    // Starts as an array so that a missing display answers an empty list and not null.
    Json out = Json::array();
    if (GdkDisplay* display = gdk_display_get_default())
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return out;
  });
  t["monitor_from_point"] = on_window([](Window&, const InvocationPtr& inv) -> Json {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    // A missing coordinate counts as 0. The values are clamped before the cast because a plain
    // cast would wrap: 4294967296 would turn into 0, whereas clamped it becomes INT_MAX.
    auto x = detail::opt_int(inv->args(), "x").value_or(0), y = detail::opt_int(inv->args(), "y").value_or(0);
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(std::clamp<std::int64_t>(x, INT_MIN, INT_MAX)),
                                                         static_cast<int>(std::clamp<std::int64_t>(y, INT_MIN, INT_MAX))));
  });
  t["cursor_position"] = on_window([](Window& w, const InvocationPtr&) -> Json {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // If the display, the seat or the pointer device is missing, the answer stays at 0, 0 and the
    // call does not fail.
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    int s = scale_of(w);
    return position_json(x * s, y * s);
  });
  // Addresses no single window, so it does not use on_window, but the window list is still read on
  // the GTK thread.
  t["get_all_windows"] = [](const InvocationPtr& inv) {
    detail::on_main(inv, [inv] {
      Json out = Json::array();
      for (Window* w : inv->app().windows()) out.push_back(w->label());
      inv->resolve(std::move(out));
    });
  };
  // Notions of mobile systems: no activity or scene on the desktop.
  t["activity_name"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  t["scene_identifier"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  return t;
}

Plugin make(const char* name, detail::CommandTable commands) {
  Plugin p;
  p.name = name;
  // std::function copies what it captures, so the table sits behind a shared_ptr: copies of the
  // plugin share one table, which lives as long as the last of them.
  auto table = std::make_shared<detail::CommandTable>(std::move(commands));
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

// ---- path -----------------------------------------------------------------------

// The directories a page may ask for, by the names (or the numbers) that the
// page-side path module uses.
std::optional<fs::path> base_directory(App& app, const Json& which) {
  // The order is part of the contract with the page, since a number is an index into this list: 1
  // is "Audio", 11 is "Resource", 23 is "Template". Add new names at the end; inserting one shifts
  // all that follow.
  static const char* const names[] = {
      nullptr,     "Audio",     "Cache",    "Config",       "Data",     "LocalData",  "Document", "Download",
      "Picture",   "Public",    "Video",    "Resource",     "Temp",     "AppConfig",  "AppData",  "AppLocalData",
      "AppCache",  "AppLog",    "Desktop",  "Executable",   "Font",     "Home",       "Runtime",  "Template"};
  std::string name;
  if (which.is_number_integer()) {
    auto n = which.get<std::int64_t>();
    // Rejects 0, whose entry is a null pointer that must not reach std::string, and everything
    // from 24 up, the size of the list.
    if (n < 1 || n >= static_cast<std::int64_t>(std::size(names))) return std::nullopt;
    name = names[n];
  } else if (which.is_string()) {
    name = which.get<std::string>();
  } else {
    return std::nullopt;
  }
  const AppDirs& d = app.dirs();
  // GLib returns null for a user folder that is not configured; the page then gets the same
  // refusal as for an unknown name.
  auto special = [](GUserDirectory dir) -> std::optional<fs::path> {
    const char* p = g_get_user_special_dir(dir);
    if (!p) return std::nullopt;
    return fs::path(p);
  };
  if (name == "AppData") return d.data;
  if (name == "AppLocalData") return d.local_data;
  if (name == "AppConfig") return d.config;
  if (name == "AppCache") return d.cache;
  if (name == "AppLog") return d.log;
  if (name == "Home") return fs::path(g_get_home_dir());
  if (name == "Cache") return fs::path(g_get_user_cache_dir());
  if (name == "Config") return fs::path(g_get_user_config_dir());
  // The desktop has one user data folder, so both names lead to it.
  if (name == "Data" || name == "LocalData") return fs::path(g_get_user_data_dir());
  if (name == "Temp") return fs::path(g_get_tmp_dir());
  if (name == "Runtime") {
    const char* p = g_getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. It is read directly because g_get_user_runtime_dir would
    // put the cache folder in its place.
    if (!p || !*p) return std::nullopt;
    return fs::path(p);
  }
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "Font") return fs::path(g_get_user_data_dir()) / "fonts";
  if (name == "Executable") return fs::path(g_get_home_dir()) / ".local" / "bin";
  if (name == "Resource") {
    std::error_code ec;
    // The link points at the running program, so "Resource" is the folder that holds it, whatever
    // the working directory. The error_code form reports a failed read as an unknown directory
    // instead of throwing a filesystem error.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }
  return std::nullopt;
}

// Works on the text alone, without looking at the disk or following links. "/a/b/" gives "/a/b",
// "a/.." gives ".", and an empty path gives "."; the size check keeps the slash of the root "/".
std::string normalised(const fs::path& p) {
  if (p.empty()) return ".";
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::vector<std::string> string_list(const Json& args, const char* key) {
  const Json* v = detail::arg(args, key);
  // A missing list is refused, but an empty one is accepted and gives no parts. One element that
  // is not a string refuses the whole list.
  if (!v || !v->is_array()) throw Refusal(errors::missing_key(key));
  std::vector<std::string> out;
  for (const Json& e : *v) {
    if (!e.is_string()) throw Refusal(errors::expected(key, "strings"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

detail::CommandTable path_commands() {
  detail::CommandTable t;
  t["resolve_directory"] = [](const InvocationPtr& inv) {
    const Json* which = detail::arg(inv->args(), "directory");
    auto base = which ? base_directory(inv->app(), *which) : std::nullopt;
    if (!base) throw Refusal(errors::unknown_directory(which ? which->dump() : std::string("none")));
    fs::path out = *base;
    // An empty path counts as none, so the answer is the directory itself.
    if (auto sub = detail::opt_string(inv->args(), "path"); sub && !sub->empty()) {
      // A ".." part is refused wherever it stands, even in "a/../b", which would have stayed
      // inside.
      fs::path rel(*sub);
      // What is asked for stays below the directory named.
      for (const auto& part : rel)
        if (part == "..") throw Refusal(errors::path_leaves_directory(*sub));
      // Must come before the append: operator/= with an absolute right side throws the left side
      // away, so "/etc" would replace the base directory altogether.
      if (rel.is_absolute()) throw Refusal(errors::path_not_relative(*sub));
      out /= rel;
    }
    inv->resolve(normalised(out));
  };
  t["join"] = [](const InvocationPtr& inv) {
    // Joining, unlike resolving, keeps going after an absolute part.
    std::string joined;
    // Parts are glued as text, so ["a", "/b"] becomes "a//b" and then "a/b". Skipping empty parts
    // avoids a stray slash, and an empty list ends as ".".
    for (const auto& part : string_list(inv->args(), "paths")) {
      if (part.empty()) continue;
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    inv->resolve(normalised(fs::path(joined)));
  };
  t["resolve"] = [](const InvocationPtr& inv) {
    std::error_code ec;
    // Starts from the working directory, and an absolute part replaces all before it: ["a", "/b",
    // "c"] gives "/b/c". If the working directory cannot be read, out starts empty and the answer
    // may be relative.
    fs::path out = fs::current_path(ec);
    for (const auto& part : string_list(inv->args(), "paths"))
      if (!part.empty()) out /= part;
    inv->resolve(normalised(out));
  };
  t["normalize"] = [](const InvocationPtr& inv) {
    inv->resolve(normalised(fs::path(detail::require_string(inv->args(), "path"))));
  };
  t["dirname"] = [](const InvocationPtr& inv) {
    // Normalising first drops a trailing slash, which would otherwise count as an empty last
    // component: "/a/b/" gives "/a", not "/a/b".
    fs::path p(normalised(fs::path(detail::require_string(inv->args(), "path"))));
    fs::path parent = p.parent_path();
    // A bare name such as "a.txt" has an empty parent, which is answered as ".".
    inv->resolve(parent.empty() ? std::string(p.is_absolute() ? "/" : ".") : parent.string());
  };
  t["basename"] = [](const InvocationPtr& inv) {
    fs::path p(normalised(fs::path(detail::require_string(inv->args(), "path"))));
    std::string base = p.filename().string();
    // The root and the current folder have no name of their own, so they answer an empty string.
    if (base == "/" || base == ".") base.clear();
    // The ending is compared literally, dot included: "a.txt" with ".txt" gives "a", with "txt" it
    // gives "a.". The size check keeps a name that consists of the ending alone, so ".txt" stays
    // ".txt".
    if (auto ext = detail::opt_string(inv->args(), "ext"); ext && !ext->empty() && base.size() > ext->size() &&
                                                          base.compare(base.size() - ext->size(), ext->size(), *ext) == 0)
      base.resize(base.size() - ext->size());
    inv->resolve(base);
  };
  t["extname"] = [](const InvocationPtr& inv) {
    fs::path p(detail::require_string(inv->args(), "path"));
    std::string ext = p.filename().extension().string();
    // std::filesystem gives no extension to a name whose only dot is the leading one, so ".bashrc"
    // is refused. "a.tar.gz" gives "gz", since only the last ending counts.
    if (ext.empty() || ext == p.filename().string()) throw Refusal(errors::kNoExtension);
    inv->resolve(ext.substr(1));
  };
  t["is_absolute"] = [](const InvocationPtr& inv) {
    // Judged from the text; the path need not exist.
    inv->resolve(fs::path(detail::require_string(inv->args(), "path")).is_absolute());
  };
  return t;
}

}  // namespace

Plugin core_window() {
  Plugin p = make("window", window_commands());
  // The script invokes start_dragging and internal_toggle_maximize of this same plugin, so
  // renaming either command means changing the script too.
  p.init_scripts.push_back(kDragScript);
  p.on_window_created = follow_window;
  return p;
}

Plugin core_app() {
  detail::CommandTable t;
  t["name"] = [](const InvocationPtr& inv) { inv->resolve(inv->app().context().identity.product_name); };
  t["version"] = [](const InvocationPtr& inv) { inv->resolve(inv->app().context().identity.version); };
  t["identifier"] = [](const InvocationPtr& inv) { inv->resolve(inv->app().context().identity.identifier); };
  t["framework_version"] = [](const InvocationPtr& inv) { inv->resolve(kFrameworkVersion); };
  // Installed from a package the framework does not know of.
  t["bundle_type"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  t["supports_multiple_windows"] = [](const InvocationPtr& inv) { inv->resolve(true); };
  // The back-button listeners of mobile systems: nothing to listen to here.
  t["register_listener"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  t["remove_listener"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  return make("app", std::move(t));
}

Plugin core_event() {
  detail::CommandTable t;
  // Shared by emit, emit_to and listen; it throws on a bad name, so the call is refused before it
  // has sent an event or used up an id.
  auto event_arg = [](const InvocationPtr& inv) {
    std::string event = detail::require_string(inv->args(), "event");
    if (!valid_event_name(event)) throw Refusal(errors::invalid_event_name(event));
    return event;
  };
  auto payload_arg = [](const InvocationPtr& inv) {
    const Json& a = inv->args();
    // The member is tested first because operator[] on a const Json requires the key to exist. A
    // missing payload is sent as null.
    return a.is_object() && a.contains("payload") ? a["payload"] : Json();
  };
  t["emit"] = [event_arg, payload_arg](const InvocationPtr& inv) {
    inv->app().emit(event_arg(inv), payload_arg(inv));
    inv->resolve(nullptr);
  };
  t["emit_to"] = [event_arg, payload_arg](const InvocationPtr& inv) {
    std::string event = event_arg(inv);
    Json payload = payload_arg(inv);
    // The target may be a plain label or an object with a "label" string; other shapes are
    // refused.
    const Json* target = detail::arg(inv->args(), "target");
    std::string label;
    if (target && target->is_string()) label = target->get<std::string>();
    else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string())
      label = (*target)["label"].get<std::string>();
    else throw Refusal(errors::missing_key("target"));
    // The arguments were read and checked beforehand and are captured by value, so the task on the
    // GTK thread only has to find the window.
    detail::on_main(inv, [inv, event, payload, label] {
      // A label with no window is passed over silently, and the call still resolves with null.
      if (Window* w = inv->app().window(label)) w->dispatch(event, payload);
      inv->resolve(nullptr);
    });
  };
  // Every event reaches every page; the page's bridge keeps its own
  // listeners, so these only check the name and hand out an id.
  auto ids = std::make_shared<std::atomic<std::uint64_t>>(1);
  t["listen"] = [event_arg, ids](const InvocationPtr& inv) {
    // Called only for its check; the returned name is not needed.
    event_arg(inv);
    inv->resolve(ids->fetch_add(1));
  };
  // No record of listeners is kept on this side, so there is nothing to remove and any id is
  // accepted.
  t["unlisten"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  return make("event", std::move(t));
}

Plugin core_path() { return make("path", path_commands()); }

Plugin core_webview() {
  detail::CommandTable t;
  t["get_all_webviews"] = [](const InvocationPtr& inv) {
    detail::on_main(inv, [inv] {
      Json out = Json::array();
      // One webview per window, under the window's label.
      for (Window* w : inv->app().windows()) out.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      inv->resolve(std::move(out));
    });
  };
  // The webview is reported as starting at the window's own origin, matching the
  // one-webview-per-window model of get_all_webviews.
  t["webview_position"] = on_window([](Window&, const InvocationPtr&) -> Json { return position_json(0, 0); });
  t["webview_size"] = on_window([](Window& w, const InvocationPtr&) -> Json { return inner_size(w); });
  // The developer tools are off in this program.
  t["internal_toggle_devtools"] = [](const InvocationPtr& inv) { inv->resolve(nullptr); };
  return make("webview", std::move(t));
}

// Ids are handed out by ResourceTable::add; this family only releases them, through the
// application's one table.
Plugin core_resources() {
  detail::CommandTable t;
  t["close"] = [](const InvocationPtr& inv) {
    // Closing what is already closed is not an error.
    detail::resources(inv->app()).close(detail::require_rid(inv->args()));
    inv->resolve(nullptr);
  };
  return make("resources", std::move(t));
}

}  // namespace nk::fw::plugins
