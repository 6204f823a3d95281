/*
 * Answers two commands: reading returns a constant record, and setting checks the word against the
 * accepted ones, then writes it to compositing.json in the data directory. The two paths share no
 * state, so after "safe" is stored, reading still gives "auto".
 */
#include "compositing/compositing.hpp"

#include "compositing/errors.hpp"
#include "runtime/files.hpp"

#include <system_error>

namespace app_lib::compositing {

namespace {

bool accepted(const std::string& s) { return s == "auto" || s == "fast" || s == "safe" || s == "fast-trial"; }

Json state_command(Args& a) { return compositing_state(a.app()); }

Json set_command(Args& a) {
  nk::fw::App& app = a.app();
  compositing_set(app, a.get<std::string>("setting"));
  return nullptr;
}

}  // namespace

nk::fw::Json compositing_state(nk::fw::App&) {
  // The webview's compositing cannot be chosen here: a fixed record, whatever
  // the stored choice says.
  return nk::fw::Json{{"platformSupported", false}, {"detection", nullptr}, {"setting", "auto"},
                      {"active", "fast"},           {"envOverride", false}, {"trialActive", false}};
}

void write_setting(const std::filesystem::path& data_dir, const std::string& setting) {
  // Checked here as well as in compositing_set, because this function can also be called directly
  // and the JSON below is built by plain concatenation.
  if (!accepted(setting)) throw CommandError(errors::invalid_setting(setting));
  std::error_code ec;
  // A directory that already exists leaves ec clear, so a repeated save passes; a real failure
  // lands in ec and becomes a CommandError instead of a filesystem exception.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw CommandError(errors::io_failed(ec.message()));
  // The setting is one of four fixed words: no escaping needed.
  if (auto err = nk::rt::write_file_atomic(data_dir / "compositing.json", "{\"setting\":\"" + setting + "\"}", 0644))
    throw CommandError(errors::io_failed(err->code.message()));
}

void compositing_set(nk::fw::App& app, const std::string& setting) {
  // This comes before the directory check, so a bad word is reported as such even when the data
  // directory is unknown too.
  if (!accepted(setting)) throw CommandError(errors::invalid_setting(setting));
  const auto& dir = app.dirs().data;
  if (dir.empty()) throw CommandError(std::string(errors::kNoDataDir));
  write_setting(dir, setting);
}

Module module() {
  Module m;
  m.name = "compositing";
  m.what = "the compositing setting";
  m.commands = {
      loop_command("compositing_set", grant::kDesktop, {param::app(), param::arg<std::string>("setting")},
                   set_command),
      loop_command("compositing_state", grant::kDesktop, {param::app()}, state_command),
  };
  return m;
}

}  // namespace app_lib::compositing
