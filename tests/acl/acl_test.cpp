/*
 * Checks which window, showing which page, may run which command, and which URLs and paths the
 * scoped commands may touch. Most tests share one list built on first use: a command, a window
 * label and an origin are put to it, and the decision comes back with scope ids or a refusal text.
 * The scope tests skip that decision and hand single scopes, picked by id, straight to the
 * plugins' matchers. The path tests need real folders, files and links, so their fixture makes a
 * fresh tree under the temporary directory before a test and removes it afterwards.
 */
#include "lib/acl.hpp"
#include "lib/commands.hpp"
#include "framework/plugins/common.hpp"
#include "runtime/url.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>

using nk::fw::AccessRequest;
using nk::fw::AccessScope;
using nk::fw::Origin;

namespace {

// The list is built on the first call and then kept until the program ends, so the returned
// reference stays valid. It is const, so no test can change what a later one sees.
const app_lib::CommandAccessList& acl() {
  static const auto list = app_lib::build_access_list();
  return list;
}

// The label fills both of the request's label fields, so no case here covers a request in which
// the two differ.
nk::fw::AccessDecision check(std::string_view command, std::string_view window, const Origin& origin) {
  return app_lib::check_command_access(acl(), AccessRequest{command, window, window, origin});
}

// The flag marks a page of the program itself. remote() clears it for whatever text it is given,
// "about:blank" included.
const Origin kLocal{true, "app://localhost/settings/index.html"};
Origin remote(std::string url) { return Origin{false, std::move(url)}; }

// ---- the list ------------------------------------------------------------------------

TEST(AccessList, EveryCommandHasExactlyOneGrantAndEveryGrantNamesACommand) {
  const auto& list = acl();
  // With no denials and no global scopes in the list, what a command may do is read from its own
  // grants.
  EXPECT_TRUE(list.denied.empty());
  EXPECT_TRUE(list.global_scopes.empty());

  std::set<std::string> own;
  for (const auto& [name, grants] : list.allowed) {
    EXPECT_FALSE(grants.empty()) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test. Plugin commands
    // are left out because the program's command table does not hold them.
    if (name.rfind("plugin:", 0) != 0) own.insert(name);
  }
  std::set<std::string> dispatched;
  for (const auto& e : app_lib::command_table().entries()) dispatched.insert(std::string(e.command->name));
  // Comparing whole sets works in both directions: a dispatched command without a grant fails
  // here, and so does a grant for a command that is not dispatched.
  EXPECT_EQ(own, dispatched);

  // The program's manifest names each command once, under the permission its
  // module's entry gives, and nothing else.
  const auto& manifest = list.manifests.at("__app-acl__");
  // A multiset keeps repeats, which the size comparison below needs.
  std::multiset<std::string> named;
  for (const auto& [id, p] : manifest.permissions) {
    EXPECT_TRUE(p.commands_denied.empty()) << id;
    EXPECT_FALSE(p.scope_allow) << id;
    for (const auto& c : p.commands_allowed) {
      const auto* entry = app_lib::command_table().find(c);
      // This has to stop the test on failure, because the next line dereferences the entry.
      ASSERT_NE(entry, nullptr) << c;
      EXPECT_EQ(entry->command->grant, id) << c;
    }
    named.insert(p.commands_allowed.begin(), p.commands_allowed.end());
  }
  // The set comparison ignores repeats and the size comparison catches them. Names {a, a, b}
  // against commands {a, b} are equal as sets, but 3 is not 2.
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), dispatched);
  EXPECT_EQ(named.size(), dispatched.size());
}

// A grant may have no scope and is then skipped. One that names an id missing from command_scopes
// would leave its command pointing at nothing.
TEST(AccessList, EveryScopeIdAGrantNamesExists) {
  const auto& list = acl();
  for (const auto& [name, grants] : list.allowed)
    for (const auto& g : grants)
      if (g.scope) EXPECT_TRUE(list.command_scopes.count(*g.scope)) << name;
  for (const auto& [id, scope] : list.command_scopes) EXPECT_TRUE(scope.deny.empty()) << id;
  // Only the counts are compared. This notices a scope present on one side alone, not one whose
  // contents differ.
  EXPECT_EQ(app_lib::make_scopes().size(), list.command_scopes.size());
}

