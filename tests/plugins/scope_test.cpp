// What the scopes of the program admit: the URL patterns of the HTTP client and
// the opener, and the path patterns with the application's folder variables.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/common.hpp"
#include "runtime/url.hpp"

namespace nk::test {
namespace {

namespace d = fw::plugins::detail;

// The result points into the map it is given, so that map must outlive it; callers keep it in a
// local variable. An unknown id makes at() throw, which fails the test instead of quietly checking
// no scope.
std::vector<const fw::AccessScope*> scopes_for(const std::map<std::uint64_t, fw::AccessScope>& all,
                                               std::initializer_list<std::uint64_t> ids) {
  std::vector<const fw::AccessScope*> out;
  for (auto id : ids) out.push_back(&all.at(id));
  return out;
}

struct UrlCase {
  const char* url;
  std::uint64_t scope;
  bool admitted;
};

// Names the case by its address in test listings.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url << " in scope " << c.scope; }

class UrlScope : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlScope, AdmitsWhatThePatternsName) {
  auto all = program_scopes();
  auto url = rt::Url::parse(GetParam().url);
  // Refused addresses must parse too; otherwise a false result could come from a bad address and
  // say nothing about the scope.
  ASSERT_TRUE(url) << GetParam().url;
  EXPECT_EQ(d::url_in_scopes(scopes_for(all, {GetParam().scope}), *url), GetParam().admitted) << GetParam().url;
}

// Port 8443 shows how the two sets differ. Scope 1 writes its hosts as **:*, which takes any port,
// while scope 6 gives no port and so admits the default one alone.
INSTANTIATE_TEST_SUITE_P(
    Program, UrlScope,
    ::testing::Values(
        // The HTTP client's scopes: every http and https address, any host and port.
        UrlCase{"http://example.com/", 1, true}, UrlCase{"https://a.b.example.com:8443/x/y?q=1#f", 1, true},
        UrlCase{"http://127.0.0.1:49152/stream.ts", 3, true}, UrlCase{"http://user:pw@[::1]:81/", 4, true},
        UrlCase{"ftp://example.com/file", 1, false}, UrlCase{"file:///etc/passwd", 1, false},
        UrlCase{"ws://example.com/", 5, false},
        // The opener: web addresses on their default ports and store links, not mail or telephone.
        UrlCase{"https://example.com/docs?x#y", 6, true}, UrlCase{"http://example.com", 6, true},
        UrlCase{"ms-windows-store://pdp/?ProductId=9N4WGH0Z6VHQ", 6, true},
        UrlCase{"mailto:someone@example.com", 6, false}, UrlCase{"tel:+33123456789", 6, false},
        UrlCase{"https://example.com:8443/", 6, false}, UrlCase{"javascript:alert(1)", 6, false}));

TEST(UrlPattern, PartsOfThePatternNarrowTheMatch) {
  // Most patterns come with a matching address and one that differs in a single part, such as the
  // path, the port or the query, so a failure points to the part that was misread. The last row
  // shows that scheme and host are compared without regard to case.
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://*.example.com/*", "https://cdn.example.com/a", true},
      {"https://*.example.com/*", "https://example.org/a", false},
      {"http://127.0.0.1:*/ok*", "http://127.0.0.1:8080/ok/1", true},
      {"http://127.0.0.1:*/ok*", "http://127.0.0.1:8080/secret", false},
      {"http://host:8080/*", "http://host:8081/", false},
      {"http://host/*?a=*", "http://host/x?a=1", true},
      {"http://host/*?a=*", "http://host/x?b=1", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"HTTPS://EXAMPLE.com/*", "https://example.com/", true},
  };
  for (const auto& c : cases) {
    auto url = rt::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(d::url_pattern_matches(c.pattern, *url), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlScope, DenyValuesWinOverAllowValues) {
  fw::AccessScope s;
  // This pattern covers the internal host as well, so the refusal below can come only from the
  // deny value.
  s.allow.push_back(fw::Json{{"url", "https://**:*/*"}});
  s.deny.push_back(fw::Json{{"url", "https://internal.example.com/*"}});
  std::vector<const fw::AccessScope*> scopes{&s};
  EXPECT_TRUE(d::url_in_scopes(scopes, *rt::Url::parse("https://example.com/")));
  EXPECT_FALSE(d::url_in_scopes(scopes, *rt::Url::parse("https://internal.example.com/a")));
  // With no scope at all nothing is admitted: an empty list does not mean that there is no limit.
  EXPECT_FALSE(d::url_in_scopes({}, *rt::Url::parse("https://example.com/")));
}

TEST(PathScope, ApplicationFoldersAndTheirEntries) {
  FakeApp app;
  auto all = program_scopes();
  const auto& dirs = app.dirs();
  // The folder and the links are really created, because paths are resolved on disk before they
  // are matched.
  fs::create_directories(dirs.local_data / "sub");
  fs::create_directory_symlink("/etc", dirs.local_data / "etc-link");
  fs::create_symlink("/etc/hostname", dirs.local_data / "file-link");

  // Paths are judged by where they lead, not by how they are written: "sub/../y" settles to an
  // entry directly in the local data folder and is admitted, while "../data/x" leaves it and is
  // refused. A link as the last part is followed too, so file-link counts as a file in /etc. The
  // target need not exist: hevc.appx is admitted before anything has written it.
  struct Case {
    fs::path path;
    std::uint64_t scope;
    bool admitted;
  } cases[] = {
      // The opener: exactly the log folder and the data folder.
      {dirs.log, 7, true},
      {dirs.data, 7, true},
      {dirs.data.string() + "/", 7, true},
      {dirs.data / "x", 7, false},
      {dirs.local_data, 7, false},
      {dirs.log / ".." / ".." / "data", 7, true},  // the same folder, written another way
      // The file system: entries directly inside the local data folder.
      {dirs.local_data / "hevc.appx", 8, true},
      {dirs.local_data / ".hidden", 8, true},
      {dirs.local_data, 8, false},
      {dirs.local_data / "sub" / "x", 8, false},
      {dirs.data / "x", 8, false},
      {dirs.local_data / ".." / "data" / "x", 8, false},
      {dirs.local_data / "sub" / ".." / "y", 8, true},
      {dirs.local_data / "etc-link" / "passwd", 8, false},  // a link out is followed, then refused
      {dirs.local_data / "file-link", 8, false},
      {"relative/path", 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::path_in_scopes(scopes_for(all, {c.scope}), c.path, dirs), c.admitted) << c.path << " scope " << c.scope;
}

TEST(PathScope, RecursiveAndWildcardParts) {
  FakeApp app;
  const auto& dirs = app.dirs();
  // The pattern check is given a path that is already settled, whereas path_in_scopes above takes
  // it as written. None of the entries below the data folder exist here, so settling has to work
  // for missing ones too.
  auto settled = [&](const fs::path& p) { return *d::settle_path(p); };
  EXPECT_TRUE(d::path_pattern_matches("$APPDATA/**", settled(dirs.data / "a" / "b" / "c"), dirs));
  // Two stars also match the folder itself, with nothing below it. A single star does not, as
  // scope 8 shows by refusing the bare local data folder.
  EXPECT_TRUE(d::path_pattern_matches("$APPDATA/**", settled(dirs.data), dirs));
  EXPECT_TRUE(d::path_pattern_matches("$APPDATA/*.json", settled(dirs.data / "x.json"), dirs));
  // A single star stays within one level, so "a/x.json" does not match although its name ends in
  // .json.
  EXPECT_FALSE(d::path_pattern_matches("$APPDATA/*.json", settled(dirs.data / "a" / "x.json"), dirs));
  // A pattern with an unknown variable, or one that is not absolute, matches nothing, so a mistake
  // in the access list narrows access and does not widen it.
  EXPECT_FALSE(d::path_pattern_matches("$UNKNOWN/*", settled(dirs.data / "x"), dirs));
  EXPECT_FALSE(d::path_pattern_matches("relative/*", settled(dirs.data / "x"), dirs));
}

}  // namespace
}  // namespace nk::test
