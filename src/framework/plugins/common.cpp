/*
 * Gives plugin commands their common ground: dispatch by name, argument checks, base64, scope
 * checks on addresses and paths, and a table of open resources. Argument readers report bad input
 * by throwing, and run_command, spawn_task and on_main turn whatever is thrown inside them into
 * the call's rejection. A scope check needs an allow match and no deny match. Resources are
 * reached by number and are closed at the latest when their window, once watched, shows a new
 * document or is destroyed. The resource table and the list of watched windows live in the app's
 * state registry, each under its own mutex.
 */
#include "framework/plugins/common.hpp"
#include "runtime/exceptions.hpp"

#include "framework/plugins/errors.hpp"
#include "runtime/files.hpp"

#include "runtime/url.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace nk::fw::plugins::detail {

namespace fs = std::filesystem;

// ---- commands ---------------------------------------------------------------

namespace {

// The text of what a handler threw, for its call's rejection.
std::string describe(std::exception_ptr e) {
  return rt::exception_text(e).value_or(std::string(errors::kUnknownError));
}

}  // namespace

// False means only that the table has no such command. A handler that throws still counts as
// found, and its call has then been rejected here.
bool run_command(const CommandTable& table, const std::string& cmd, const InvocationPtr& inv) {
  auto it = table.find(cmd);
  if (it == table.end()) return false;
  try {
    it->second(inv);
  } catch (...) {
    inv->reject(describe(std::current_exception()));
  }
  return true;
}

void spawn_task(const InvocationPtr& inv, std::function<boost::asio::awaitable<void>()> fn) {
  inv->app().runtime().spawn([inv, fn = std::move(fn)]() -> boost::asio::awaitable<void> {
    std::exception_ptr failed;
    try {
      co_await fn();
    } catch (...) {
      failed = std::current_exception();
    }
    // Nothing here resolves the call: fn has to do that itself, and only what it throws is
    // answered for it.
    if (failed) inv->reject(describe(failed));
  });
}

// The catch sits inside the posted closure because fn may run after on_main has returned, when a
// handler around the caller could no longer see what it throws.
void on_main(const InvocationPtr& inv, std::function<void()> fn) {
  inv->app().run_on_main([inv, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      inv->reject(describe(std::current_exception()));
    }
  });
}

// ---- arguments ----------------------------------------------------------------

const Json* arg(const Json& args, std::string_view key) {
  // Absent, null and non-object arguments all read as nullptr, so an optional key sent as null
  // counts as not given. The pointer aims into args and must not outlive it.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string require_string(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) throw Refusal(errors::missing_key(key));
  if (!v->is_string()) throw Refusal(errors::expected(key, "a string"));
  return v->get<std::string>();
}

// A value of the wrong type is refused, not treated as absent; an empty string is a value like any
// other.
std::optional<std::string> opt_string(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Refusal(errors::expected(key, "a string"));
  return v->get<std::string>();
}

std::optional<std::int64_t> opt_int(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // A number written as a float passes if it has no fractional part: 3.0 gives 3, while 3.5 is
  // refused.
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  throw Refusal(errors::expected(key, "an integer"));
}

std::optional<bool> opt_bool(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw Refusal(errors::expected(key, "a boolean"));
  return v->get<bool>();
}

std::uint64_t require_rid(const Json& args) {
  auto rid = opt_int(args, "rid");
  if (!rid) throw Refusal(errors::missing_key("rid"));
  // Zero and negative numbers are refused before the cast, which would turn -1 into a huge id.
  if (*rid <= 0) throw Refusal(errors::kInvalidResourceId);
  return static_cast<std::uint64_t>(*rid);
}

// ---- bytes ----------------------------------------------------------------------

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for a byte outside the alphabet, '=' included, which base64_decode takes as a reason
// to refuse the input.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((in.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  // Plain char may be signed, and a byte such as 0xFF would then spread its sign bits over the
  // whole group when shifted and combined.
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out[o++] = kB64[(v >> 18) & 63];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = kB64[(v >> 6) & 63];
    out[o++] = kB64[v & 63];
  }
  // One or two bytes are left over. The missing low bits are zero and '=' fills the group: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i < in.size()) {
    unsigned v = u(i) << 16;
    if (i + 1 < in.size()) v |= u(i + 1) << 8;
    out[o++] = kB64[(v >> 18) & 63];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // Padding is already stripped, so "TQ" and "TQ==" both decode to "M". A single character left
  // over holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  static const auto table = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(b64_value(static_cast<unsigned char>(c)));
    return t;
  }();
  // This size is exact, and the loop writes by index without checking it again: 6 characters hold
  // 36 bits and give 6 / 4 * 3 + 1 = 4 bytes.
  std::string out(in.size() / 4 * 3 + (in.size() % 4 ? in.size() % 4 - 1 : 0), '\0');
  std::size_t o = 0;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int v = table[c];
    if (v < 0) return std::nullopt;
    // Bits already written run off the top of acc over a long input. That does no harm, as at most
    // 12 bits are waiting to be read at any time.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// ---- scopes ---------------------------------------------------------------------

