#pragma once
// The HEVC video extension: installing the app package the interface has
// downloaded and checked (PowerShell's Add-AppxPackage in a child with a time
// limit, its failure turned into a categorised text), and telling whether the
// running program is a store installation.
//
// Neither PowerShell nor app packages exist on this platform, so the command
// refuses with an "OTHER:" text; the install job itself is built and tested
// with a stand-in program in PowerShell's place.
#include "runtime/clock.hpp"
#include "shared/module.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::hevc_extension {

// The child that installs a package; PowerShell by default.
struct Installer {
  std::string program = "powershell";  // found on the search path
  std::vector<std::string> args = {
      "-NoProfile", "-NonInteractive", "-Command",
      "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Add-AppxPackage -Path $env:NK_APPX_PATH"};
  // Given up once this has passed; polled every interval.
  nk::rt::Clock::duration limit = std::chrono::seconds(180);
  nk::rt::Clock::duration interval = std::chrono::milliseconds(100);
};

// The path never reaches the command line: the child reads it from this
// variable of its own environment.
inline constexpr std::string_view kPathVariable = "NK_APPX_PATH";

// {ok: true} or {ok: true, alreadyInstalled: true}; every failure is thrown
// as CommandError with its "CATEGORY:detail" text. Blocks its thread.
nlohmann::json run_appx_install(const std::string& path, const Installer& installer, nk::rt::Clock& clock);

// Refuses an empty path, one holding a character PowerShell would read as
// syntax (NUL, line breaks, quotation mark, dollar sign, grave accent), and
// one that names nothing on disk.
void check_appx_path(const std::string& path);

// The failure text of a child's outputs: every run of white space one blank,
// at most 300 characters.
std::string condense_output(std::string_view raw);
// "exit code: 1", or "exit code: 0x80070005" from the top bit up.
std::string exit_status_text(std::int64_t code);
// Success for "already installed", else the error text for a reason.
nlohmann::json classify_install_failure(const std::string& reason);

// Whether an executable at this path lies in a Microsoft Store installation:
// one of its components is "WindowsApps", in any ASCII letter case.
bool in_store_install(const std::filesystem::path& exe);
// The same for the running executable; false when its path is unknown.
bool is_store_build();

Module module();

}  // namespace app_lib::hevc_extension
