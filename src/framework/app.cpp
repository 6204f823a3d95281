/*
 * Assembles the process's single GTK application, runs its main loop and ends the process. The
 * builder collects plugins and hooks, then build() hands them to an AppImpl, which prepares
 * private folders and the web context before the plugins are initialised. run() queues on_ready()
 * for the loop, where the configured windows are created, Ready is fired and the setup hook is
 * called, in that order. Events and exit requests from other threads go through run_on_main(). An
 * ordinary exit passes through exit_sequence(), which tells plugins and the run handler; fail()
 * skips them, and both lead back to run().
 */
#include "framework/errors.hpp"
#include "framework/internal.hpp"
#include "framework/test_switches.hpp"

#include "platform/dirs.hpp"
#include "runtime/log.hpp"
#include "runtime/panic.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace nk::fw {

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;

// Registration order matters: the plugins are initialised, told of windows and given run events in
// this order.
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::test_hooks(TestHooks hooks) {
  hooks_ = std::move(hooks);
  return *this;
}

// The plugins and hooks are moved out, so a builder serves for one build. The state registry is
// shared with the application instead.
std::unique_ptr<App> Builder::build(Context ctx) {
  // gtk_init_check() returns false when no display can be opened, where gtk_init() would end the
  // process, so the caller gets an exception to report.
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error(std::string(errors::kNoDisplay));
  }
  auto app = std::make_unique<detail::AppImpl>(std::move(ctx), states_, std::move(plugins_), std::move(invoke_),
                                               std::move(setup_), std::move(hooks_));
  app->init_plugins();
  return app;
}

namespace detail {

namespace {
AppImpl* g_app = nullptr;  // the one application of the process, for GLib callbacks

// Allocated by run_on_main() and owned by run_main_call(), since GLib passes on only a bare
// pointer.
struct MainCall {
  std::function<void()> fn;
  AppImpl* app;
};

// Ownership is taken first, so the callable is freed however the call ends. Returning
// G_SOURCE_REMOVE makes the source run once.
gboolean run_main_call(gpointer data) {
  std::unique_ptr<MainCall> call(static_cast<MainCall*>(data));
  guarded(call->app, "main-thread call", call->fn);
  return G_SOURCE_REMOVE;
}
}  // namespace

// Barrier between C++ exceptions and the C frames of GLib and GTK, which must not be unwound. With
// an application, the failure becomes its exit code and the loop is asked to quit; with none, the
// process ends on the spot.
void guarded(AppImpl* app, const char* where, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const rt::PanicError&) {
    // Already reported by the panic hook when it was raised.
    if (app) app->fail(rt::kPanicExitCode);
    else std::_Exit(rt::kPanicExitCode);
  } catch (...) {
    rt::report_exception(std::current_exception());
    if (app) app->fail(rt::kPanicExitCode);
    else std::_Exit(rt::kPanicExitCode);
  }
}

namespace {

// The profile, the caches and the logs hold what another account of the
// machine must not read. Folders made now follow the umask the shell sets
// at start; those an earlier run left open are closed here.
void make_private(const AppDirs& dirs) {
  namespace fs = std::filesystem;
  for (const fs::path* dir : {&dirs.data, &dirs.local_data, &dirs.cache, &dirs.log, &dirs.config}) {
    std::error_code ec;
    // The config folder is not created here, only tightened if it already exists.
    if (dir != &dirs.config) fs::create_directories(*dir, ec);
    // symlink_status() does not follow a link, so a folder that is itself a link is passed over
    // and its target keeps its mode.
    if (!fs::is_directory(fs::symlink_status(*dir, ec))) continue;
    // The whole mode is replaced, not added to: 0755 becomes 0700.
    fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) rt::log_warn("app", "cannot make " + dir->string() + " private: " + ec.message());
  }
}

// The test's own TLS server on the loopback address: this one certificate is accepted from
// 127.0.0.1 and from no other host, and every other certificate is checked as ever.
void accept_loopback_certificate(WebKitWebContext* context, const std::string& pem) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
  if (!certificate) {
    rt::log_warn("app", errors::certificate_unreadable(pem, error ? error->message : ""));
    if (error) g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
  g_object_unref(certificate);
}

}  // namespace