// ---- the check -----------------------------------------------------------------------

struct CheckCase {
  const char* what;
  const char* command;
  const char* window;
  Origin origin;
  bool allowed;
  // Empty by default, so rows for refused commands and for commands without a scope can leave it
  // out.
  std::vector<std::uint64_t> scopes = {};
};

// The rows vary name, label and origin around requests that are permitted. "vault_list" passes
// from "main" on a local page, and is refused from "sniffer", from "main2", and from "main" once
// it shows a remote page. The sniffer is the reverse: its report commands pass on http and https
// pages and are refused on a local one.
TEST(AccessCheck, DecidesByNameWindowAndOrigin) {
  const CheckCase cases[] = {
      {"own command from the main window", "vault_list", "main", kLocal, true},
      {"plugin command from the main window", "plugin:event|listen", "main", kLocal, true},
      {"the sniffer's report from the main window", "sniff_report", "main", kLocal, false},
      {"sniffer on https with port, query and fragment", "sniff_report", "sniffer",
       remote("https://video.example.org:8443/watch/1?t=5&x=y#player"), true},
      {"sniffer on http", "sniff_report_drm", "sniffer", remote("http://203.0.113.5/embed"), true},
      {"sniffer on http with a port", "sniff_report", "sniffer", remote("http://example.com:8080/"), true},
      {"sniffer on another scheme", "sniff_report", "sniffer", remote("ftp://example.com/x"), false},
      {"sniffer on a file", "sniff_report", "sniffer", remote("file:///tmp/page.html"), false},
      {"sniffer on a blank page", "sniff_report_drm", "sniffer", remote("about:blank"), false},
      {"sniffer showing one of our pages", "sniff_report", "sniffer", kLocal, false},
      {"sniffer calling anything else", "plugin:event|listen", "sniffer", remote("https://example.com/"), false},
      {"sniffer calling a program command", "vault_list", "sniffer", remote("https://example.com/"), false},
      {"main window after navigating away", "vault_list", "main", remote("https://example.com/"), false},
      {"main window on a remote page, plugin", "plugin:window|minimize", "main", remote("https://example.com/"), false},
      {"main window, foreign frame", "vault_list", "main", remote("about:foreign-frame"), false},
      {"another window label", "vault_list", "settings", kLocal, false},
      {"a label that only starts like main", "vault_list", "main2", kLocal, false},
      {"the main label in capitals", "vault_list", "Main", kLocal, false},
      {"full screen is not granted", "plugin:window|set_fullscreen", "main", kLocal, false},
      {"toggle maximise is", "plugin:window|toggle_maximize", "main", kLocal, true},
      {"name in another case", "Vault_list", "main", kLocal, false},
      {"plugin name in another case", "plugin:Window|toggle_maximize", "main", kLocal, false},
      {"the updater plugin's own check", "plugin:updater|check", "main", kLocal, false},
      {"reading files", "plugin:fs|read_file", "main", kLocal, false},
      {"saving dialogs", "plugin:dialog|save", "main", kLocal, false},
      {"revealing a file", "plugin:opener|reveal_item_in_dir", "main", kLocal, false},
      {"unknown command", "nothing_like_it", "main", kLocal, false},
      {"fetch carries its scope", "plugin:http|fetch", "main", kLocal, true, {1}},
      {"fetch body reads carry theirs", "plugin:http|fetch_read_body", "main", kLocal, true, {4}},
      {"links", "plugin:opener|open_url", "main", kLocal, true, {6}},
      {"folders", "plugin:opener|open_path", "main", kLocal, true, {7}},
      {"file writes", "plugin:fs|write_file", "main", kLocal, true, {8}},
      {"file opens", "plugin:fs|open", "main", kLocal, true, {8}},
  };
  for (const auto& c : cases) {
    auto d = check(c.command, c.window, c.origin);
    EXPECT_EQ(d.allowed, c.allowed) << c.what;
    // A permitted command must carry exactly the expected scope ids, in order. A refused one must
    // carry none, and its text repeats the name as it was asked for, so "Vault_list" keeps its
    // capital.
    if (c.allowed) {
      EXPECT_EQ(d.scope_ids, c.scopes) << c.what;
    } else {
      EXPECT_EQ(d.refusal, "Command " + std::string(c.command) + " not allowed by ACL") << c.what;
      EXPECT_TRUE(d.scope_ids.empty()) << c.what;
    }
  }
}

