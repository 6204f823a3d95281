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
Plugin updater();
Plugin process();

}  // namespace nk::fw::plugins