AppImpl::AppImpl(Context ctx, std::shared_ptr<StateRegistry> states, std::vector<Plugin> plugins,
                 InvokeHandler invoke, SetupHook setup, TestHooks hooks)
    : ctx_(std::move(ctx)),
      states_(std::move(states)),
      plugins_(std::move(plugins)),
      invoke_(std::move(invoke)),
      setup_(std::move(setup)),
      hooks_(std::move(hooks)) {
  g_app = this;
  main_thread_ = g_thread_self();
  auto d = platform::app_dirs(ctx_.identity.identifier);
  dirs_ = AppDirs{d.data, d.local_data, d.config, d.cache, d.log};
  // Comes before the web context, so the webview's profile and cache are created below folders
  // already closed to others.
  make_private(dirs_);

  // The webview keeps its profile (local storage, IndexedDB) between runs,
  // under the application's own folders.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (dirs_.data / "webview").c_str(), "base-cache-directory",
      (dirs_.cache / "webview").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The scheme is registered before any window exists, so the first page can already be loaded
  // through it.
  register_app_scheme(*this, web_context_);
  if (const std::string& pem = test_switches().loopback_certificate; !pem.empty())
    accept_loopback_certificate(web_context_, pem);
  // Nothing a page from elsewhere starts lands on disk: nobody sees the window
  // that shows it.
  g_signal_connect(web_context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     auto* app = static_cast<AppImpl*>(self);
                     WebKitWebView* view = webkit_download_get_web_view(download);
                     // The download carries only its view, so its window is found by comparing
                     // views. Downloads from a window that is not isolated, or that match no
                     // window, are left to go on.
                     for (auto& [_, w] : app->windows_) {
                       if (w->webview() == view && w->isolated()) {
                         webkit_download_cancel(download);
                         return;
                       }
                     }
                   }),
                   this);

  if (hooks_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<AppImpl*>(self);
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* app = static_cast<AppImpl*>(self);
                                          // An automation session is given the existing main
                                          // window instead of a new one, and null while there is
                                          // no such window.
                                          auto* w = app->window("main");
                                          return w ? w->webview() : nullptr;
                                        }),
                                        app);
                     }),
                     this);
  }
}

// Reached, for example, when a plugin fails in build(). run() ends the process without coming
// here.
AppImpl::~AppImpl() {
  if (g_app == this) g_app = nullptr;
}

// Runs before any configured window exists. The first plugin that throws a standard exception
// stops the rest, and its name is put into the error.
void AppImpl::init_plugins() {
  for (auto& p : plugins_) {
    if (p.on_init) {
      try {
        p.on_init(*this);
      } catch (const std::exception& e) {
        throw std::runtime_error(errors::plugin_init_failed(p.name, e.what()));
      }
    }
  }
}

// The pointer is borrowed: windows_ owns the window, which is deleted soon after
// window_destroyed() takes it out.
Window* AppImpl::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> AppImpl::windows() {
  std::vector<Window*> out;
  for (auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

Window& AppImpl::create_window(const WindowConfig& cfg) {
  if (windows_.count(cfg.label)) throw std::runtime_error(errors::window_exists(cfg.label));
  auto w = std::make_unique<WindowImpl>(*this, cfg, web_context_);
  auto& ref = *w;
  // The window is listed before the plugins hear of it, so their hook can already look it up by
  // label.
  windows_.emplace(cfg.label, std::move(w));
  for (auto& p : plugins_) {
    if (p.on_window_created) p.on_window_created(*this, ref);
  }
  return ref;
}

void AppImpl::window_destroyed(WindowImpl* w) {
  auto it = windows_.find(w->label());
  if (it == windows_.end()) return;
  // The object is still inside a GTK signal; free it once the stack unwinds.
  WindowImpl* raw = it->second.release();
  // The entry goes at once, so lookups and emit() no longer reach the window, and its label is
  // free again while the object waits for deletion.
  windows_.erase(it);
  g_idle_add(+[](gpointer p) -> gboolean {
    delete static_cast<WindowImpl*>(p);
    return G_SOURCE_REMOVE;
  }, raw);
  // A hidden window for pages from elsewhere does not keep the program alive
  // once the user's last window has closed.
  const bool user_window_left =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w.second->isolated(); });
  // With "main" and one isolated window open, closing "main" leaves only the isolated one, so the
  // exit starts. Having no code marks it as not asked for by number, and a handler may prevent it.
  if (!user_window_left && !exiting_) exit_sequence(std::nullopt, true);
}

// False means the name was refused. True means the event was accepted, not that a window has
// received it: from another thread the dispatch happens later, on a copy of the payload, to the
// windows listed at that moment.
bool AppImpl::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return false;
  run_on_main([this, event = std::string(event), payload] {
    for (auto& [_, w] : windows_) w->dispatch(event, payload);
  });
  return true;
}

// Handlers still see ExitRequested, but preventing it has no effect on an exit asked for in code.
void AppImpl::request_exit(int code) {
  run_on_main([this, code] { exit_sequence(code, false); });
}

void AppImpl::request_restart() {
  run_on_main([this] {
    // Only a flag here: run() starts the program again after the loop has ended, and only with
    // exit code 0, so a later fail() cancels the restart.
    restart_ = true;
    exit_sequence(0, false);
  });
}

bool AppImpl::on_main_thread() const { return g_thread_self() == main_thread_; }

// On the main thread the call is finished on return. From another thread, while the loop runs, it
// is queued and the caller does not wait, so whatever the callable captures must outlive the
// caller's stack frame.
void AppImpl::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    guarded(this, "main-thread call", fn);
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, new MainCall{std::move(fn), this}, nullptr);
}

// One event object passes through the plugins and then the run handler, so a later one sees
// "prevented" set by an earlier one. Setting it does not stop the round.
void AppImpl::fire_run_event(RunEvent& ev) {
  for (auto& p : plugins_) {
    if (p.on_run_event) p.on_run_event(*this, ev);
  }
  if (on_run_event_) on_run_event_(*this, ev);
}

