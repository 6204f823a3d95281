#pragma once
// An application and windows without GTK, for driving the shell's handlers in
// tests: window operations change flags, emits and exit requests are recorded.
#include "framework/framework.hpp"

#include <cstdlib>
#include <map>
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
  bool is_fullscreen() const override { return false; }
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
  void set_fullscreen(bool) override {}
  void set_decorations(bool on) override { op("set_decorations", [&] { decorated = on; }); }
  void set_shadow(bool on) override { op("set_shadow", [&] { shadow = on; }); }
  void set_title(const std::string&) override {}
  void request_close() override {
    fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
    for (auto& l : listeners_) l(ev);
    if (!ev.close_prevented) closed = true;
  }
  void start_dragging() override {}
  void start_resize_dragging(fw::ResizeEdge) override {}
  Geometry geometry() const override { return {0, 0, 1300, 850}; }
  void set_geometry(const Geometry&) override {}
  void eval(const std::string&) override {}
  void navigate(const std::string&) override {}
  std::string current_url() const override { return "app://localhost/"; }
  void on_event(Listener l) override { listeners_.push_back(std::move(l)); }
  std::size_t listener_count() const { return listeners_.size(); }

  bool visible = false, minimized = false, maximized = false, decorated = true, focused = false, shadow = false;
  bool closed = false;
  std::vector<std::string> calls;      // every operation, in order
  std::vector<std::string> failing;    // operations that throw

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
  FakeApp() { dirs_.data = dirs_.local_data = dirs_.config = dirs_.cache = dirs_.log = std::filesystem::temp_directory_path(); }
  const fw::Context& context() const override { return ctx; }
  fw::StateRegistry& states() override { return states_; }
  rt::Runtime& runtime() override { return rt::Runtime::global(); }
  const fw::AppDirs& dirs() const override { return dirs_; }
  fw::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  fw::Window& create_window(const fw::WindowConfig& cfg) override { return add_window(cfg.label); }
  FakeWindow& add_window(const std::string& label) {
    auto& slot = windows_[label];
    slot = std::make_unique<FakeWindow>(label);
    return *slot;
  }
  bool emit(std::string_view event, const fw::Json& payload) override {
    if (!fw::valid_event_name(event)) return false;
    events.emplace_back(std::string(event), payload);
    return true;
  }
  void request_exit(int code) override { exit_codes.push_back(code); }
  void request_restart() override { restarts++; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  [[noreturn]] void run(fw::RunEventHandler) override { std::abort(); }
  void set_dirs(const fw::AppDirs& d) { dirs_ = d; }

  fw::Context ctx;
  std::vector<std::pair<std::string, fw::Json>> events;
  std::vector<int> exit_codes;
  int restarts = 0;

private:
  fw::StateRegistry states_;
  fw::AppDirs dirs_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace nk::test
