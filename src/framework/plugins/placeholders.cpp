#include "framework/plugins/plugins.hpp"

// Plugins whose commands are not part of this build yet: they exist under
// their names so that the plugin order is the final one, and every command
// they are asked for is unknown.
namespace nk::fw::plugins {

namespace {
Plugin named(const char* name) {
  Plugin p;
  p.name = name;
  return p;
}
}  // namespace

Plugin notification() { return named("notification"); }
Plugin clipboard() { return named("clipboard-manager"); }
Plugin store() { return named("store"); }
Plugin http() { return named("http"); }
Plugin fs() { return named("fs"); }
Plugin dialog() { return named("dialog"); }
Plugin opener() { return named("opener"); }
Plugin window_state() { return named("window-state"); }
Plugin updater() { return named("updater"); }
Plugin process() { return named("process"); }

}  // namespace nk::fw::plugins
