#pragma once
// A small desktop webview framework over GTK 3 and WebKitGTK 4.1: labelled
// windows with one webview each, the app:// scheme serving the embedded files,
// the page bridge (command in, JSON or rejection text out), broadcast events,
// a state registry, plugins with document-start scripts and the run events of
// the GTK main loop. It knows nothing of IPTV.
#include "framework/test_switches.hpp"
#include "runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace nk::fw {

using Json = nlohmann::json;

class App;
class Window;

// ---- configuration -------------------------------------------------------

struct Identity {
  std::string product_name;   // "Pelu TV"
  std::string main_binary;    // "pelu-tv"
  std::string version;        // "1.8.0"
  std::string identifier;     // "com.pelutv.app"
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path among the embedded files
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::uint32_t background_rgba = 0xFFFFFFFF;  // 0xRRGGBBAA
  // The window shows only the program's own pages: a load of its top document
  // from anywhere else is refused, and a web address goes to the desktop's
  // browser instead. Frames inside a page are not affected.
  bool own_pages_only = true;
  // For a window that shows pages from elsewhere: the one script the program
  // puts into it. It runs at document start in the top document of every page
  // the window shows, whatever its origin, in an isolated script world of this
  // name that page scripts and frames cannot reach, and it alone can reach the
  // backend: window.webkit.messageHandlers.nk.postMessage(text) with a call in
  // the bridge's JSON form ({"c": command, "a": arguments}), which passes the
  // access check as a call of this window from the page it shows. Such a
  // window gets none of the program's own scripts (the page bridge, plugin and
  // test scripts) and no broadcast events, never downloads anything and is
  // granted no permission a page asks for.
  struct IsolatedScript {
    std::string world;
    std::string source;
    // Runs just before it, in the page's own world, where it can reach
    // nothing of the program: hooks into the page's own functions, which can
    // tell the isolated script what the page does only by posting messages to
    // the window, as the page itself could.
    std::string page_source;
  };
  std::optional<IsolatedScript> isolated_script;
};

// Where a page that calls the bridge comes from. Only the top document of a
// window can call at all; frames inside it have no way to the backend.
struct Origin {
  bool local = false;  // one of the program's own pages (app:// scheme)
  std::string url;     // the page's current address
};

// One page a window showed, as long as its process lived: the window's label
// and the number of that process among the window's page processes (the
// first is 0). A page that ends takes with it what it registered; the page
// the window loads afterwards counts one higher.
struct PageId {
  std::string window;
  std::uint64_t process = 0;
  // Whether a page is this one or came before it in the same window.
  bool at_or_before(const PageId& other) const { return window == other.window && process <= other.process; }
};

// Why a window's page process ended.
enum class PageEndReason { Crashed, OutOfMemory, Hung, Ended };

struct PageEnd {
  PageId page;
  PageEndReason reason = PageEndReason::Ended;
};

struct AccessRequest {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  const Origin& origin;
};

struct AccessDecision {
  bool allowed = false;
  std::string refusal;                  // the rejection text when refused
  std::vector<std::uint64_t> scope_ids;  // scopes named by the matching grants
};

using AccessCheck = std::function<AccessDecision(const AccessRequest&)>;

// What a scoped plugin command may touch: values are objects with one key,
// "url" or "path", holding a pattern.
struct AccessScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// The embedded interface files, looked up by key ("/index.html").
class AssetSource {
public:
  virtual ~AssetSource() = default;
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  Json plugin_config = Json::object();
  std::shared_ptr<const AssetSource> assets;
  AccessCheck access;                         // none: every local call passes
  std::map<std::uint64_t, AccessScope> scopes;  // by the ids that grants name
  std::vector<std::uint8_t> window_icon_rgba; // 32x32 RGBA, or empty
};

// ---- state registry ------------------------------------------------------

class StateRegistry {
public:
  // One instance per type; a second registration of a type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = map_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(state));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  bool has() const { return try_get<T>() != nullptr; }
  std::vector<std::type_index> types_in_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
  std::vector<std::type_index> order_;
};

// ---- the page bridge -----------------------------------------------------

// One call of a page. Replies may be given from any thread; they are delivered
// on the GTK thread. The first reply wins; later ones are ignored. An
// invocation dropped without a reply leaves the page's promise pending.
class Invocation {
public:
  virtual ~Invocation() = default;
  virtual const std::string& command() const = 0;
  virtual const Json& args() const = 0;          // an object (or null for a bytes body)
  // The arguments as the transport received them, when it keeps that text, so
  // that decoding can see what the parsed tree hides: a key given twice. The
  // page bridge keeps none: its arguments are a script value serialised by the
  // web engine, which cannot hold a key twice.
  virtual const std::string* args_text() const { return nullptr; }
  virtual bool bytes_body() const = 0;
  virtual const std::string& window_label() const = 0;
  // The page that called: its window and page process.
  virtual PageId page() const { return PageId{window_label(), 0}; }
  virtual const Origin& origin() const = 0;
  virtual const std::vector<std::uint64_t>& scope_ids() const = 0;
  virtual App& app() const = 0;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string text) = 0;
  // Resolves with a value already serialised as JSON text (large bodies).
  virtual void resolve_json_text(std::string json_text) = 0;
};