void AppImpl::exit_sequence(std::optional<int> code, bool preventable) {
  if (exiting_) return;
  RunEvent requested{RunEventKind::ExitRequested, code};
  fire_run_event(requested);
  // exiting_ is still false here, so a prevented exit leaves the application as it was and the
  // next request asks the handlers again.
  if (preventable && requested.prevented) return;
  // Set before the Exit event, so a handler that asks for another exit gets an immediate return
  // from the check at the top instead of a second round.
  exiting_ = true;
  exit_code_ = code.value_or(0);
  RunEvent exit_ev{RunEventKind::Exit, exit_code_};
  fire_run_event(exit_ev);
  if (loop_running_) gtk_main_quit();
}

// No run events are fired, since the state may be broken. Inside the loop, run() finishes with
// this code, which replaces any earlier one; outside it there is no loop to quit, so the process
// leaves here after flushing its output.
void AppImpl::fail(int code) {
  exit_code_ = code;
  exiting_ = true;
  if (loop_running_) gtk_main_quit();
  else {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

// Windows come first, so both the Ready handlers and the setup hook can find them. A failure
// raised here is caught by guarded() in run().
void AppImpl::on_ready() {
  for (const auto& cfg : ctx_.windows) {
    try {
      create_window(cfg);
    } catch (const std::exception& e) {
      rt::panic(errors::setup_failed(e.what()));
    }
  }
  RunEvent ready{RunEventKind::Ready};
  fire_run_event(ready);
  if (setup_) {
    if (auto err = setup_(*this)) rt::panic(errors::setup_failed(*err));
  }
}

namespace {

void print_window_state(Window& w) {
  Json state{{"label", w.label()},          {"visible", w.is_visible()},
             {"decorated", w.is_decorated()}, {"width", w.geometry().width},
             {"height", w.geometry().height}, {"url", w.current_url()}};
  print_test_marker("WINDOW", state.dump());
}

}  // namespace

void AppImpl::finish_test_run(WindowImpl& w) {
  // The snapshot is asynchronous, so the exit is requested from its callback; asking for it here
  // could end the process before the picture is written. A failed snapshot also exits.
  if (hooks_.snapshot_path) {
    webkit_web_view_get_snapshot(
        w.webview(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer self) {
          auto* app = static_cast<AppImpl*>(self);
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (surface) {
            cairo_surface_write_to_png(surface, app->hooks().snapshot_path->c_str());
            cairo_surface_destroy(surface);
          } else {
            print_test_marker("SNAPSHOT_ERROR", err ? err->message : "unknown");
            if (err) g_error_free(err);
          }
          if (!app->hooks().keep_running) app->request_exit(0);
        },
        this);
    return;
  }
  if (!hooks_.keep_running) request_exit(0);
}

// Each plugin has its own guard, so while the loop runs an exception in one does not keep the
// others from being told, though it still ends the program.
void AppImpl::page_ended(const PageEnd& end) {
  for (const auto& p : plugins_)
    if (p.on_page_ended) guarded(this, "page ended", [&] { p.on_page_ended(*this, end); });
}

void AppImpl::on_page_loaded(WindowImpl& w) {
  if (!hooks_.eval_script || w.label() != "main" || w.load_finished_once) return;
  // Set before the script starts, so a reload or a navigation made by the script does not run it
  // again.
  w.load_finished_once = true;
  webkit_web_view_call_async_javascript_function(
      w.webview(), hooks_.eval_script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer self) {
        auto* win = static_cast<WindowImpl*>(self);
        guarded(&win->app(), "test evaluation", [&] {
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!value) {
            print_test_marker("ERROR", err ? err->message : "unknown error");
            if (err) g_error_free(err);
          } else {
            // Undefined has no JSON form, so a script that returns nothing is printed as "null".
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            print_test_marker("RESULT", json ? json : "null");
            g_free(json);
            g_object_unref(value);
          }
          print_window_state(*win);
          win->app().finish_test_run(*win);
        });
      },
      &w);
}

// Does not return: it ends in a restart or in _Exit().
void AppImpl::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  // Queued before the loop starts but run inside it, so a failure in on_ready() finds
  // loop_running_ true and can quit the loop normally.
  g_idle_add(+[](gpointer self) -> gboolean {
    auto* app = static_cast<AppImpl*>(self);
    guarded(app, "ready", [app] { app->on_ready(); });
    return G_SOURCE_REMOVE;
  }, this);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;

  // Neither execv() nor _Exit() writes out buffered stdio, so it is flushed here.
  std::fflush(nullptr);
  if (restart_ && exit_code_ == 0) {
    // Start the program again in place, with the arguments it had.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // The kernel ends each argument with a NUL byte: "app", NUL, "-x", NUL gives two entries, and
    // an empty argument is kept.
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until execv(). The
    // null added below ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv() comes back only on failure; the process then ends below with code 0.
    if (!args.empty()) execv("/proc/self/exe", argv.data());
  }
  // Worker threads may still be inside tasks; leaving without static
  // destructors avoids tearing their objects down under them.
  std::_Exit(exit_code_);
}

}  // namespace detail
}  // namespace nk::fw