std::vector<const AccessScope*> call_scopes(const Invocation& inv) {
  // The pointers aim into the app's context and must not outlive it. An id with no entry there
  // adds neither allow nor deny rules.
  std::vector<const AccessScope*> out;
  const auto& all = inv.app().context().scopes;
  for (auto id : inv.scope_ids()) {
    auto it = all.find(id);
    if (it != all.end()) out.push_back(&it->second);
  }
  return out;
}

namespace {

// '*' matches any run of characters, `sep` excepted when given.
bool glob(std::string_view pat, std::string_view text, char sep = '\0') {
  // Remembers only the latest '*'. On a mismatch that star takes in one more character and
  // matching starts again behind it: for "a*c" on "abcc" the star first takes "b", then "bc", and
  // the text is used up. The star may not take in sep, so a mismatch there ends the search.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && pat[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos && (sep == '\0' || text[mark] != sep)) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class F>
bool any_value(const std::vector<const AccessScope*>& scopes, bool deny, const char* key, F&& test) {
  // An entry that is not an object, or has no string under key, counts as no match, in allow and
  // deny lists alike.
  for (const AccessScope* scope : scopes) {
    for (const Json& v : deny ? scope->deny : scope->allow) {
      if (!v.is_object()) continue;
      auto it = v.find(key);
      if (it == v.end() || !it->is_string()) continue;
      if (test(it->get_ref<const std::string&>())) return true;
    }
  }
  return false;
}

// Drops the root and the empty part left by a trailing slash: "/a/b/" gives "a" and "b".
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.relative_path()) {
    std::string s = part.string();
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

// Matches pattern parts from pi on against path components from ci on; both must run out together.
// A '*' stays within one component, whereas "**" spans whole ones.
bool match_parts(const std::vector<std::string_view>& pat, std::size_t pi, const std::vector<std::string>& comp,
                 std::size_t ci) {
  if (pi == pat.size()) return ci == comp.size();
  if (pat[pi] == "**") {
    for (std::size_t k = ci; k <= comp.size(); ++k)
      if (match_parts(pat, pi + 1, comp, k)) return true;
    return false;
  }
  return ci < comp.size() && glob(pat[pi], comp[ci], '/') && match_parts(pat, pi + 1, comp, ci + 1);
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, const rt::Url& url) {
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!glob(lower(pattern.substr(0, colon)), url.scheme())) return false;
  std::string_view rest = pattern.substr(colon + 1);

  if (rest.substr(0, 2) != "//") {
    // An opaque pattern ("mailto:*") is matched against everything after the scheme.
    std::string href = url.href();
    return glob(rest, std::string_view(href).substr(url.scheme().size() + 1));
  }
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  std::string_view host = authority, port;
  bool port_given = false;
  std::size_t pc = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 host: "[::1]" has no port, "[::1]:8080"
  // has port 8080.
  if (pc != std::string_view::npos && (bracket == std::string_view::npos || pc > bracket)) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
    port_given = true;
  }
  if (!glob(lower(host), url.hostname())) return false;
  // A pattern that names no port admits only an address whose port() is empty; ":*" admits any
  // port, the empty one included.
  if (port_given ? !glob(port, url.port()) : !url.port().empty()) return false;

