/*
 * Lets a test send a plugin command and read its reply as plain values. call wraps the command in
 * a Call, hands it to the plugin's on_command and blocks until resolve or reject settles it, from
 * whichever thread that comes. The plugin reaches TestApp through the Call; TestApp and TestWindow
 * note requests such as exits, events and drags in public fields and do not carry them out.
 * program_scopes supplies access lists under the kind of ids a Call can carry.
 */
#pragma once
// An application, windows and page calls without GTK, for driving the plugins
// the way the page bridge does: each call records its one reply, and the
// application's folders live in a fresh temporary directory.
#include "framework/framework.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace nk::test {

namespace fs = std::filesystem;

class TempDir {
public:
  // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
  // buffer. If it fails the constructor throws, and the destructor then never runs on an empty
  // path.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nk-plugins-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Reads in binary so that no byte is changed. A file that cannot be opened gives an empty string,
// the same as an empty file.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what the file held. The folder must exist already, as a failed open writes nothing and
// reports nothing.
inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class TestWindow final : public fw::Window {
public:
  explicit TestWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  // There is no GTK object behind this window, so code under test has to cope with null here and
  // in webview.
  GtkWindow* gtk_window() const override { return nullptr; }
  WebKitWebView* webview() const override { return nullptr; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return decorated; }
  bool is_focused() const override { return false; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
  void set_focus() override {}
  void minimize() override { minimized = true; }
  void unminimize() override { minimized = false; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void toggle_maximize() override { maximized = !maximized; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  void set_decorations(bool on) override { decorated = on; }
  void set_shadow(bool) override {}
  void set_title(const std::string& t) override { title = t; }
  // The listeners run first and share one event, so any of them can set close_prevented before it
  // is read. The window object stays alive either way; only closed changes.
  void request_close() override {
    fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
    fire(ev);
    if (!ev.close_prevented) closed = true;
  }
  void start_dragging() override { drags++; }
  void start_resize_dragging(fw::ResizeEdge e) override { resize_edges.push_back(e); }
  Geometry geometry() const override { return frame; }
  void set_geometry(const Geometry& g) override { frame = g; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  void navigate(const std::string&) override {}
  std::string current_url() const override { return "app://localhost/index.html"; }
  void on_event(Listener l) override { listeners_.push_back(std::move(l)); }

  void fire(fw::WindowEvent& ev) {
    // A listener may call on_event while it runs, which could reallocate listeners_ under the
    // loop. Listeners added that way are first called at the next event.
    auto copy = listeners_;
    for (auto& l : copy) l(ev);
  }
  // For events whose outcome the caller does not need, since the event is gone when this returns.
  void fire(fw::WindowEventKind kind) {
    fw::WindowEvent ev{kind};
    fire(ev);
  }

  bool visible = false, minimized = false, maximized = false, fullscreen = false, decorated = true, closed = false;
  int drags = 0;
  std::vector<fw::ResizeEdge> resize_edges;
  std::string title;
  Geometry frame{0, 0, 1300, 850};
  std::vector<std::string> scripts;

private:
  std::string label_;
  std::vector<Listener> listeners_;
};

class TestApp final : public fw::App {
public:
  TestApp() {
    // tmp_ is a member, so its folder exists before this body runs. It is declared ahead of the
    // states and windows and is therefore destroyed after them, so their destructors can still use
    // the files.
    dirs_.data = tmp_.path() / "data";
    dirs_.local_data = tmp_.path() / "state";
    dirs_.config = tmp_.path() / "config";
    dirs_.cache = tmp_.path() / "cache";
    dirs_.log = dirs_.local_data / "logs";
    for (const auto& d : {dirs_.data, dirs_.local_data, dirs_.config, dirs_.cache, dirs_.log}) fs::create_directories(d);
    ctx.identity = {"Pelu TV", "pelu-tv", "1.8.0", "com.pelutv.app"};
  }
  const fw::Context& context() const override { return ctx; }
  fw::StateRegistry& states() override { return states_; }
  rt::Runtime& runtime() override { return rt::Runtime::global(); }
  const fw::AppDirs& dirs() const override { return dirs_; }
  fw::Window* window(std::string_view label) override {
    // The map is keyed by std::string, so the view is copied for the lookup. An unknown label
    // gives null.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    // The map keeps its keys sorted, so windows come in order of label, not of creation.
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  fw::Window& create_window(const fw::WindowConfig& cfg) override { return add_window(cfg.label); }
  // Using a label again destroys the earlier window, so references to that one must not be used
  // afterwards. Otherwise a reference stays valid while other windows are added, because the map
  // holds pointers.
  TestWindow& add_window(const std::string& label) {
    auto& slot = windows_[label];
    slot = std::make_unique<TestWindow>(label);
    return *slot;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }
  bool emit(std::string_view event, const fw::Json& payload) override {
    // An invalid name is turned down before anything is recorded, so events holds valid names
    // only.
    if (!fw::valid_event_name(event)) return false;
    std::lock_guard lock(m_);
    events.emplace_back(std::string(event), payload);
    return true;
  }
  void request_exit(int code) override { exit_codes.push_back(code); }
  void request_restart() override { restarts++; }
  // The tests' thread stands in for the GTK thread.
  void run_on_main(std::function<void()> fn) override {
    // Runs fn at once on the calling thread and returns when it is done. The lock lets one thread
    // in at a time, and it is recursive so that fn may call run_on_main again without blocking
    // itself.
    std::lock_guard lock(main_);
    fn();
  }
  bool on_main_thread() const override { return true; }
  [[noreturn]] void run(fw::RunEventHandler) override { std::abort(); }

  fw::Context ctx;
  std::vector<std::pair<std::string, fw::Json>> events;
  std::vector<int> exit_codes;
  int restarts = 0;

private:
  TempDir tmp_;
  fw::AppDirs dirs_;
  fw::StateRegistry states_;
  std::map<std::string, std::unique_ptr<TestWindow>> windows_;
  std::mutex m_;
  std::recursive_mutex main_;
};

// After a rejection value is null and error holds the text; after a success error is empty.
struct Reply {
  bool ok = false;
  fw::Json value;
  std::string error;
};

// One page call and its reply. It keeps a reference to the application, which must therefore
// outlive it, even when a plugin holds the call longer than the test does.
class Call final : public fw::Invocation {
public:
  Call(fw::App& app, std::string command, fw::Json args, std::vector<std::uint64_t> scopes = {},
       std::string window = "main")
      : app_(app), command_(std::move(command)), args_(std::move(args)), window_(std::move(window)),
        scopes_(std::move(scopes)) {}

  const std::string& command() const override { return command_; }
  const fw::Json& args() const override { return args_; }
  bool bytes_body() const override { return false; }
  const std::string& window_label() const override { return window_; }
  const fw::Origin& origin() const override { return origin_; }
  const std::vector<std::uint64_t>& scope_ids() const override { return scopes_; }
  fw::App& app() const override { return app_; }
  void resolve(fw::Json value) override { settle(Reply{true, std::move(value), {}}); }
  void reject(std::string text) override { settle(Reply{false, nullptr, std::move(text)}); }
  void resolve_json_text(std::string text) override { resolve(fw::Json::parse(text)); }

  // Returns at once if the reply came before the wait began, since the condition is checked first.
  // Gives an empty optional when the limit passes without a reply.
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return reply_.has_value(); });
    return reply_;
  }
  // Counts every settle, including those after the first, so a test can tell that a command
  // replied exactly once.
  int replies() const {
    std::lock_guard lock(m_);
    return count_;
  }

private:
  void settle(Reply r) {
    std::lock_guard lock(m_);
    ++count_;
    // The first reply stands; a later one raises the count but cannot change what wait returns.
    if (!reply_) reply_ = std::move(r);
    cv_.notify_all();
  }

  fw::App& app_;
  std::string command_;
  fw::Json args_;
  std::string window_;
  fw::Origin origin_{true, "app://localhost/index.html"};
  std::vector<std::uint64_t> scopes_;
  // Mutable because wait and replies are const and still have to lock.
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::optional<Reply> reply_;
  int count_ = 0;
};

// Calls one command of a plugin and waits for its reply.
inline Reply call(fw::Plugin& plugin, fw::App& app, const std::string& cmd, fw::Json args = fw::Json::object(),
                  std::vector<std::uint64_t> scopes = {}, std::string window = "main") {
  // Shared ownership lets a plugin keep the call and reply after on_command has returned. For a
  // plugin named process and the command exit, the full name is plugin:process|exit.
  auto c = std::make_shared<Call>(app, "plugin:" + plugin.name + "|" + cmd, std::move(args), std::move(scopes),
                                  std::move(window));
  // A plugin without a handler and a handler that returns false both mean an unknown command, and
  // no reply is waited for.
  if (!plugin.on_command || !plugin.on_command(cmd, c)) return Reply{false, nullptr, "Command not found"};
  auto r = c->wait();
  if (!r) return Reply{false, nullptr, "no reply in time"};
  return *r;
}

// The scopes of the program's access list, by id.
inline std::map<std::uint64_t, fw::AccessScope> program_scopes() {
  auto url = [](std::initializer_list<const char*> ps) {
    fw::AccessScope s;
    for (const char* p : ps) s.allow.push_back(fw::Json{{"url", p}});
    return s;
  };
  auto path = [](std::initializer_list<const char*> ps) {
    fw::AccessScope s;
    for (const char* p : ps) s.allow.push_back(fw::Json{{"path", p}});
    return s;
  };
  std::map<std::uint64_t, fw::AccessScope> m;
  // Ids 1 to 5 share the same two patterns, while 6 to 8 each have their own.
  for (std::uint64_t id = 1; id <= 5; ++id) m[id] = url({"http://**:*/*", "https://**:*/*"});
  m[6] = url({"https://**/*", "http://**/*", "ms-windows-store://**"});
  m[7] = path({"$APPLOG", "$APPDATA"});
  m[8] = path({"$APPLOCALDATA/*"});
  return m;
}

}  // namespace nk::test