// make_access_check() gives a callable that takes the request alone. One permitted and one refused
// name, both judged in the table above, show that it reaches the same answers.
TEST(AccessCheck, TheFrameworkFormChecksTheSameList) {
  auto access = app_lib::make_access_check();
  EXPECT_TRUE(access(AccessRequest{"plugin:window|toggle_maximize", "main", "main", kLocal}).allowed);
  auto refused = access(AccessRequest{"plugin:window|set_fullscreen", "main", "main", kLocal});
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.refusal, "Command plugin:window|set_fullscreen not allowed by ACL");
}

// ---- URL patterns and scopes ---------------------------------------------------------------

TEST(UrlPattern, ConstructorStringsFillAbsentPartsWithWildcards) {
  // A part that the text leaves out becomes "*", so this pattern accepts any port and any query. A
  // port that is written but is the scheme's default is stored as empty instead: ":443" with https
  // gives "", which is not the same as "*".
  auto p = app_lib::UrlPattern::parse("https://**/*");
  EXPECT_EQ(p.component(app_lib::UrlPattern::Protocol), "https");
  EXPECT_EQ(p.component(app_lib::UrlPattern::Port), "*");
  EXPECT_EQ(p.component(app_lib::UrlPattern::Search), "*");
  EXPECT_EQ(app_lib::UrlPattern::parse("ms-windows-store://**").component(app_lib::UrlPattern::Pathname), "*");
  EXPECT_EQ(app_lib::UrlPattern::parse("https://example.com:443/").component(app_lib::UrlPattern::Port), "");

  // The wildcard host also takes a bracketed IPv6 address and a URL with a user name. Scheme and
  // host match in any case, as the capitals show.
  auto every_http = app_lib::UrlPattern::parse("http://*:*/*");
  for (const char* url : {"http://a/", "http://a.b.c:1/p/q?x=1#f", "http://[::1]:8080/x", "http://user:pw@h/",
                          "HTTP://EXAMPLE.COM"})
    EXPECT_TRUE(every_http.matches(url)) << url;
  // The scheme is compared whole, so "httpx" is not "http", and text that is no URL matches
  // nothing.
  for (const char* url : {"https://a/", "httpx://a/", "not a url", ""}) EXPECT_FALSE(every_http.matches(url)) << url;

  // With a port written out, a URL without one means 443 and does not match 8443. The host must
  // match to its end, so a longer name that begins with "example.com" is refused.
  auto literal = app_lib::UrlPattern::parse("https://example.com:8443/a/*");
  EXPECT_TRUE(literal.matches("https://EXAMPLE.com:8443/a/b"));
  EXPECT_FALSE(literal.matches("https://example.com/a/b"));
  EXPECT_FALSE(literal.matches("https://example.com:8443/b"));
  EXPECT_FALSE(literal.matches("https://example.com.evil:8443/a/"));

  // Pattern syntax this matcher does not implement is refused, not guessed at.
  for (const char* text : {"https://:host/*", "https://*/(.*)", "https://*/*?x=1", "https://*/{a}?", "*", ""})
    EXPECT_THROW(app_lib::UrlPattern::parse(text), std::invalid_argument) << text;
}

