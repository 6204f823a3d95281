#pragma once
// The application's folders, after the XDG base directory rules: data, local
// (machine-bound) data, configuration and cache, each in a folder named after
// the application identifier, and the log folder inside the local data.
#include <filesystem>
#include <string>

namespace nk::platform {

struct Dirs {
  std::filesystem::path data;        // $XDG_DATA_HOME/<id>, default ~/.local/share/<id>
  std::filesystem::path local_data;  // $XDG_STATE_HOME/<id>, default ~/.local/state/<id>
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>, default ~/.config/<id>
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>, default ~/.cache/<id>
  std::filesystem::path log;         // <local_data>/logs
};

// Computes the paths; creates nothing. A relative or empty XDG variable is
// ignored, as the XDG rules ask. Throws std::invalid_argument for an
// identifier that is not a single folder name, and std::runtime_error when no
// home folder can be found.
Dirs app_dirs(const std::string& identifier);

}  // namespace nk::platform
