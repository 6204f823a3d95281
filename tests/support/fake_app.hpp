#pragma once
// An application and windows without GTK, for driving plugins, commands and
// the shell's handlers in tests: window operations change flags and are
// recorded, emits and exit requests are recorded, and the application's
// folders live in a fresh temporary directory.
#include "framework/framework.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace nk::test {

class FakeWindow final : public fw::Window {
public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return nullptr; }
  WebKitWebView* webview() const override { return nullptr; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return decorated; }
  bool is_focused() const override { return focused; }
  void show() override { op("show", [&] { visible = true; }); }
  void hide() override { op("hide", [&] { visible = false; focused = false; }); }
  void set_focus() override { op("set_focus", [&] { focused = true; }); }
  void minimize() override { op("minimize", [&] { minimized = true; }); }
  void unminimize() override { op("unminimize", [&] { minimized = false; }); }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void toggle_maximize() override { maximized = !maximized; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  void set_decorations(bool on) override { op("set_decorations", [&] { decorated = on; }); }
  void set_shadow(bool on) override { op("set_shadow", [&] { shadow = on; }); }
  void set_title(const std::string& t) override { title = t; }
  void request_close() override {
    fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
    fire(ev);
    if (!ev.close_prevented) closed = true;
  }
  // As the framework does: the window goes at once and its label is free.
  void destroy() override {
    calls.push_back("destroy");
    destroyed = true;
    if (on_destroyed) on_destroyed();
  }
  void start_dragging() override { drags++; }
  void start_resize_dragging(fw::ResizeEdge e) override { resize_edges.push_back(e); }
  Geometry geometry() const override { return frame; }
  void set_geometry(const Geometry& g) override { frame = g; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  void dispatch(std::string_view event, const fw::Json& payload) override {
    dispatched.emplace_back(std::string(event), payload);
  }
  void dispatch_json_text(std::string_view event, const std::string& json_text) override {
    texts.emplace_back(std::string(event), json_text);
    dispatch(event, fw::Json::parse(json_text));
  }
  void navigate(const std::string&) override {}
  std::string current_url() const override { return "app://localhost/index.html"; }
  void on_event(Listener l) override { listeners_.push_back(std::move(l)); }

  // Listeners may add or drop listeners while an event is delivered.
  void fire(fw::WindowEvent& ev) {
    auto copy = listeners_;
    for (auto& l : copy) l(ev);
  }
  void fire(fw::WindowEventKind kind) {
    fw::WindowEvent ev{kind};
    fire(ev);
  }
  std::size_t listener_count() const { return listeners_.size(); }

  bool visible = false, minimized = false, maximized = false, fullscreen = false, decorated = true, focused = false,
       shadow = false;
  bool closed = false;
  bool destroyed = false;
  std::function<void()> on_destroyed;  // set by FakeApp::create_window
  int drags = 0;
  std::vector<fw::ResizeEdge> resize_edges;
  std::string title;
  Geometry frame{0, 0, 1300, 850};
  std::vector<std::string> scripts;    // every eval, in order
  std::vector<std::pair<std::string, fw::Json>> dispatched;  // every event sent to this page, in order
  std::vector<std::pair<std::string, std::string>> texts;    // the events of those sent as text, as sent
  std::vector<std::string> calls;      // every recorded operation, in order
  std::vector<std::string> failing;    // recorded operations that throw

private:
  template <class F>
  void op(const std::string& name, F&& f) {
    calls.push_back(name);
    for (const auto& fname : failing)
      if (fname == name) throw std::runtime_error(name + " refused");
    f();
  }
  std::string label_;
  std::vector<Listener> listeners_;
};

class FakeApp final : public fw::App {
public:
  FakeApp() {
    app_dirs.data = tmp_.path() / "data";
    app_dirs.local_data = tmp_.path() / "state";
    app_dirs.config = tmp_.path() / "config";
    app_dirs.cache = tmp_.path() / "cache";
    app_dirs.log = app_dirs.local_data / "logs";
    for (const auto& d : {app_dirs.data, app_dirs.local_data, app_dirs.config, app_dirs.cache, app_dirs.log})
      std::filesystem::create_directories(d);
    ctx.identity = {"Pelu TV", "pelu-tv", "1.8.0", "com.pelutv.app"};
  }
  const fw::Context& context() const override { return ctx; }
  fw::StateRegistry& states() override { return states_; }
  rt::Runtime& runtime() override { return rt::Runtime::global(); }
  const fw::AppDirs& dirs() const override { return app_dirs; }
  fw::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  // Like the framework's: a taken label is refused, and destroying the window
  // frees it (the object stays, in `gone`, for the test to look at).
  fw::Window& create_window(const fw::WindowConfig& cfg) override {
    std::lock_guard lock(main_);
    if (!create_failure.empty()) throw std::runtime_error(create_failure);
    if (windows_.count(cfg.label)) throw std::runtime_error("a window labelled `" + cfg.label + "` already exists");
    created.push_back(cfg);
    auto& w = add_window(cfg.label);
    w.on_destroyed = [this, label = cfg.label] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      gone.push_back(std::move(it->second));
      windows_.erase(it);
    };
    return w;
  }
  FakeWindow& add_window(const std::string& label) {
    auto& slot = windows_[label];
    slot = std::make_unique<FakeWindow>(label);
    return *slot;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }
  bool emit(std::string_view event, const fw::Json& payload) override {
    if (!fw::valid_event_name(event)) return false;
    std::lock_guard lock(m_);
    events.emplace_back(std::string(event), payload);
    return true;
  }
  // A copy of the events so far, safe while other threads emit.
  std::vector<std::pair<std::string, fw::Json>> emitted() {
    std::lock_guard lock(m_);
    return events;
  }
  void request_exit(int code) override { exit_codes.push_back(code); }
  void request_restart() override { restarts++; }
  // The tests' thread stands in for the GTK thread; calls from other threads
  // take turns.
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(main_);
    fn();
  }
  bool on_main_thread() const override { return true; }
  [[noreturn]] void run(fw::RunEventHandler) override { std::abort(); }

  fw::Context ctx;
  fw::AppDirs app_dirs;  // starts in the temporary directory; tests may point it elsewhere
  std::vector<std::pair<std::string, fw::Json>> events;
  std::vector<int> exit_codes;
  int restarts = 0;
  std::vector<fw::WindowConfig> created;             // every window built through create_window
  std::vector<std::unique_ptr<FakeWindow>> gone;     // windows destroyed since
  std::string create_failure;                        // when set, create_window throws it

private:
  TempDir tmp_;
  fw::StateRegistry states_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::mutex m_;
  std::recursive_mutex main_;
};

}  // namespace nk::test