// The scopes are matched by the plugins' matcher, the one the scoped commands
// run through.
bool admits_url(const std::vector<AccessScope>& scopes, const char* text) {
  // Text that does not parse as a URL is refused here, before a scope is looked at.
  auto url = nk::rt::Url::parse(text);
  if (!url) return false;
  // The matcher takes pointers. They point into the caller's vector, which outlives this call.
  std::vector<const AccessScope*> ptrs;
  for (const auto& s : scopes) ptrs.push_back(&s);
  return nk::fw::plugins::detail::url_in_scopes(ptrs, *url);
}

// The five fetch scopes are tried one at a time, each in a list of its own, so that a wide one
// cannot hide a gap in another.
TEST(UrlScope, FetchScopesAdmitEveryHttpAndHttpsAddressOnly) {
  auto scopes = app_lib::make_scopes();
  for (std::uint64_t id : {app_lib::kFetchScope, app_lib::kFetchCancelScope, app_lib::kFetchSendScope,
                           app_lib::kFetchReadBodyScope, app_lib::kFetchCancelBodyScope}) {
    std::vector<AccessScope> s{scopes.at(id)};
    for (const char* url : {"http://example.com/x", "https://10.0.0.1:8443/a?b#c", "http://localhost:1234",
                            "https://sub.domain.example/deep/path/file.m3u8?token=abc"})
      EXPECT_TRUE(admits_url(s, url)) << id << " " << url;
    for (const char* url : {"ftp://example.com/", "file:///etc/passwd", "ws://example.com/", "data:text/plain,x",
                            "javascript:alert(1)", "example.com"})
      EXPECT_FALSE(admits_url(s, url)) << id << " " << url;
  }
}

// "ms-windows-storex" differs from the admitted scheme by one letter at the end, which a
// comparison by prefix would let through.
TEST(UrlScope, LinkScopeAdmitsWebAndStoreLinksOnly) {
  std::vector<AccessScope> s{app_lib::make_scopes().at(app_lib::kOpenUrlScope)};
  for (const char* url : {"https://docs.example.com/help", "http://example.com", "HTTPS://Example.com/",
                          "ms-windows-store://pdp/?productid=9N4WGH0Z6VHQ"})
    EXPECT_TRUE(admits_url(s, url)) << url;
  for (const char* url : {"mailto:someone@example.com", "tel:+123456", "file:///etc/passwd", "javascript:alert(1)",
                          "smb://server/share", "ms-windows-storex://pdp"})
    EXPECT_FALSE(admits_url(s, url)) << url;
}

TEST(UrlScope, ADenyValueWinsOverAnAllowValue) {
  AccessScope s;
  s.allow.push_back({{"url", "https://*/*"}});
  s.deny.push_back({{"url", "https://blocked.example/*"}});
  EXPECT_TRUE(admits_url({s}, "https://fine.example/"));
  EXPECT_FALSE(admits_url({s}, "https://blocked.example/x"));
  EXPECT_FALSE(admits_url({}, "https://fine.example/")) << "no scope admits nothing";
}

// Gives each test a small tree of program folders and asks the plugins' path matcher about single
// scopes. The folders in dirs are read at the time of the call, so a test may change them first.
class PathScope : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart. Whatever an interrupted run
    // left under the same name is removed before the folders are made.
    root = std::filesystem::temp_directory_path() / ("nk-acl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    dirs.data = root / "data";
    dirs.local_data = root / "local";
    dirs.log = root / "local" / "logs";
    // Parent folders are made as well, which is how local_data comes to exist: it is the parent of
    // the log folder.
    for (const auto& d : {dirs.data, dirs.log, dirs.data / "vault"}) std::filesystem::create_directories(d);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test links to it.
    std::ofstream(dirs.data / "secret.json") << "{}";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  bool admits(std::uint64_t scope, const std::filesystem::path& p) {
    // The scope is passed by address, so the map it sits in must live until the matcher returns.
    auto all = app_lib::make_scopes();
    return nk::fw::plugins::detail::path_in_scopes({&all.at(scope)}, p, dirs);
  }

  std::filesystem::path root;
  nk::fw::AppDirs dirs;
};

