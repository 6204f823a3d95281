/*
 * Sets up the process's logger when the plugin is initialised and writes the pages' records
 * through it. A page's numeric level is mapped to a runtime level and its optional location is
 * joined to the target, then the call is answered with null.
 */
#include "framework/plugins/plugins.hpp"

#include "runtime/log.hpp"

namespace nk::fw::plugins {

namespace {

rt::Level page_level(const Json& level) {
  // The page side numbers levels trace=1 .. error=5.
  if (level.is_number_integer()) {
    switch (level.get<int>()) {
      case 5: return rt::Level::Error;
      case 4: return rt::Level::Warn;
      case 3: return rt::Level::Info;
      case 2: return rt::Level::Debug;
      default: return rt::Level::Trace;
    }
  }
  // A missing or non-integer level is logged as Info, whereas an integer outside 2 to 5 becomes
  // Trace.
  return rt::Level::Info;
}

}  // namespace

Plugin log(LogSettings settings) {
  Plugin p;
  p.name = "log";
  p.on_init = [settings](App& app) {
    rt::LogConfig cfg;
    cfg.level = rt::Level::Info;
    cfg.to_stdout = true;
    cfg.dir = app.dirs().log;
    cfg.file_names = {settings.default_file, settings.extra_file};
    cfg.max_file_size = settings.max_file_size;
    rt::init_logging(cfg);
  };
  p.on_command = [](const std::string& cmd, InvocationPtr inv) {
    if (cmd != "log") return false;
    const Json& a = inv->args();
    std::string message = a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : "";
    std::string target = "webview";
    // A location of "app.js:10" gives the target "webview:app.js:10"; an absent, empty or
    // non-string one leaves plain "webview".
    if (a.contains("location") && a["location"].is_string() && !a["location"].get<std::string>().empty()) {
      target += ":" + a["location"].get<std::string>();
    }
    rt::log(page_level(a.contains("level") ? a["level"] : Json()), target, message);
    inv->resolve(nullptr);
    return true;
  };
  return p;
}

}  // namespace nk::fw::plugins