  std::string_view path = tail, query, fragment;
  bool query_given = false, fragment_given = false;
  // The fragment is cut off before the query, because a '?' behind the '#' is part of the
  // fragment.
  if (auto h = path.find('#'); h != std::string_view::npos) {
    fragment = path.substr(h + 1);
    fragment_given = true;
    path = path.substr(0, h);
  }
  if (auto q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    query_given = true;
    path = path.substr(0, q);
  }
  // No path, or a bare "/", admits every path. Otherwise the whole pathname must match, and '*'
  // crosses slashes here because no separator is passed: "/a*" matches "/a/b".
  if (!(path.empty() || path == "/") && !glob(path, url.pathname())) return false;
  std::string search = url.search(), hash = url.hash();
  // The leading '?' is skipped, as the pattern's query was stored without it; the fragment's '#'
  // below is handled alike. A pattern without a query or fragment leaves that part of the address
  // unchecked.
  if (query_given && !query.empty() && !glob(query, std::string_view(search).substr(search.empty() ? 0 : 1)))
    return false;
  if (fragment_given && !fragment.empty() && !glob(fragment, std::string_view(hash).substr(hash.empty() ? 0 : 1)))
    return false;
  return true;
}

bool url_in_scopes(const std::vector<const AccessScope*>& scopes, const rt::Url& url) {
  auto test = [&](const std::string& p) { return url_pattern_matches(p, url); };
  // With no allow entry that matches there is no access, and one deny match outweighs any number
  // of allows.
  return any_value(scopes, false, "url", test) && !any_value(scopes, true, "url", test);
}

std::optional<fs::path> settle_path(const fs::path& p) {
  if (!p.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Resolves links in the part of the path that exists and lets the rest be missing, so a file yet
  // to be created can be settled too.
  fs::path out = fs::weakly_canonical(p.lexically_normal(), ec);
  if (ec) return std::nullopt;
  // A trailing slash shows as an empty file name; taking the parent turns "/a/b/" into "/a/b", so
  // both spellings compare equal.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::optional<fs::path> app_dir_variable(std::string_view name, const AppDirs& dirs) {
  const fs::path* p = nullptr;
  if (name == "$APPDATA") p = &dirs.data;
  else if (name == "$APPLOCALDATA") p = &dirs.local_data;
  else if (name == "$APPLOG") p = &dirs.log;
  else if (name == "$APPCONFIG") p = &dirs.config;
  else if (name == "$APPCACHE") p = &dirs.cache;
  // An unknown name or an unset folder gives nothing, and path_pattern_matches then refuses the
  // pattern instead of reading its remainder from the root.
  if (!p || p->empty()) return std::nullopt;
  return *p;
}

bool path_pattern_matches(std::string_view pattern, const fs::path& settled, const AppDirs& dirs) {
  std::vector<std::string> base;
  std::string_view rest = pattern;
  if (!rest.empty() && rest.front() == '$') {
    std::size_t slash = rest.find('/');
    auto dir = app_dir_variable(rest.substr(0, slash), dirs);
    if (!dir) return false;
    // The folder is settled like the target; otherwise a folder reached through a link would not
    // be a prefix of the paths inside it.
    auto settled_dir = settle_path(*dir);
    if (!settled_dir) return false;
    base = components(*settled_dir);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  } else if (rest.empty() || rest.front() != '/') {
    return false;
  }
  // The folder a variable names is compared as plain text, so a folder whose
  // name happens to hold '*' admits nothing beyond itself.
  std::vector<std::string> target = components(settled);
  // Comparing whole components keeps "/d/app2" from passing as a path below "/d/app". The size
  // test must come first, since equal reads as many target parts as base has.
  if (target.size() < base.size() || !std::equal(base.begin(), base.end(), target.begin())) return false;
  std::vector<std::string> below(target.begin() + static_cast<std::ptrdiff_t>(base.size()), target.end());
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty parts from doubled or trailing slashes are dropped. A bare "$APPDATA" leaves no parts at
  // all and so matches just the folder itself.
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string_view part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return match_parts(parts, 0, below, 0);
}

bool path_in_scopes(const std::vector<const AccessScope*>& scopes, const fs::path& target, const AppDirs& dirs) {
  auto settled = settle_path(target);
  // A target that is relative or cannot be resolved is outside every scope. Patterns are tested on
  // the settled path, where links have been followed.
  if (!settled) return false;
  auto test = [&](const std::string& p) { return path_pattern_matches(p, *settled, dirs); };
  return any_value(scopes, false, "path", test) && !any_value(scopes, true, "path", test);
}

// ---- resources --------------------------------------------------------------------

std::uint64_t ResourceTable::add(std::string window, std::shared_ptr<Resource> r) {
  std::lock_guard lock(mutex_);
  // Ids count up and are not handed out again, so the id of a closed resource does not come to
  // name a newer one.
  std::uint64_t rid = next_++;
  entries_.emplace(rid, Entry{std::move(window), std::move(r)});
  return rid;
}

// The returned pointer keeps the object alive even if another thread closes the id meanwhile, so a
// caller may hold a resource that is already closed.
std::shared_ptr<Resource> ResourceTable::find(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second.resource;
}

bool ResourceTable::close(std::uint64_t rid) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return false;
    // Taking the entry out under the lock decides a race: of two closes for one id, one gets the
    // resource and the other returns false.
    r = std::move(it->second.resource);
    entries_.erase(it);
  }
  // Outside the lock: closing may wait for the resource's own lock.
  r->close();
  return true;
}

