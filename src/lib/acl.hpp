#pragma once
// The command access list: which window, showing which kind of page, may call
// which command, and the scopes that bound what the scoped plugin commands may
// touch (addresses to fetch or open, folders to open, files to write). Built
// once at start-up and read-only afterwards.
#include "framework/framework.hpp"
#include "lib/commands.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// A URL pattern in the constructor-string form of the WHATWG URL Pattern
// standard. Only the forms this program's list uses are understood: literal
// text and "*" wildcards in each component. Any other pattern syntax (named
// groups, regular expressions, modifiers, escapes) is refused, so an
// unsupported pattern stops start-up instead of matching the wrong addresses.
class UrlPattern {
public:
  // Throws std::invalid_argument for a pattern outside the supported forms.
  static UrlPattern parse(std::string_view text);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

  enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, kCount };
  const std::string& component(Component c) const { return parts_[c]; }

private:
  std::string text_;
  std::array<std::string, kCount> parts_;
};

// Whole-text glob match: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

struct GrantContext {
  bool local = true;                 // the program's own pages
  std::optional<UrlPattern> remote;  // set when not local
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  std::optional<std::uint64_t> scope;
};

struct AccessPermission {
  std::string identifier;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nk::fw::Json>> scope_allow;
  std::optional<std::vector<nk::fw::Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, AccessPermission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<nk::fw::Json> global_scope_schema;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandAccessList {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, nk::fw::AccessScope> command_scopes;
  std::map<std::string, nk::fw::AccessScope> global_scopes;
  // Carried for completeness; the check reads only the resolved grants.
  std::map<std::string, PermissionManifest> manifests;
};

// The scopes that bound the scoped plugin commands, by the ids grants name.
enum ScopeId : std::uint64_t {
  kFetchScope = 1,
  kFetchCancelScope = 2,
  kFetchSendScope = 3,
  kFetchReadBodyScope = 4,
  kFetchCancelBodyScope = 5,
  kOpenUrlScope = 6,
  kOpenPathScope = 7,
  kLocalDataFilesScope = 8,
};

// The program's own permission manifest ("__app-acl__"): every command of the
// table under the one permission its entry names.
PermissionManifest app_manifest(const CommandTable& table);
CommandAccessList build_access_list(const CommandTable& table);
// Over the linked modules' table.
CommandAccessList build_access_list();

// The check the page bridge makes before any command runs.
nk::fw::AccessDecision check_command_access(const CommandAccessList& acl, const nk::fw::AccessRequest& request);
// The same over one shared list built now, in the form the framework takes.
nk::fw::AccessCheck make_access_check();
// The command scopes, by the ids that grants name, for Context::scopes.
std::map<std::uint64_t, nk::fw::AccessScope> make_scopes();

}  // namespace app_lib
