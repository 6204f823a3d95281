#pragma once
// Pieces shared by the plugins of this folder; not part of the framework's face.
#include "framework/framework.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {
class Url;
}

namespace nk::fw::plugins::detail {

// ---- commands ---------------------------------------------------------------

using Handler = std::function<void(const InvocationPtr&)>;
using CommandTable = std::map<std::string, Handler, std::less<>>;

// A rejection raised inside a handler; its text is the page's error message.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
  explicit Refusal(std::string_view text) : std::runtime_error(std::string(text)) {}
};

// Looks cmd up in the table and runs it. Anything a handler throws becomes the
// call's rejection text: an exception must never reach the page bridge, which
// would treat it as a panic of the program.
bool run_command(const CommandTable& table, const std::string& cmd, const InvocationPtr& inv);

// Runs fn as a task of the runtime; what it throws rejects inv.
void spawn_task(const InvocationPtr& inv, std::function<boost::asio::awaitable<void>()> fn);
// Runs fn on the GTK thread; what it throws rejects inv.
void on_main(const InvocationPtr& inv, std::function<void()> fn);

// ---- arguments ----------------------------------------------------------------

// The member `key` of the call's argument object, or null when absent.
const Json* arg(const Json& args, std::string_view key);
std::string require_string(const Json& args, std::string_view key);
std::optional<std::string> opt_string(const Json& args, std::string_view key);
std::optional<std::int64_t> opt_int(const Json& args, std::string_view key);
std::optional<bool> opt_bool(const Json& args, std::string_view key);
std::uint64_t require_rid(const Json& args);

// ---- bytes ----------------------------------------------------------------------

std::string base64_encode(std::string_view bytes);
// None when the text is not standard Base64 (padding optional, no line breaks).
std::optional<std::string> base64_decode(std::string_view text);

// ---- scopes ---------------------------------------------------------------------

// The scopes a call's grants name, in grant order; unknown ids are skipped.
std::vector<const AccessScope*> call_scopes(const Invocation& inv);

// URL patterns: "scheme://host[:port][/path][?query][#fragment]" or
// "scheme:rest" for opaque addresses. '*' matches any run of characters in
// every part ("**" is the same); a missing path, query or fragment matches
// anything; a missing port matches only the scheme's default port.
bool url_pattern_matches(std::string_view pattern, const rt::Url& url);
// Admitted when some allow value under "url" matches and no deny value does.
bool url_in_scopes(const std::vector<const AccessScope*>& scopes, const rt::Url& url);

// Path patterns start with "$APPDATA", "$APPLOCALDATA", "$APPLOG", "$APPCONFIG",
// "$APPCACHE" (the application's folders) or "/". Then each '/'-separated part
// matches one component of the path ('*' within a component never crosses a
// separator), except "**", which matches any number of components. So "$APPLOG"
// is the log folder itself and "$APPLOCALDATA/*" any entry directly inside the
// local data folder.
bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& settled, const AppDirs& dirs);
// The target is made absolute-normal with symbolic links of its existing part
// resolved before it is compared; a relative path is never admitted.
bool path_in_scopes(const std::vector<const AccessScope*>& scopes, const std::filesystem::path& target,
                    const AppDirs& dirs);
// Lexically normal and with the links of its existing part resolved; none for
// a relative path.
std::optional<std::filesystem::path> settle_path(const std::filesystem::path& p);
// The folder a "$NAME" variable stands for; none for an unknown name.
std::optional<std::filesystem::path> app_dir_variable(std::string_view name, const AppDirs& dirs);

// ---- resources --------------------------------------------------------------------

// Something a page holds by id between calls: an open file, an HTTP response.
class Resource {
public:
  virtual ~Resource() = default;
  // Called once when the id is closed or its page goes away.
  virtual void close() {}
};

// Ids handed to pages for their resources. Each belongs to the window that
// asked for it, so a page that reloads or a window that goes away releases
// what it held.
class ResourceTable {
public:
  std::uint64_t add(std::string window, std::shared_ptr<Resource> r);
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }
  std::shared_ptr<Resource> find(std::uint64_t rid) const;
  // Removes the id and closes its resource; false when unknown.
  bool close(std::uint64_t rid);
  // Removes without closing (the resource finished by itself).
  void forget(std::uint64_t rid);
  // Closes everything a window holds.
  void close_window(std::string_view window);
  std::size_t size() const;

private:
  struct Entry {
    std::string window;
    std::shared_ptr<Resource> resource;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

// The process's table, kept among the application's states.
ResourceTable& resources(App& app);
// Once per window: closes the window's resources when its page is replaced
// (a full load) or the window goes away.
void watch_window_resources(App& app, Window& window);

// ---- files ------------------------------------------------------------------------

// Writes the file through a temporary beside it and a rename, so a crash never
// leaves half a file behind. The final name is replaced as a directory entry,
// never followed if it is a symbolic link. Throws std::runtime_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// ---- windows ----------------------------------------------------------------------

// The window a call addresses: its "label" argument, else the calling window.
Window* target_window(const InvocationPtr& inv);

}  // namespace nk::fw::plugins::detail