// Only drops the table's entry; unlike close, it does not call the resource's close().
void ResourceTable::forget(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  entries_.erase(rid);
}

void ResourceTable::close_window(std::string_view window) {
  // Collects the window's resources under the lock and closes them after it is released, for the
  // same reason as in close.
  std::vector<std::shared_ptr<Resource>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.window == window) {
        gone.push_back(std::move(it->second.resource));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : gone) r->close();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ResourceTable& resources(App& app) {
  if (auto t = app.states().try_get<ResourceTable>()) return *t;
  app.states().manage(std::make_shared<ResourceTable>());  // a racing second one is refused
  // Looked up again, not kept from the line above, so that threads racing to create the table all
  // end up with the registered one.
  return *app.states().try_get<ResourceTable>();
}

namespace {
// Labels of windows that already have their listeners, so that a repeated call to
// watch_window_resources does not attach a second set.
struct WatchedWindows {
  std::mutex mutex;
  std::vector<std::string> labels;
};

// Belongs to the signal connection, whose destroy callback deletes it.
struct LoadWatch {
  App* app;
  std::string label;
};
}  // namespace

void watch_window_resources(App& app, Window& window) {
  auto watched = app.states().try_get<WatchedWindows>();
  if (!watched) {
    app.states().manage(std::make_shared<WatchedWindows>());
    watched = app.states().try_get<WatchedWindows>();
  }
  {
    std::lock_guard lock(watched->mutex);
    if (std::find(watched->labels.begin(), watched->labels.end(), window.label()) != watched->labels.end()) return;
    watched->labels.push_back(window.label());
  }
  App* a = &app;
  std::string label = window.label();
  // The label is copied, since the listener uses it while its window is being destroyed. Erasing
  // it from the list lets a later window of the same label be watched anew.
  window.on_event([a, label, watched](WindowEvent& ev) {
    if (ev.kind != WindowEventKind::Destroyed) return;
    resources(*a).close_window(label);
    std::lock_guard lock(watched->mutex);
    watched->labels.erase(std::remove(watched->labels.begin(), watched->labels.end(), label), watched->labels.end());
  });
  if (WebKitWebView* view = window.webview()) {
    // A new document in the view: the old page's ids are gone with it.
    g_signal_connect_data(view, "load-changed",
                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                            // Until the commit the old page is still in place, and a load that
                            // fails before then leaves it there with its resources still in use.
                            if (ev != WEBKIT_LOAD_COMMITTED) return;
                            auto* w = static_cast<LoadWatch*>(data);
                            resources(*w->app).close_window(w->label);
                          }),
                          new LoadWatch{a, label},
                          +[](gpointer data, GClosure*) { delete static_cast<LoadWatch*>(data); }, GConnectFlags(0));
  }
}

// ---- files ------------------------------------------------------------------------

void write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (auto err = rt::write_file_atomic(path, bytes, mode)) {
    std::string_view step = err->step;
    // Any step other than "create" or "write" is reported as a failure to replace the file.
    auto action = step == "create" ? errors::kCannotCreate : step == "write" ? errors::kCannotWrite : errors::kCannotReplace;
    throw std::runtime_error(errors::file_failed(action, path.string(), err->code.message()));
  }
}

// ---- windows ----------------------------------------------------------------------

Window* target_window(const InvocationPtr& inv) {
  // A label in the arguments wins; without one, or with null, the command acts on the window that
  // sent it.
  auto label = opt_string(inv->args(), "label");
  Window* w = inv->app().window(label ? *label : inv->window_label());
  if (!w) throw Refusal(errors::kWindowNotFound);
  return w;
}

}  // namespace nk::fw::plugins::detail