// The folder counts, not its spelling: a trailing "/", a "." and "vault/.." still reach an
// admitted folder. Everything around it is refused: a subfolder, a parent, a file inside, and
// logs/../../other, which comes out as root/other.
TEST_F(PathScope, OpenPathAdmitsExactlyTheLogAndDataFolders) {
  const auto open = app_lib::kOpenPathScope;
  EXPECT_TRUE(admits(open, dirs.log));
  EXPECT_TRUE(admits(open, dirs.data));
  EXPECT_TRUE(admits(open, dirs.data.string() + "/"));
  EXPECT_TRUE(admits(open, dirs.local_data / "." / "logs"));
  EXPECT_TRUE(admits(open, dirs.data / "vault" / ".."));
  for (const auto& p : {dirs.data / "vault", dirs.local_data, root, std::filesystem::path("/tmp"),
                        dirs.log / ".." / ".." / "other", std::filesystem::path("data"),
                        dirs.data / "secret.json"})
    EXPECT_FALSE(admits(open, p)) << p;
}

// The file need not exist yet, but it must sit directly in local_data. One folder deeper is
// refused, as are the folder itself, a relative path, and a path that climbs out through "..".
TEST_F(PathScope, WritesAreAdmittedDirectlyInsideLocalDataOnly) {
  const auto files = app_lib::kLocalDataFilesScope;
  EXPECT_TRUE(admits(files, dirs.local_data / "HEVC.appx"));
  EXPECT_TRUE(admits(files, dirs.local_data / "not-yet-there.bin"));
  for (const auto& p : {dirs.data / "HEVC.appx", dirs.local_data, dirs.log / "x.log", dirs.local_data / "sub" / "f",
                        dirs.local_data / ".." / "data" / "secret.json", std::filesystem::path("local/HEVC.appx")})
    EXPECT_FALSE(admits(files, p)) << p;
}

TEST_F(PathScope, ALinkInsideLocalDataCannotLeadOutOfIt) {
  // By its spelling this path would be admitted, since it lies directly inside local_data. Only
  // following the link shows that it ends in the data folder.
  std::filesystem::create_symlink(dirs.data / "secret.json", dirs.local_data / "innocent.bin");
  EXPECT_FALSE(admits(app_lib::kLocalDataFilesScope, dirs.local_data / "innocent.bin"));
  // The same through a linked folder, where the path is also one level deeper than writes may go.
  std::filesystem::create_directory_symlink(dirs.data, dirs.local_data / "elsewhere");
  EXPECT_FALSE(admits(app_lib::kLocalDataFilesScope, dirs.local_data / "elsewhere" / "secret.json"));
}

TEST_F(PathScope, AnUnknownDirectoryAdmitsNothing) {
  // The path below has the form the write test admits. With its base folder unknown it must be
  // refused, rather than be matched against an empty prefix.
  dirs.local_data.clear();
  EXPECT_FALSE(admits(app_lib::kLocalDataFilesScope, root / "local" / "HEVC.appx"));
}

TEST(LabelGlob, MatchesTheWholeLabel) {
  // "*" may stand for nothing and "?" for one character. In "a*b*c" against "abxbc" the first star
  // takes nothing, the second takes "xb", and the last "c" ends the label.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},  {"main", "main2", false}, {"main", "", false},      {"*", "", true},
      {"side-*", "side-1", true}, {"side-*", "side", false}, {"s?iffer", "sniffer", true}, {"a*b*c", "abxbc", true},
  };
  for (const auto& [pattern, label, expected] : cases)
    EXPECT_EQ(app_lib::glob_match(pattern, label), expected) << pattern << " ~ " << label;
}

}  // namespace
