#pragma once
// Shared between the framework's own files; not part of its face.
#include "framework/framework.hpp"
#include "framework/hang_watch.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string_view>
#include <variant>

namespace nk::fw::detail {

class AppImpl;

// Runs fn, turning anything it throws into the program's panic path: the
// exception is reported, the event loop stops and the process exits with 101.
// No exception may cross back into GLib.
void guarded(AppImpl* app, const char* where, const std::function<void()>& fn) noexcept;

class WindowImpl final : public Window {
public:
  WindowImpl(AppImpl& app, const WindowConfig& cfg, WebKitWebContext* web_context);
  ~WindowImpl() override;

  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* webview() const override { return view_; }

  bool is_visible() const override;
  bool is_minimized() const override { return minimized_; }
  bool is_maximized() const override { return maximized_; }
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_decorated() const override;
  bool is_focused() const override;
  void show() override;
  void hide() override;
  void set_focus() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  void toggle_maximize() override;
  void set_fullscreen(bool on) override;
  void set_decorations(bool on) override;
  void set_shadow(bool on) override { shadow_ = on; }
  void set_title(const std::string& title) override;
  void request_close() override;
  void destroy() override;
  void start_dragging() override;
  void start_resize_dragging(ResizeEdge edge) override;
  Geometry geometry() const override;
  void set_geometry(const Geometry& g) override;
  void eval(const std::string& script) override;
  void dispatch(std::string_view event, const Json& payload) override;
  void dispatch_json_text(std::string_view event, const std::string& json_text) override;
  void navigate(const std::string& url) override;
  std::string current_url() const override;
  void on_event(Listener listener) override { listeners_.push_back(std::move(listener)); }

  void fire(WindowEvent& ev);
  AppImpl& app() { return app_; }
  // The page the window shows now (its calls carry it).
  PageId page() const { return PageId{label_, page_process_}; }
  // A window for pages from elsewhere, reached only by its isolated script.
  bool isolated() const { return isolated_; }
  bool load_finished_once = false;

private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_hang_tick(gpointer self);
  struct HangQuestion;
  static void on_hang_answer(GObject* view, GAsyncResult* result, gpointer question);
  void stop_hang_watch();
  // Loads the page again after its process ended: the address it was on, when
  // it is one of the program's own pages and had been answering, else the
  // start page.
  void load_after_end();
  // The one-shot script that tells the page loaded after an end why it was
  // loaded; gone once that page has loaded.
  void add_restart_note(PageEndReason reason);
  void drop_restart_note();
  // The top document was to leave the program's pages: a web address goes to
  // the desktop's browser.
  void hand_to_desktop(const std::string& uri);

  AppImpl& app_;
  std::string label_;
  std::string start_url_;
  bool own_pages_only_ = true;
  bool isolated_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<Listener> listeners_;
  bool minimized_ = false, maximized_ = false, fullscreen_ = false, shadow_ = true;
  bool destroyed_ = false;
  HangWatch hang_;
  guint hang_tick_ = 0;
  // Which of the window's page processes shows the page now.
  std::uint64_t page_process_ = 0;
  // The hang watch ended the page process (its end then reads "terminated").
  bool ending_hung_ = false;
  // The page loaded after an end has answered the hang watch at least once: a
  // page that ends again before it ever answered is not loaded a third time.
  bool answered_since_load_ = true;
  WebKitUserScript* restart_note_ = nullptr;
  // Cancelled when the window goes, so that a late answer never reaches it.
  GCancellable* hang_cancel_ = nullptr;
};

// The app:// scheme over the embedded files.
void register_app_scheme(AppImpl& app, WebKitWebContext* ctx);
constexpr const char* kLocalOrigin = "app://localhost";
// Sources a test adds to a page's policy, beside the program's own.
struct PolicyAdditions {
  std::string_view scripts;
  std::string_view frames;
};
// The Content-Security-Policy sent with the page served as `key`: scripts
// from the program's files and the page's own inline scripts (by their
// SHA-256), no evaluation of text, no objects, frames only on the
// documentation page and only of its site, connections only over the network
// schemes and to the program's own files.
std::string page_policy(std::string_view key, std::string_view html, const PolicyAdditions& add = {});
// "'sha256-...'" of each inline script of a page, each once.
std::vector<std::string> inline_script_sources(std::string_view html);
// One of the program's own pages: an address under kLocalOrigin.
bool is_own_page(std::string_view uri);

// ---- the page bridge ---------------------------------------------------------
//
// Two scripts, both only in the top document of the program's own pages: the
// page's bridge object (__NK_BRIDGE__) in the page's world, and a relay in an
// isolated script world that page scripts and frames cannot reach. Only the
// relay can post to the backend's message handler, which is registered in that
// world alone; it forwards what its own document posts to itself (the sender
// checked by the browser: event.source is the window, the origin is ours) and
// never reads a message from anyone else. Replies and events travel back to the
// page the same way.
constexpr const char* kBridgeWorld = "nk-bridge";
std::string bridge_script();
std::string relay_script();
// The script that hands an event to the relay of a page (evaluated in kBridgeWorld).
std::string event_script(std::string_view event, const Json& payload);
std::string event_script_text(std::string_view event, std::string_view json_text);
// The program's scripts and the backend's message handler for one window: the
// bridge and its relay, or the window's own isolated script.
void attach_bridge(AppImpl& app, WindowImpl& window, WebKitUserContentManager* content, const WindowConfig& cfg);

// A call as the relay sends it: {"c": command, "a": arguments} or
// {"c": command, "b": true} for a bytes body.
struct BridgeMessage {
  std::string command;
  bool bytes = false;
  Json args;
};
// The message, or the refusal text when it is too large, nested too deeply or
// not a call. Size and depth are checked before anything is parsed.
std::variant<BridgeMessage, std::string> decode_message(std::string_view text);

class AppImpl final : public App {
public:
  AppImpl(Context ctx, std::shared_ptr<StateRegistry> states, std::vector<Plugin> plugins,
          InvokeHandler invoke, SetupHook setup, TestHooks hooks);
  ~AppImpl() override;

  const Context& context() const override { return ctx_; }
  StateRegistry& states() override { return *states_; }
  rt::Runtime& runtime() override { return rt::Runtime::global(); }
  const AppDirs& dirs() const override { return dirs_; }

  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  Window& create_window(const WindowConfig& cfg) override;

  bool emit(std::string_view event, const Json& payload) override;
  void request_exit(int code) override;
  void request_restart() override;
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // Framework internals.
  void init_plugins();
  void dispatch(InvocationPtr inv);
  void window_destroyed(WindowImpl* w);
  void fail(int code);  // stop the loop with this exit code
  const TestHooks& hooks() const { return hooks_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  void on_page_loaded(WindowImpl& w);
  // Every plugin's on_page_ended, on the GTK thread.
  void page_ended(const PageEnd& end);
  void finish_test_run(WindowImpl& w);

private:
  void on_ready();
  void exit_sequence(std::optional<int> code, bool preventable);
  void fire_run_event(RunEvent& ev);

  Context ctx_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_;
  SetupHook setup_;
  TestHooks hooks_;
  AppDirs dirs_;
  RunEventHandler on_run_event_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows_;
  GThread* main_thread_ = nullptr;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool restart_ = false;
  bool loop_running_ = false;
};

}  // namespace nk::fw::detail
