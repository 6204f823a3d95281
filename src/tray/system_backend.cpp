#include "tray/tray.hpp"

#include "runtime/log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>

namespace app_lib::tray {

namespace {

// A tray icon is only visible when a StatusNotifier host watches the session
// bus; without one (a bare X server, a desktop without a tray) the icon would
// silently never appear, so that case is reported as unavailable. The bus
// connection is handed back, to be held for as long as the tray lives (see
// build_icon).
std::optional<std::string> tray_host_missing(GDBusConnection*& held) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::string("no session bus");
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = err ? err->message : "cannot connect to the session bus";
    if (err) g_error_free(err);
    return text;
  }
  held = bus;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  if (!reply) {
    std::string text = err ? err->message : "the session bus did not answer";
    if (err) g_error_free(err);
    return text;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return std::string("no StatusNotifier host on the session bus");
  return std::nullopt;
}

// "CmdOrCtrl+Q" in GTK's notation: the command key of other desktops is
// Control here.
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      out += std::string(part);
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") out += "<Control>";
    else if (part == "Shift") out += "<Shift>";
    else if (part == "Alt") out += "<Alt>";
    else out += "<" + std::string(part) + ">";
    start = plus + 1;
  }
  return out;
}

void show_accelerator(GtkWidget* item, const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accelerator_parse(gtk_accelerator(accelerator).c_str(), &key, &mods);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (key != 0 && label && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

class SystemBackend final : public TrayBackend {
public:
  ~SystemBackend() override = default;  // the tray lives until the process ends

  std::optional<std::string> create_menu(const std::vector<MenuEntry>& entries,
                                         std::function<void(const std::string&)> on_item) override {
    on_item_ = std::move(on_item);
    menu_ = GTK_MENU(gtk_menu_new());
    for (const auto& e : entries) {
      GtkWidget* item = e.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.text.c_str());
      if (!item) return "menu item `" + e.id + "` could not be created";
      if (!e.separator && e.accelerator) show_accelerator(item, *e.accelerator);
      if (e.id == "show_hide") show_hide_ = item;
      if (!e.separator) {
        g_object_set_data_full(G_OBJECT(item), "nk-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* b = static_cast<SystemBackend*>(self);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "nk-id"));
                           if (id && b->on_item_) b->on_item_(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    return std::nullopt;
  }

  std::optional<std::string> decode_icon(const std::vector<unsigned char>& png) override {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (!loader || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) ||
        !gdk_pixbuf_loader_close(loader, &err)) {
      std::string text = err ? err->message : "the tray image could not be decoded";
      if (err) g_error_free(err);
      if (loader) g_object_unref(loader);
      return text;
    }
    pixbuf_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    return std::nullopt;
  }

  std::optional<std::string> build_icon(const std::string& id, const std::string& tooltip,
                                        std::function<void(const IconEvent&)> on_icon,
                                        std::function<void(bool, const std::string&)> on_connection) override {
    // The indicator watches the host's name and fetches the session bus, both
    // asynchronously; when the name's answer comes first it makes no proxy of
    // the host (GLib's "g_dbus_proxy_new: assertion ... failed") and never
    // registers the icon, which a loaded machine shows now and then. With the
    // process's bus connection already open and held, the bus comes at once
    // and the name's answer, a round trip to the bus, after it.
    if (auto missing = tray_host_missing(bus_)) return missing;
    on_icon_ = std::move(on_icon);
    // The indicator takes its picture from an icon theme folder of our own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir = std::filesystem::path(runtime && *runtime ? runtime : g_get_user_cache_dir()) /
                                "pelu-tv-tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GError* err = nullptr;
    if (!gdk_pixbuf_save(pixbuf_, (dir / "pelu-tv-tray.png").c_str(), "png", &err, nullptr)) {
      std::string text = err ? err->message : "the tray image could not be written";
      if (err) g_error_free(err);
      return text;
    }
    indicator_ = app_indicator_new(id.c_str(), "pelu-tv-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::string("the tray icon could not be created");
    app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_menu(indicator_, menu_);
    // StatusNotifier hosts open the menu on a click; the middle button (the
    // secondary activation) toggles the window through the menu's own entry.
    if (show_hide_) app_indicator_set_secondary_activate_target(indicator_, show_hide_);
    on_connection_ = std::move(on_connection);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<SystemBackend*>(self)->connection_changed(connected);
                     }),
                     this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // A host owning its name is no promise that it shows the icon: it counts
    // once it has answered the registration, and not at all if it has not in
    // time. The indicator's "connected" property is no such answer: it is true
    // as soon as the indicator has a proxy of the host, with its registration
    // still unanswered, so only the signal counts.
    wait_ = g_timeout_add(kHostWaitMs, +[](gpointer self) -> gboolean {
      auto* b = static_cast<SystemBackend*>(self);
      b->wait_ = 0;
      if (!b->connected_) b->report(false, "the tray host did not show the icon");
      return G_SOURCE_REMOVE;
    }, this);
    return std::nullopt;
  }

private:
  void connection_changed(gboolean connected) {
    connected_ = connected;
    if (connected) {
      if (wait_) g_source_remove(wait_);
      wait_ = 0;
      report(true, {});
    } else if (!wait_) {
      report(false, "the tray host dropped the icon");
    }
  }
  void report(bool connected, const std::string& why) {
    if (on_connection_) on_connection_(connected, why);
  }

  GDBusConnection* bus_ = nullptr;  // held for the life of the tray
  GtkMenu* menu_ = nullptr;
  GtkWidget* show_hide_ = nullptr;
  guint wait_ = 0;
  bool connected_ = false;
  std::function<void(bool, const std::string&)> on_connection_;
  GdkPixbuf* pixbuf_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> on_item_;
  std::function<void(const IconEvent&)> on_icon_;
};

}  // namespace

std::unique_ptr<TrayBackend> system_backend() { return std::make_unique<SystemBackend>(); }

}  // namespace app_lib::tray