using InvocationPtr = std::shared_ptr<Invocation>;
// Returns false when the command is unknown; the framework then rejects the
// call with "Command {} not found".
using InvokeHandler = std::function<bool(InvocationPtr)>;

// ---- run events ----------------------------------------------------------

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // for ExitRequested/Exit
  // Only for ExitRequested without an explicit code (last window closed).
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;

// ---- windows -------------------------------------------------------------

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// All methods run on the GTK thread.
class Window {
public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* webview() const = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_focused() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_shadow(bool on) = 0;
  virtual void set_title(const std::string& title) = 0;
  // Asks to close, as the title-bar button would: close handlers may prevent it.
  virtual void request_close() = 0;
  // Destroys the window and its webview at once, without a close request that
  // could refuse it; its label is free again when this returns.
  virtual void destroy() = 0;
  virtual void start_dragging() = 0;
  virtual void start_resize_dragging(ResizeEdge edge) = 0;

  struct Geometry { int x, y, width, height; };
  virtual Geometry geometry() const = 0;
  virtual void set_geometry(const Geometry& g) = 0;

  // Evaluates a script in the page's top frame; the result is dropped.
  virtual void eval(const std::string& script) = 0;
  // Sends an event to this window's page only (the bridge's listeners there),
  // provided it shows one of the program's own pages.
  virtual void dispatch(std::string_view event, const Json& payload) = 0;
  // The same with the payload already serialised, so that its keys keep the
  // order they were written in; a window that cannot take text reads it back.
  virtual void dispatch_json_text(std::string_view event, const std::string& json_text) {
    dispatch(event, Json::parse(json_text));
  }
  // Loads another address (the sniffer window). A window that shows only the
  // program's pages hands any other address to the desktop instead.
  virtual void navigate(const std::string& url) = 0;
  virtual std::string current_url() const = 0;

  using Listener = std::function<void(WindowEvent&)>;
  virtual void on_event(Listener listener) = 0;
};

// ---- plugins -------------------------------------------------------------

struct Plugin {
  std::string name;
  // Injected at document start into the top document of every webview when it
  // is one of the program's own pages, in plugin registration order, before
  // any page script. Remote pages and frames never get them.
  std::vector<std::string> init_scripts;
  // Called while the application is built, in registration order. Throwing
  // fails the build.
  std::function<void(App&)> on_init;
  // "plugin:NAME|cmd" calls reach here with cmd. Returns false for an unknown cmd.
  std::function<bool(const std::string& cmd, InvocationPtr inv)> on_command;
  std::function<void(App&, RunEvent&)> on_run_event;
  std::function<void(App&, Window&)> on_window_created;
  // A window's page process ended (crashed, or ended by the window for not
  // answering), on the GTK thread, before the window loads its page again.
  // Must not wait for anything.
  std::function<void(App&, const PageEnd&)> on_page_ended;
};

// ---- the application -----------------------------------------------------

struct AppDirs {
  std::filesystem::path data;        // $XDG_DATA_HOME/<id>
  std::filesystem::path local_data;  // $XDG_STATE_HOME/<id>
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>
  std::filesystem::path log;         // <local_data>/logs
};

using SetupHook = std::function<std::optional<std::string>(App&)>;  // error text on failure

class App {
public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  virtual StateRegistry& states() = 0;
  virtual rt::Runtime& runtime() = 0;
  virtual const AppDirs& dirs() const = 0;

  // GTK thread only.
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual Window& create_window(const WindowConfig& cfg) = 0;

  // Any thread. Event names may hold letters, digits, '-', '/', ':' and '_';
  // returns false (and sends nothing) for any other name.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
  // Any thread: ends the event loop with this exit code after the exit events.
  virtual void request_exit(int code) = 0;
  // Any thread: like request_exit(0), then starts the program again.
  virtual void request_restart() = 0;
  // Any thread: runs fn on the GTK thread (at once when already there).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Hands control to the GTK main loop; the process ends inside.
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
public:
  Builder();
  ~Builder();
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_->manage<T>(std::move(state));
    return *this;
  }
  StateRegistry& states() { return *states_; }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& test_hooks(TestHooks hooks);
  // Initialises GTK, the web context and the plugins. Throws std::runtime_error
  // with the failure's text.
  std::unique_ptr<App> build(Context ctx);

private:
  std::shared_ptr<StateRegistry> states_;
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_;
  SetupHook setup_;
  TestHooks hooks_;
};

// ---- the desktop ------------------------------------------------------------

struct LaunchOutcome {
  enum class Kind { Launched, NoApplication, Failed };
  Kind kind = Kind::Launched;
  std::string message;  // the desktop's text when it failed
};
using LaunchDone = std::function<void(const LaunchOutcome&)>;

// GTK thread: hands `uri` to the desktop's default handler for its kind (the
// browser for a web address), or to the application with the desktop file id
// `desktop_id` ("org.gnome.Nautilus"). No shell and no command line is
// involved. `done` runs on the GTK thread once the desktop took it or refused.
// With the opener's test switch set, the address is appended to that file as
// a line instead, so that tests see what would have been opened.
void launch_uri(const std::string& uri, const std::optional<std::string>& desktop_id, LaunchDone done);

// The target of the framework's own log records.
inline constexpr std::string_view kLogTarget = "framework";

// Checks an event name against the rules of App::emit.
inline bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace nk::fw
