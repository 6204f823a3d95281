#include "framework/errors.hpp"
#include "framework/internal.hpp"

#include "runtime/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace nk::fw::detail {

namespace {

// Tests that must see the main window on a remote page set this.
bool navigation_rule_bypassed() { return test_switches().free_navigation; }

bool web_address(std::string_view uri) { return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0; }

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated";
  }
  return "ended";
}

// How long a page may leave a trivial question unanswered before its process is
// ended. Far longer than any busy moment of the program's pages (their heavy work
// runs in workers); the end-to-end test shortens it.
std::chrono::milliseconds page_hang_limit() {
  return test_switches().page_hang_limit.value_or(std::chrono::seconds(30));
}

GdkRGBA to_rgba(std::uint32_t rgba) {
  return GdkRGBA{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                 (rgba & 0xFF) / 255.0};
}

void apply_background(GtkWindow* window, std::uint32_t rgba) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgba >> 8);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

std::string page_url(const std::string& url) {
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("app://", 0) == 0) return url;
  std::string path = url;
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return std::string(kLocalOrigin) + path;
}

GdkWindowEdge to_gdk(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The pointer's position and the time of the event that started a drag.
bool pointer_position(GtkWindow* window, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (!seat) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

}  // namespace

WindowImpl::WindowImpl(AppImpl& app, const WindowConfig& cfg, WebKitWebContext* web_context)
    : app_(app),
      label_(cfg.label),
      start_url_(page_url(cfg.url)),
      own_pages_only_(cfg.own_pages_only && !navigation_rule_bypassed()),
      isolated_(cfg.isolated_script.has_value()),
      hang_(page_hang_limit()) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, cfg.title.c_str());
  gtk_window_set_default_size(window_, cfg.width, cfg.height);
  gtk_window_set_resizable(window_, cfg.resizable);
  gtk_window_set_decorated(window_, cfg.decorations);
  gtk_window_set_skip_taskbar_hint(window_, cfg.skip_taskbar);
  gtk_window_set_keep_above(window_, cfg.always_on_top);
  gtk_window_set_deletable(window_, cfg.closable);
  gtk_window_set_accept_focus(window_, cfg.focus);
  shadow_ = cfg.shadow;
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (cfg.min_width || cfg.min_height) {
      hints.min_width = cfg.min_width.value_or(0);
      hints.min_height = cfg.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      hints.max_width = cfg.max_width.value_or(G_MAXINT);
      hints.max_height = cfg.max_height.value_or(G_MAXINT);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (cfg.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  else if (cfg.x && cfg.y) gtk_window_move(window_, *cfg.x, *cfg.y);
  if (!app.context().window_icon_rgba.empty() && app.context().window_icon_rgba.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(app.context().window_icon_rgba.data(), app.context().window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  apply_background(window_, cfg.background_rgba);

  content_ = webkit_user_content_manager_new();
  attach_bridge(app, *this, content_, cfg);
  // WebKit's default lets media with sound start only inside a user gesture, and pauses it
  // when its audio turns up outside one. The program's own pages start playback after
  // awaited steps (addresses, tokens), on links and by themselves after a stall, by which
  // time any gesture has lapsed; a page from elsewhere keeps the default.
  if (isolated_) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content_, "is-controlled-by-automation", app.hooks().automation, nullptr));
  } else {
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content_, "website-policies", policies, "is-controlled-by-automation",
                                         app.hooks().automation, nullptr));
    g_object_unref(policies);
  }
  GdkRGBA bg = to_rgba(cfg.background_rgba);
  webkit_web_view_set_background_color(view_, &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A page left is ended, not kept for going back: a page kept in the back/forward cache
  // keeps its unfinished IndexedDB transactions, and the next page's reads of the same store
  // then wait for good (a catalogue or guide write cut off by a link followed meanwhile left
  // the next screen without its channel list). Every screen is a page of its own that loads
  // from the program's memory, so going back costs little.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_encrypted_media(settings, TRUE);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // A page from elsewhere is granted nothing it asks for (location, camera,
  // notifications, media keys...): nobody sees the window to decide.
  if (isolated_)
    g_signal_connect(view_, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                                                 gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
  // A page's window.close() reaches the window's own close path.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     static_cast<WindowImpl*>(self)->request_close();
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(GTK_WIDGET(window_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  if (cfg.maximized) maximize();
  if (cfg.fullscreen) set_fullscreen(true);
  hang_cancel_ = g_cancellable_new();
  hang_tick_ = g_timeout_add(static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  hang_.tick_period())
                                                  .count()),
                             on_hang_tick, this);
  webkit_web_view_load_uri(view_, start_url_.c_str());
  if (cfg.visible) show();
}

WindowImpl::~WindowImpl() {
  stop_hang_watch();
  if (restart_note_) webkit_user_script_unref(restart_note_);
  if (content_) g_object_unref(content_);
  if (window_) {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void WindowImpl::fire(WindowEvent& ev) {
  // Listeners may add listeners; iterate over a copy.
  auto listeners = listeners_;
  for (auto& l : listeners) l(ev);
}

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  WindowEvent ev{WindowEventKind::CloseRequested};
  guarded(&w->app_, "close-requested", [&] { w->fire(ev); });
  return ev.close_prevented ? TRUE : FALSE;
}

void WindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  w->stop_hang_watch();
  WindowEvent ev{WindowEventKind::Destroyed};
  guarded(&w->app_, "destroyed", [&] {
    w->fire(ev);
    w->app_.window_destroyed(w);
  });
}

gboolean WindowImpl::on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->minimized_ = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  w->maximized_ = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen_ = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

gboolean WindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  WindowEvent ev{WindowEventKind::Resized};
  guarded(&w->app_, "configure", [&] { w->fire(ev); });
  return FALSE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  WindowEvent ev{WindowEventKind::Focused};
  guarded(&w->app_, "focus", [&] { w->fire(ev); });
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  WindowEvent ev{WindowEventKind::Blurred};
  guarded(&w->app_, "blur", [&] { w->fire(ev); });
  return FALSE;
}

