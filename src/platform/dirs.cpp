/*
 * Each folder comes from its environment variable when that holds an absolute path, otherwise from
 * a default under the home folder. The home lookup runs only for such a fallback, so its exception
 * cannot occur when all four variables are usable.
 */
#include "platform/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace nk::platform {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  // No usable $HOME: the password database still knows.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the 16384 bytes. The entry's strings
  // point into this buffer, so the returned path must copy pw_dir before it goes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::runtime_error("no home folder: $HOME is unset and the user has no home entry");
}

fs::path base(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return fs::path(v);
  return home_dir() / fallback_under_home;
}

}  // namespace

Dirs app_dirs(const std::string& identifier) {
  // The explicit length 2 keeps the NUL in the search set; "a/b" is refused too.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw std::invalid_argument("application identifier must be a single folder name");
  Dirs d;
  d.data = base("XDG_DATA_HOME", ".local/share") / identifier;
  d.local_data = base("XDG_STATE_HOME", ".local/state") / identifier;
  d.config = base("XDG_CONFIG_HOME", ".config") / identifier;
  d.cache = base("XDG_CACHE_HOME", ".cache") / identifier;
  d.log = d.local_data / "logs";
  return d;
}

}  // namespace nk::platform
