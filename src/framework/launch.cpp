// Handing an address to the desktop. Asynchronous, so that a slow session bus
// never holds up the GTK thread.
#include "framework/errors.hpp"
#include "framework/framework.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace nk::fw {

namespace {

// Belongs to the launch in flight: launch_uri allocates it, and finished takes it back and deletes
// it.
struct Pending {
  std::string uri;  // held until the desktop has answered
  LaunchDone done;
};

void finished(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  // The launch through a chosen application reports that application as its source, the
  // default-handler launch reports none, and each result must go to its own finish function.
  gboolean ok = G_IS_APP_INFO(source) ? g_app_info_launch_uris_finish(G_APP_INFO(source), res, &err)
                                      : g_app_info_launch_default_for_uri_finish(res, &err);
  LaunchOutcome outcome;
  if (!ok) {
    outcome.kind = LaunchOutcome::Kind::Failed;
    outcome.message = err ? std::string(err->message) : std::string(errors::kNoHandler);
  }
  if (err) g_error_free(err);
  if (p->done) p->done(outcome);
}

}  // namespace

void launch_uri(const std::string& uri, const std::optional<std::string>& desktop_id, LaunchDone done) {
  // With a log set, the address is appended to it, followed by a tab and the desktop id if one was
  // given. Nothing is launched, and done runs before this function returns.
  if (const std::string& log = test_switches().opener_log; !log.empty()) {
    std::ofstream(log, std::ios::app) << uri << (desktop_id ? "\t" + *desktop_id : std::string()) << '\n';
    if (done) done(LaunchOutcome{});
    return;
  }
  GAppInfo* app = nullptr;
  if (desktop_id) {
    std::string id = *desktop_id;
    // The size test comes first because size() - 8 would wrap on a shorter id. "viewer" becomes
    // "viewer.desktop"; an id that already ends so is left alone.
    if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
    GDesktopAppInfo* found = g_desktop_app_info_new(id.c_str());
    if (!found) {
      if (done) done(LaunchOutcome{LaunchOutcome::Kind::NoApplication, {}});
      return;
    }
    app = G_APP_INFO(found);
  }
  GdkAppLaunchContext* ctx = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) ctx = gdk_display_get_app_launch_context(display);
  auto* pending = new Pending{uri, std::move(done)};
  if (app) {
    GList uris{const_cast<char*>(pending->uri.c_str()), nullptr, nullptr};
    g_app_info_launch_uris_async(app, &uris, ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr, finished, pending);
    g_object_unref(app);
  } else {
    g_app_info_launch_default_for_uri_async(pending->uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr,
                                            finished, pending);
  }
  if (ctx) g_object_unref(ctx);
}

}  // namespace nk::fw