// The navigation policy cannot tell the top frame from a frame inside the page,
// but the response policy can: the top document's own response is refused
// before it replaces the page, which stays as it was.
gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !w->own_pages_only_) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri && is_own_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  std::string target = uri ? uri : "";
  guarded(&w->app_, "navigation policy", [&] { w->hand_to_desktop(target); });
  return TRUE;
}

// Loads without a response of their own (about:blank) pass the response
// policy; once such a document replaced the page, the window goes back to its
// start page.
void WindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  guarded(&w->app_, "load-changed", [&] {
    if (ev == WEBKIT_LOAD_STARTED) w->hang_.pause();
    if (ev == WEBKIT_LOAD_FINISHED) {
      w->drop_restart_note();
      w->hang_.resume();
      w->app_.on_page_loaded(*w);
    }
    if (ev != WEBKIT_LOAD_COMMITTED || !w->own_pages_only_) return;
    const char* uri = webkit_web_view_get_uri(view);
    if ((uri && is_own_page(uri)) || !is_own_page(w->start_url_)) return;
    rt::log_info(kLogTarget, errors::page_left(w->label_));
    webkit_web_view_load_uri(view, w->start_url_.c_str());
  });
}

// A top-document load from elsewhere that never got a response (no server, an
// address the webview cannot load) ends here; the program's page stays instead
// of an error page.
gboolean WindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (!w->own_pages_only_ || !uri || is_own_page(uri)) return FALSE;
  bool refused_here =
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  bool stopped = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!refused_here && !stopped) {
    std::string target = uri;
    guarded(&w->app_, "load failed", [&] { w->hand_to_desktop(target); });
  }
  return TRUE;
}

void WindowImpl::hand_to_desktop(const std::string& uri) {
  rt::log_info(kLogTarget, errors::page_left(label_));
  if (!web_address(uri)) return;
  launch_uri(uri, std::nullopt, [](const LaunchOutcome& outcome) {
    if (outcome.kind != LaunchOutcome::Kind::Launched)
      rt::log_warn(kLogTarget, errors::link_not_opened(outcome.message));
  });
}

// A dead page process never leaves a dead window. The plugins let go of what
// the page had registered first, so that nothing it started (a transcoder's
// ffmpeg and its upstream) outlives it; then the window loads the page again.
void WindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  rt::log_error(kLogTarget, errors::web_process_ended(w->label_, termination_reason(reason)));
  PageEnd end{w->page(), PageEndReason::Ended};
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) end.reason = PageEndReason::Crashed;
  else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end.reason = PageEndReason::OutOfMemory;
  else if (w->ending_hung_) end.reason = PageEndReason::Hung;
  w->ending_hung_ = false;
  ++w->page_process_;
  w->app_.page_ended(end);
  guarded(&w->app_, "page ended", [&] {
    if (!w->own_pages_only_) {
      webkit_web_view_reload(view);
      return;
    }
    w->add_restart_note(end.reason);
    w->load_after_end();
  });
}

// A reload keeps the page's address and its history entry's state, so a
// screen comes back where it was (the live TV screen on its channel). A page
// that ended before it ever answered after such a load (it dies as it starts)
// goes to the start page instead of round again.
void WindowImpl::load_after_end() {
  const std::string uri = current_url();
  const bool again = answered_since_load_ && is_own_page(uri);
  answered_since_load_ = false;
  if (again) webkit_web_view_reload(view_);
  else webkit_web_view_load_uri(view_, start_url_.c_str());
}

namespace {

const char* restart_reason(PageEndReason reason) {
  switch (reason) {
    case PageEndReason::Crashed: return "crashed";
    case PageEndReason::OutOfMemory: return "memory";
    case PageEndReason::Hung: return "hung";
    case PageEndReason::Ended: break;
  }
  return "ended";
}

}  // namespace

