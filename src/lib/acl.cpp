/*
 * Decides which window and page may call which command. build_access_list turns the command table
 * and the fixed plugin lists into grants keyed by full command name, along with the scopes that
 * some grants name by id. check_command_access then holds a request against the denials first and
 * the grants second, comparing labels through glob_match and remote addresses through UrlPattern.
 * A command without a matching grant is refused. make_access_check builds the list once and shares
 * it between calls, while make_scopes hands out the scopes that the ids in a decision refer to.
 */
#include "lib/acl.hpp"

#include "framework/errors.hpp"
#include "runtime/url.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace app_lib {

using nk::fw::AccessScope;
using nk::fw::Json;

// ---- patterns ---------------------------------------------------------------------

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matching with one backtrack point: linear in practice, and no
  // recursion for a hostile label or address.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  // Example: "a*c" on "abcc". After "a" the star is noted with mark 1; "c" fails on "b", so mark
  // moves to 2 and "c" matches there. Text is left but the pattern is used up, so mark moves to 3,
  // the last "c" matches and both end together.
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star is first taken as matching nothing. A later star overwrites this point, since an
      // earlier one never needs to be widened once the part after it has matched.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and try the rest of the
      // pattern again from there.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The whole text has to be covered, not a part of it; after trailing stars are skipped, leftover
  // pattern means no match.
  return pi == p.size();
}

namespace {

[[noreturn]] void bad_pattern(std::string_view text, std::string_view why) {
  throw std::invalid_argument("unsupported URL pattern \"" + std::string(text) + "\": " + std::string(why));
}

// Literal text and "*" only: every other character that has a meaning in the
// URL Pattern syntax is refused rather than taken literally.
void check_component(std::string_view text, std::string_view part) {
  // With "?" refused here, the star is the only wildcard left for glob_match. Refusing "@" and the
  // brackets also rules out user names and bracketed IPv6 hosts in a pattern.
  for (char c : part) {
    if (std::string_view("(){}\\+?#:@[]").find(c) != std::string_view::npos)
      bad_pattern(text, std::string("'") + c + "' is not supported");
  }
}

// Changes ASCII letters only, whatever the locale. glob_match compares bytes exactly, so a
// protocol or host written in capitals would otherwise miss its lower-case form.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

UrlPattern UrlPattern::parse(std::string_view text) {
  UrlPattern p;
  p.text_ = std::string(text);
  // Components the text does not mention keep this star, so user name, password, query and
  // fragment stay unrestricted, and so does the port when none is written.
  for (auto& part : p.parts_) part = "*";

  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) bad_pattern(text, "no protocol");
  std::string_view protocol = text.substr(0, colon);
  check_component(text, protocol);
  p.parts_[Protocol] = lower(protocol);
  std::string_view rest = text.substr(colon + 1);

  std::string_view path;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes the whole rest as the authority;
    // the host below relies on the same when there is no port colon.
    std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::size_t port_colon = authority.rfind(':');
    std::string_view host = authority.substr(0, port_colon);
    if (host.empty()) bad_pattern(text, "empty host");
    check_component(text, host);
    p.parts_[Hostname] = lower(host);
    if (port_colon != std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      bool digits = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
      // A port is a star or digits alone; a colon with nothing after it is refused, not read as
      // "no port".
      if (port != "*" && !digits) bad_pattern(text, "bad port");
      p.parts_[Port] = std::string(port);
    }
  } else {
    // A scheme followed directly by its path ("mailto:*") has an empty host.
    p.parts_[Hostname] = "";
    path = rest;
  }
  check_component(text, path);
  // An absent, empty or bare "/" path matches every path, as the query and
  // the fragment (never given by these forms) match everything.
  p.parts_[Pathname] = (path.empty() || path == "/") ? "*" : std::string(path);

  // A default port written out is the same as none.
  if (p.parts_[Port] != "*") {
    auto def = nk::rt::default_port(p.parts_[Protocol]);
    // For https a written 443 becomes the empty string, while 8443 stays as it is. The star is
    // left out above because it already covers both cases.
    if (def && p.parts_[Port] == std::to_string(*def)) p.parts_[Port] = "";
  }
  return p;
}

