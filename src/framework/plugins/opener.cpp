// The link and folder opener: hands an address or one of the application's
// folders to the desktop's default handler. No shell and no command line is
// involved: GIO looks the handler up and starts it.
#include "framework/plugins/internal.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/url.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

namespace nk::fw::plugins {

namespace {

using detail::Refusal;

// Links that should leave the program: a primary click the page did not
// cancel, without Alt or Meta, on a link meant for a new window (or made with
// Ctrl or Shift), to a web, mail or telephone address.
constexpr const char* kLinkScript = R"JS((function () {
  "use strict";
  if (!window.__NK_BRIDGE__) return;
  var schemes = { "http:": 1, "https:": 1, "mailto:": 1, "tel:": 1 };
  function linkOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!el || el.nodeType !== 1) continue;
      var name = (el.localName || "").toLowerCase();
      if (name === "a" || name === "area") return el;
    }
    return null;
  }
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var link = linkOf(event);
    if (!link) return;
    var href = link.href;
    if (href && typeof href === "object" && "baseVal" in href) href = href.baseVal;
    if (!href) return;
    var target = link.target;
    if (target && typeof target === "object" && "baseVal" in target) target = target.baseVal;
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(String(href), document.baseURI); } catch (e) { return; }
    if (!schemes[url.protocol]) return;
    event.preventDefault();
    window.__NK_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (e) {
      console.error("[opener] could not open the link:", e && e.message ? e.message : e);
    });
  });
})();)JS";

std::string with_suffix(const std::optional<std::string>& with) { return with ? " with " + *with : ""; }

// Starts `uri` with the named application (a desktop file id such as
// "org.gnome.Nautilus"), or with the default handler for its kind, and answers
// the call once the desktop has taken it. Asynchronous, so that a slow session
// bus never holds up the GTK thread.
void launch(const InvocationPtr& inv, const std::string& uri, const std::optional<std::string>& with) {
  struct Pending {
    InvocationPtr inv;
    std::string uri;
  };
  GdkAppLaunchContext* ctx = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) ctx = gdk_display_get_app_launch_context(display);
  auto* pending = new Pending{inv, uri};
  auto done = +[](GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* err = nullptr;
    gboolean ok = G_IS_APP_INFO(source) ? g_app_info_launch_uris_finish(G_APP_INFO(source), res, &err)
                                        : g_app_info_launch_default_for_uri_finish(res, &err);
    if (ok) {
      p->inv->resolve(nullptr);
    } else {
      p->inv->reject("cannot open " + p->uri + ": " + (err ? err->message : "no handler"));
    }
    if (err) g_error_free(err);
  };
  if (with) {
    std::string id = *with;
    if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
    GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
    if (!app) {
      delete pending;
      if (ctx) g_object_unref(ctx);
      throw Refusal("no application " + *with + " to open " + uri + " with");
    }
    GList uris{const_cast<char*>(pending->uri.c_str()), nullptr, nullptr};
    g_app_info_launch_uris_async(G_APP_INFO(app), &uris, ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr, done,
                                 pending);
    g_object_unref(app);
  } else {
    g_app_info_launch_default_for_uri_async(pending->uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr,
                                            done, pending);
  }
  if (ctx) g_object_unref(ctx);
}

void check_with(const std::optional<std::string>& with) {
  if (with && (with->empty() || with->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
               with->find("..") != std::string::npos))
    throw Refusal("invalid application name: " + *with);
}

}  // namespace

namespace detail {

// The address open_url would hand on, or the scope's refusal.
std::string opener_checked_url(const Invocation& inv, const std::string& url, const std::optional<std::string>& with) {
  auto parsed = rt::Url::parse(url);
  if (!parsed || !url_in_scopes(call_scopes(inv), *parsed))
    throw Refusal("Not allowed to open url " + url + with_suffix(with));
  return parsed->href();
}

// The folder open_path would hand on, or the scope's refusal.
std::filesystem::path opener_checked_path(const Invocation& inv, const std::string& path,
                                          const std::optional<std::string>& with) {
  auto settled = settle_path(path);
  if (path.find('\0') != std::string::npos || !settled ||
      !path_in_scopes(call_scopes(inv), path, inv.app().dirs()))
    throw Refusal("Not allowed to open path " + path + with_suffix(with));
  return *settled;
}

}  // namespace detail

Plugin opener() {
  Plugin p;
  p.name = "opener";
  p.init_scripts.emplace_back(std::string_view(kLinkScript));
  auto table = std::make_shared<detail::CommandTable>();
  (*table)["open_url"] = [](const InvocationPtr& inv) {
    std::string url = detail::require_string(inv->args(), "url");
    auto with = detail::opt_string(inv->args(), "with");
    std::string href = detail::opener_checked_url(*inv, url, with);
    check_with(with);
    detail::on_main(inv, [inv, href, with] {
      launch(inv, href, with);
    });
  };
  (*table)["open_path"] = [](const InvocationPtr& inv) {
    std::string path = detail::require_string(inv->args(), "path");
    auto with = detail::opt_string(inv->args(), "with");
    auto settled = detail::opener_checked_path(*inv, path, with);
    check_with(with);
    detail::on_main(inv, [inv, settled, with] {
      GFile* file = g_file_new_for_path(settled.c_str());
      char* uri = g_file_get_uri(file);
      std::string text = uri;
      g_free(uri);
      g_object_unref(file);
      launch(inv, text, with);
    });
  };
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

}  // namespace nk::fw::plugins