// The page reads window.__NK_PAGE_RESTART__ ({reason}) to tell the user that
// it started again, and why the screen looks as it was left.
void WindowImpl::add_restart_note(PageEndReason reason) {
  drop_restart_note();
  const std::string source = std::string("Object.defineProperty(window, \"__NK_PAGE_RESTART__\", { value: "
                                         "Object.freeze({ reason: \"") +
                             restart_reason(reason) + "\" }), writable: false, configurable: false });";
  const std::string own = std::string(kLocalOrigin) + "/*";
  const char* const own_only[] = {own.c_str(), nullptr};
  restart_note_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_only, nullptr);
  webkit_user_content_manager_add_script(content_, restart_note_);
}

void WindowImpl::drop_restart_note() {
  if (!restart_note_) return;
  webkit_user_content_manager_remove_script(content_, restart_note_);
  webkit_user_script_unref(restart_note_);
  restart_note_ = nullptr;
}

// One question to a page, alive until its answer (or its cancellation) comes.
struct WindowImpl::HangQuestion {
  WindowImpl* window;
  std::uint64_t number;
  std::uint64_t process;  // the page process asked
};

void WindowImpl::stop_hang_watch() {
  if (hang_tick_) g_source_remove(hang_tick_);
  hang_tick_ = 0;
  if (hang_cancel_) {
    g_cancellable_cancel(hang_cancel_);
    g_object_unref(hang_cancel_);
    hang_cancel_ = nullptr;
  }
}

gboolean WindowImpl::on_hang_tick(gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  switch (w->hang_.tick(std::chrono::steady_clock::now())) {
    case HangWatch::Step::Nothing: break;
    case HangWatch::Step::Ask:
      webkit_web_view_evaluate_javascript(w->view_, "0", 1, nullptr, nullptr, w->hang_cancel_, on_hang_answer,
                                          new HangQuestion{w, w->hang_.question(), w->page_process_});
      break;
    case HangWatch::Step::EndProcess:
      rt::log_warn(kLogTarget, errors::page_hung(w->label_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                w->hang_.limit())
                                                                .count()));
      // Ends with "web-process-terminated", whose handler loads the page again.
      w->ending_hung_ = true;
      webkit_web_view_terminate_web_process(w->view_);
      break;
  }
  return G_SOURCE_CONTINUE;
}

void WindowImpl::on_hang_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HangQuestion> question(static_cast<HangQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool error_seen = error != nullptr;
  if (error) g_error_free(error);
  if (gone) return;  // the window no longer exists
  WindowImpl* w = question->window;
  // An ended process's question fails with an error, which is no answer of the page now shown.
  if (question->process != w->page_process_) return;
  w->hang_.answered(question->number);
  if (!error_seen) w->answered_since_load_ = true;
}

bool WindowImpl::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool WindowImpl::is_decorated() const { return gtk_window_get_decorated(window_); }
bool WindowImpl::is_focused() const { return gtk_window_is_active(window_); }
void WindowImpl::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void WindowImpl::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void WindowImpl::set_focus() { gtk_window_present(window_); }
void WindowImpl::minimize() {
  gtk_window_iconify(window_);
  minimized_ = true;
}
void WindowImpl::unminimize() {
  gtk_window_deiconify(window_);
  minimized_ = false;
}
void WindowImpl::maximize() { gtk_window_maximize(window_); }
void WindowImpl::unmaximize() { gtk_window_unmaximize(window_); }
void WindowImpl::toggle_maximize() {
  if (maximized_) unmaximize();
  else maximize();
}
void WindowImpl::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}
void WindowImpl::set_decorations(bool on) { gtk_window_set_decorated(window_, on); }
void WindowImpl::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void WindowImpl::request_close() {
  WindowEvent ev{WindowEventKind::CloseRequested};
  fire(ev);
  if (!ev.close_prevented) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WindowImpl::destroy() {
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void WindowImpl::start_dragging() {
  int x = 0, y = 0;
  if (!pointer_position(window_, x, y)) return;
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void WindowImpl::start_resize_dragging(ResizeEdge edge) {
  int x = 0, y = 0;
  if (!pointer_position(window_, x, y)) return;
  gtk_window_begin_resize_drag(window_, to_gdk(edge), 1, x, y, GDK_CURRENT_TIME);
}

Window::Geometry WindowImpl::geometry() const {
  Geometry g{};
  gtk_window_get_position(window_, &g.x, &g.y);
  gtk_window_get_size(window_, &g.width, &g.height);
  return g;
}

void WindowImpl::set_geometry(const Geometry& g) {
  gtk_window_move(window_, g.x, g.y);
  gtk_window_resize(window_, g.width, g.height);
}

void WindowImpl::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WindowImpl::dispatch(std::string_view event, const Json& payload) {
  dispatch_json_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void WindowImpl::dispatch_json_text(std::string_view event, const std::string& json_text) {
  if (isolated_) return;  // no relay there to hand it to
  std::string script = event_script_text(event, json_text);
  // In the relay's world: it exists only in the program's own pages.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WindowImpl::navigate(const std::string& url) { webkit_web_view_load_uri(view_, page_url(url).c_str()); }

std::string WindowImpl::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

}  // namespace nk::fw::detail