// An address that cannot be parsed matches no pattern. Otherwise all components must match, the
// path with its letter case as written.
bool UrlPattern::matches(std::string_view url) const {
  auto parsed = nk::rt::Url::parse(url);
  if (!parsed) return false;
  std::string search = parsed->search();
  std::string hash = parsed->hash();
  // Compared with parts_ by position, so this order must stay that of the component indices. Query
  // and fragment lose their leading "?" and "#" to hold the bare text.
  const std::array<std::string, kCount> actual{
      parsed->scheme(),
      parsed->username(),
      parsed->password(),
      parsed->hostname(),
      parsed->port(),
      parsed->pathname(),
      search.empty() ? search : search.substr(1),
      hash.empty() ? hash : hash.substr(1),
  };
  for (int i = 0; i < kCount; ++i)
    if (!glob_match(parts_[i], actual[i])) return false;
  return true;
}

// ---- the list -----------------------------------------------------------------------

namespace {

constexpr std::string_view kLocalWindow = "main";

// Without a scope the grant allows the command and adds no scope id to the decision.
CommandGrant local_main(std::optional<std::uint64_t> scope = std::nullopt) {
  CommandGrant g;
  g.context.local = true;
  g.windows = {std::string(kLocalWindow)};
  g.scope = scope;
  return g;
}

// Such a grant never fits a local page, even in the right window: check_command_access wants a
// non-local origin whose address matches the pattern.
CommandGrant remote_sniffer(std::string_view pattern) {
  CommandGrant g;
  g.context.local = false;
  g.context.remote = UrlPattern::parse(pattern);
  g.windows = {"sniffer"};
  return g;
}

struct PluginCommands {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

// The plugin commands the main window's pages may call. Everything a plugin
// defines beyond these (the updater plugin's own commands, full-screen and
// show/hide of windows, reading or removing files...) stays refused.
const std::initializer_list<PluginCommands>& main_plugin_commands() {
  // Static because an initializer_list only refers to its elements; a reference to a local one
  // would dangle after the return.
  static const std::initializer_list<PluginCommands> list = {
      {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"dialog", {"open", "read_chosen"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                  "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                  "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "start_dragging", "start_resize_dragging", "theme", "title",
                  "toggle_maximize"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  return list;
}

// Forms the key under which a plugin command is granted, such as "plugin:log|log". The scoped
// table in build_access_list spells its keys out in this same form.
std::string plugin_command(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Patterns are stored as text under "url", the key by which build_access_list later finds the ones
// it has to parse.
AccessScope url_scope(std::initializer_list<const char*> patterns) {
  AccessScope s;
  for (const char* p : patterns) s.allow.push_back(Json{{"url", p}});
  return s;
}

// Names such as "$APPDATA" are stored as written; nothing is expanded here.
AccessScope path_scope(std::initializer_list<const char*> patterns) {
  AccessScope s;
  for (const char* p : patterns) s.allow.push_back(Json{{"path", p}});
  return s;
}

}  // namespace

// Groups the commands by their grant: the first command of a grant creates its permission, later
// ones add their names to it.
PermissionManifest app_manifest(const CommandTable& table) {
  PermissionManifest m;
  for (const auto& e : table.entries()) {
    auto& p = m.permissions[std::string(e.command->grant)];
    p.identifier = std::string(e.command->grant);
    p.commands_allowed.emplace_back(e.command->name);
  }
  return m;
}

CommandAccessList build_access_list() { return build_access_list(command_table()); }

CommandAccessList build_access_list(const CommandTable& table) {
  CommandAccessList acl;
  acl.manifests.emplace("__app-acl__", app_manifest(table));

  // The program's own commands: the sniffer's two reports come only from the
  // hidden sniffer window while it shows a web page; every other one only from
  // the program's own pages in the main window.
  for (const auto& [id, permission] : acl.manifests.at("__app-acl__").permissions) {
    for (const auto& command : permission.commands_allowed) {
      auto& grants = acl.allowed[command];
      if (id == grant::kSniffReport) {
        // The protocol is matched as its own component, hence one grant each for http and https. A
        // single star covers dotted hosts too, as glob_match gives the dot no special meaning.
        grants.push_back(remote_sniffer("http://*:*/*"));
        grants.push_back(remote_sniffer("https://*:*/*"));
      } else {
        grants.push_back(local_main());
      }
    }
  }

  for (const auto& [plugin, commands] : main_plugin_commands())
    for (const char* c : commands) {
      auto& grants = acl.allowed[plugin_command(plugin, c)];
      // The map also holds the program's own commands by now, so this catches a clash with one of
      // those as well as a name listed twice.
      if (!grants.empty()) throw std::logic_error("plugin command " + plugin_command(plugin, c) + " granted twice");
      grants.push_back(local_main());
    }

  // Scoped plugin commands, each with the scope that bounds its target.
  const std::pair<const char*, ScopeId> scoped[] = {
      {"plugin:http|fetch", kFetchScope},
      {"plugin:http|fetch_cancel", kFetchCancelScope},
      {"plugin:http|fetch_send", kFetchSendScope},
      {"plugin:http|fetch_read_body", kFetchReadBodyScope},
      {"plugin:http|fetch_cancel_body", kFetchCancelBodyScope},
      {"plugin:opener|open_url", kOpenUrlScope},
      {"plugin:opener|open_path", kOpenPathScope},
      {"plugin:fs|open", kLocalDataFilesScope},
      {"plugin:fs|write", kLocalDataFilesScope},
      {"plugin:fs|write_file", kLocalDataFilesScope},
  };
  // Appends without the duplicate check above, so keep these names out of main_plugin_commands: a
  // name in both would also carry a grant with no scope.
  for (const auto& [name, scope] : scoped) acl.allowed[name].push_back(local_main(scope));

  for (ScopeId id : {kFetchScope, kFetchCancelScope, kFetchSendScope, kFetchReadBodyScope, kFetchCancelBodyScope})
    acl.command_scopes[id] = url_scope({"http://**:*/*", "https://**:*/*"});
  // No port is written in these patterns, so any port matches; the store pattern has no path
  // either, which parse turns into a star.
  acl.command_scopes[kOpenUrlScope] = url_scope({"https://**/*", "http://**/*", "ms-windows-store://**"});
  acl.command_scopes[kOpenPathScope] = path_scope({"$APPLOG", "$APPDATA"});
  acl.command_scopes[kLocalDataFilesScope] = path_scope({"$APPLOCALDATA/*"});

  // A pattern that does not parse, or a grant naming a scope that does not
  // exist, is a fault of this table: stop start-up instead of running with it.
  for (const auto& [id, scope] : acl.command_scopes)
    for (const auto& v : scope.allow)
      if (v.contains("url")) UrlPattern::parse(v["url"].get<std::string>());
  // A new scope id used in a grant therefore needs its entry in command_scopes above, or building
  // the list throws.
  for (const auto& [name, grants] : acl.allowed)
    for (const auto& g : grants)
      if (g.scope && !acl.command_scopes.count(*g.scope))
        throw std::logic_error("grant of " + name + " names unknown scope " + std::to_string(*g.scope));
  return acl;
}

// Denials outrank grants: one matching denial refuses the command however many grants would allow
// it.
nk::fw::AccessDecision check_command_access(const CommandAccessList& acl, const nk::fw::AccessRequest& req) {
  auto grant_matches = [&](const CommandGrant& g) {
    // A local grant asks only whether the page is local. A remote one without a pattern matches
    // nothing.
    bool context_ok = g.context.local ? req.origin.local
                                      : !req.origin.local && g.context.remote && g.context.remote->matches(req.origin.url);
    if (!context_ok) return false;
    // A match on either label is enough; a grant that lists neither webviews nor windows never
    // applies.
    for (const auto& w : g.webviews)
      if (glob_match(w, req.webview_label)) return true;
    for (const auto& w : g.windows)
      if (glob_match(w, req.window_label)) return true;
    return false;
  };
  nk::fw::AccessDecision refused;
  refused.allowed = false;
  refused.refusal = nk::fw::errors::not_allowed(req.command);

  if (auto it = acl.denied.find(req.command); it != acl.denied.end())
    for (const auto& g : it->second)
      if (grant_matches(g)) return refused;

  auto it = acl.allowed.find(req.command);
  if (it == acl.allowed.end()) return refused;
  nk::fw::AccessDecision decision;
  // Goes through all grants without stopping at the first match, because the decision must carry
  // the scopes of each one that applies; a scope named by two of them is listed once.
  for (const auto& g : it->second) {
    if (!grant_matches(g)) continue;
    decision.allowed = true;
    if (g.scope && std::find(decision.scope_ids.begin(), decision.scope_ids.end(), *g.scope) == decision.scope_ids.end())
      decision.scope_ids.push_back(*g.scope);
  }
  return decision.allowed ? decision : refused;
}

nk::fw::AccessCheck make_access_check() {
  // Built here and not at the first request, so a fault in the table throws before any check
  // exists. Copies of the returned function share this one constant list.
  auto acl = std::make_shared<const CommandAccessList>(build_access_list());
  return [acl](const nk::fw::AccessRequest& req) { return check_command_access(*acl, req); };
}

// Builds the list anew and keeps only its scopes; the ids agree with those of make_access_check
// because both use the same fixed ScopeId values.
std::map<std::uint64_t, AccessScope> make_scopes() { return build_access_list().command_scopes; }


}  // namespace app_lib
