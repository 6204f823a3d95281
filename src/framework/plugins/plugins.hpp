#pragma once
// The framework's plugins, reached by the pages as "plugin:NAME|cmd".
#include "framework/framework.hpp"

#include <cstdint>
#include <string>

namespace nk::fw::plugins {

Plugin notification();
Plugin clipboard();
Plugin store();
Plugin http();
Plugin fs();
Plugin dialog();
Plugin opener();

struct LogSettings {
  std::string default_file;  // the product name; ".log" is appended
  std::string extra_file;    // "app-YYYY-MM-DD"; ".log" is appended
  std::uint64_t max_file_size = 50'000'000;
};
// Installs the process's logger while the application is built; records from
// the pages arrive as "plugin:log|log".
Plugin log(LogSettings settings);

Plugin window_state();
Plugin process();

// The framework's own command families, which the pages reach the same way:
// "plugin:window|...", "plugin:app|...", "plugin:event|...", "plugin:path|...",
// "plugin:webview|..." and "plugin:resources|close" (the ids of open files,
// responses and stores).
Plugin core_window();
Plugin core_app();
Plugin core_event();
Plugin core_path();
Plugin core_webview();
Plugin core_resources();

}  // namespace nk::fw::plugins
