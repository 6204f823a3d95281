// The install job: the installer child with the package path in its
// environment, a time limit, both output streams read while it runs, and its
// failure text condensed and classified by the Windows codes it names.
#include "hevc_extension/errors.hpp"
#include "hevc_extension/hevc_extension.hpp"

#include "runtime/log.hpp"
#include "runtime/process.hpp"
#include "shared/bounded_child.hpp"
#include "shared/unicode_text.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace app_lib::hevc_extension {

namespace {

constexpr std::size_t kReasonChars = 300;
// Far more than any installer says; the warning carries all that is kept.
constexpr std::size_t kKeepBytes = 4 << 20;

nk::rt::Child start_installer(const Installer& installer, const std::string& path) {
  nk::rt::SpawnOptions opts;
  opts.argv.push_back(installer.program);
  opts.argv.insert(opts.argv.end(), installer.args.begin(), installer.args.end());
  opts.env[std::string(kPathVariable)] = path;
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  try {
    return nk::rt::spawn(opts);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    const std::string text = os_error_text(code);
    if (code == ENOENT || code == ENOTDIR) throw CommandError(errors::start_not_found(installer.program, text));
    if (code == EACCES || code == EPERM) throw CommandError(errors::start_permission(installer.program, text));
    throw CommandError(errors::other(text));
  }
}

}  // namespace

void check_appx_path(const std::string& path) {
  if (path.empty()) throw CommandError(std::string(errors::kEmptyPath));
  // Characters PowerShell would read as syntax, should the path ever reach
  // a command text; it travels in the environment anyway.
  if (path.find_first_of(std::string_view("\0\n\r\"$`", 6)) != std::string::npos)
    throw CommandError(std::string(errors::kIllegalPath));
  // Only existence is asked: a directory passes, and the installer reports it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw CommandError(errors::no_file_at(path));
}

std::string condense_output(std::string_view raw) {
  std::string out;
  std::size_t chars = 0;
  bool blank = false;
  for (std::size_t i = 0; i < raw.size() && chars < kReasonChars;) {
    if (const std::size_t n = white_space_at(raw, i)) {
      blank = !out.empty();
      i += n;
      continue;
    }
    if (blank) {
      out += ' ';
      blank = false;
      if (++chars == kReasonChars) break;
    }
    const std::string_view one = first_chars(raw.substr(i), 1);
    out.append(one);
    i += one.size();
    ++chars;
  }
  return out;
}

std::string exit_status_text(std::int64_t code) {
  if (code >= 0 && code < 0x80000000LL) return "exit code: " + std::to_string(code);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<std::uint32_t>(code));
  return std::string("exit code: 0x") + buf;
}

nlohmann::json classify_install_failure(const std::string& reason) {
  auto names = [&](std::string_view code) { return reason.find(code) != std::string::npos; };
  // The package's dependencies (a framework package) cannot be resolved.
  if (names("0x80073CF3")) throw CommandError(errors::missing_dependency(reason));
  // This version or a higher one is already there: nothing left to do.
  if (names("0x80073D06") || names("0x80073CFB")) return nlohmann::json{{"ok", true}, {"alreadyInstalled", true}};
  if (names("0x80070005")) throw CommandError(errors::permission(reason));
  throw CommandError(errors::other(reason));
}

nlohmann::json run_appx_install(const std::string& path, const Installer& installer, nk::rt::Clock& clock) {
  check_appx_path(path);
  BoundedWait w = wait_bounded(start_installer(installer, path), clock, installer.limit, installer.interval, kKeepBytes);
  switch (w.end) {
    case BoundedWait::End::timed_out:
      throw CommandError(
          errors::timed_out(std::chrono::duration_cast<std::chrono::milliseconds>(installer.limit).count()));
    case BoundedWait::End::wait_failed: throw CommandError(errors::other(w.error));
    case BoundedWait::End::exited: break;
  }
  // What the installer wrote is not looked at when it succeeded.
  if (w.status == 0) return nlohmann::json{{"ok", true}};

  // Standard error first: the code PowerShell names is found there even when
  // the standard output is long.
  const std::string raw = utf8_lossy(w.err) + " " + utf8_lossy(w.out);
  nk::rt::log_warn(errors::kLogTarget, errors::install_failed(trim_white_space(raw)));
  std::string reason = condense_output(raw);
  if (reason.empty()) reason = "exit " + exit_status_text(w.status);
  return classify_install_failure(reason);
}

}  // namespace app_lib::hevc_extension
