// The URL parser against Node's URL, which follows the same standard: every
// component of every case must agree, failures included.
#include "net/url_invariants.hpp"
#include "runtime/text.hpp"
#include "runtime/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

using namespace std::string_literals;
using nk::rt::Url;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

const std::string kHttpBase = "http://example.com/a/b?c#d";
const std::string kFileBase = "file:///C:/dir/file";
const std::string kOpaqueBase = "sc://h/a/b";

// Inputs chosen where parsers usually go wrong.
std::vector<Case> oracle_cases() {
  return {
      // schemes, case, default ports
      {"http://example.com/"}, {"HTTP://EXAMPLE.COM/A/B"}, {"hTtPs://h"},
      {"https://user:pass@example.com:8443/p?q#f"}, {"http://example.com:80/"},
      {"https://example.com:443"}, {"ws://example.com:80/x"}, {"wss://h:443/"},
      {"ftp://h:21/f"}, {"ftp://h:22/f"}, {"http://example.com:0/"},
      {"http://example.com:65535/"}, {"http://example.com:65536/"}, {"http://example.com:/"},
      {"http://example.com:00080/"}, {"http://h:0000000000081/"}, {"http://example.com:8a/"},
      {"http://h: 80/"}, {"http://h:4294967377/"}, {"a1+-.:x"}, {"1a:x"}, {"+a:x"},
      // white space and backslashes
      {"  http://example.com/  "}, {"\t\nhttp://ex\nample.com/pa\tth"}, {"http://h\t:80/"},
      {"http://example.com/a b"}, {"\x01http://h/\x1f"}, {"http:\\\\example.com\\a\\b"},
      {"http:/example.com/"}, {"http:example.com/"}, {"https:///example.com"},
      {"http://h\\x"}, {"sc://h\\x"},
      // paths and dot segments
      {"http://h/a/b/../c"}, {"http://h/a/./b/"}, {"http://h/a/%2e/b"}, {"http://h/a/%2E%2e/b"},
      {"http://h/.."}, {"http://h/a/b/.."}, {"http://h/a/b/."}, {"http://h/./"},
      {"http://h/a/.../"}, {"http://h/a/..%2f/"}, {"http://h/a/.%2E"}, {"http://h/%7e%41"},
      {"http://h/<>\"`{}|^[]"}, {"http://h/\xc3\xa9\xe2\x98\x83"}, {"http://h/\x7f"},
      {"http://h/a\0b"s}, {"http://example.com/foo%"}, {"http://h/a?b?c"},
      // query and fragment encoding
      {"http://h/?a b<>\"'`#f g`<>\""}, {"sc://h/?a b'\"<>"}, {"http://h?q"}, {"http://h#f"},
      {"http://h/?"}, {"http://h/#"}, {"http://h/?#"}, {"http://h/a#b#c"}, {"http://h/?%zz"},
      {"http://h/?\xc3\xa9#\xc3\xa9"},
      // userinfo
      {"http://us er:pa ss@h/"}, {"http://a@b@c/"}, {"http://:@h/"}, {"http://user@/"},
      {"http://@h/"}, {"http://a:b:c@h/"}, {"http://%61:%62@h/"}, {"http://u;=:p@h/"},
      {"http://[u]@h/"}, {"http://a:b@/"}, {"http://user:pass@[::1]:99/p"}, {"http://a\\b@h/"},
      // domains
      {"http://EXAMPLE.com./"}, {"http://a..b/"}, {"http://%41.com/"}, {"http://%zz.com/"},
      {"http://a%2Fb/"}, {"http://a b/"}, {"http://a<b/"}, {"http://exa^mple/"}, {"http://a|b/"},
      {"http://a_b/"}, {"http://-a-/"}, {"http://*.example.com/"}, {"http:///"}, {"http://"},
      {"https://:443"}, {"http:"}, {"http://ex%00ample/"}, {"http://%25/"},
      {"http://a.b.c.9a/"}, {"http://1.2.3.4.5.com/"},
      // IPv4 in all its number forms
      {"http://192.168.0.1/"}, {"http://0xc0.0250.01/"}, {"http://3232235521/"},
      {"http://0x7f.1/"}, {"http://127.1/"}, {"http://1.2.3/"}, {"http://4294967295/"},
      {"http://4294967296/"}, {"http://256.0.0.1/"}, {"http://1.2.3.256/"},
      {"http://1.2.65536/"}, {"http://1.2.65535/"}, {"http://0x/"}, {"http://0x.0x.0/"},
      {"http://09/"}, {"http://08.1/"}, {"http://1.2.3.4./"}, {"http://1.2.3.4../"},
      {"http://foo.0x4/"}, {"http://foo.09"}, {"http://0.0.0.0x100/"},
      {"http://999999999999999999/"}, {"http://1.0x.2/"}, {"http://%30%78%63%30.1/"},
      {"http://\xef\xbc\x91.\xef\xbc\x92.\xef\xbc\x93.\xef\xbc\x94/"}, {"http://a.b.c.0x/"},
      {"http://1..2/"}, {"http://0X7F000001/"}, {"http://00000000000000000001/"},
      // IPv6
      {"http://[::1]/"}, {"http://[0:0:0:0:0:0:0:1]/"}, {"http://[1:0:0:2::3:0]/"},
      {"http://[::ffff:192.168.0.1]/"}, {"http://[::127.0.0.1]/"}, {"http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/"}, {"http://[::1::]/"}, {"http://[:1]/"},
      {"http://[1::2:3:4:5:6:7:8]/"}, {"http://[2001:DB8::1]/"}, {"http://[1:0:0:0:1:0:0:0]/"},
      {"http://[1:0:0:1:0:0:0:1]/"}, {"http://[::ffff:1.2.3]/"}, {"http://[::1.2.3.04]/"},
      {"http://[fe80::1%25eth0]/"}, {"http://[::1]x/"}, {"http://[::1]:8080/"}, {"http://[::1/"},
      {"http://[0::0]/"}, {"http://[::]/"}, {"http://[1:2::3:4:5:6:1.2.3.4]/"},
      {"http://[::1]]/"}, {"http://[00001::]/"}, {"http://[1:]/"},
      // international domain names
      {"http://m\xc3\xbcnchen.de/"}, {"http://M\xc3\x9cNCHEN.de/"}, {"http://fa\xc3\x9f.de/"},
      {"http://\xe2\x98\x83.net/"}, {"http://\xef\xbd\x85\xef\xbd\x98.com/"},
      {"http://\xef\xbc\x90\xef\xbc\xb8\xef\xbd\x83\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x92"
       "\xef\xbc\x95\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x91"},
      {"http://xn--mnchen-3ya.de/"}, {"http://xn--MNCHEN-3ya.de/"}, {"http://xn--/"},
      {"http://a\xc2\xad.com/"}, {"http://%E2%98%83/"}, {"http://%ef%bf%bd/"},
      {"http://\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x82\xef\xbc\xaa\xef\xbc\xb0/"},
      {"http://\xe2\x80\xae.com"}, {"http://\xf0\x9f\x92\xa9.la/"}, {"http://a\xe2\x80\x8d.com/"},
      // other schemes
      {"mailto:someone@example.com"}, {"mailto:a b?subject=x y#f g"}, {"tel:+1-555-0100"},
      {"ms-windows-store://pdp/?productid=9NBLGGH4NNS1"}, {"sc://host/path"}, {"sc://HoSt/p"},
      {"sc://\xc3\xb1/x"}, {"sc://a b/"}, {"sc://@/x"}, {"sc:///x"}, {"sc://h:99999/"},
      {"sc://h:80/"}, {"sc:/x/../y"}, {"sc:x/../y"}, {"javascript:alert(1)"},
      {"data:text/html,<b>x</b>"}, {"about:blank"}, {"sc://[::1]/"}, {"sc://a%zz/"},
      {"non-spec:/.//p"}, {"non-spec:/..//p"}, {"sc:\\x"}, {"urn:isbn:0451450523"},
      {"blob:https://a.com/x"}, {"blob:ftp://a.com/x"}, {"sc://\x01h/"}, {"sc://h?q#f"},
      {"sc:"}, {"sc:?q"},
      // file
      {"file:///C:/x"}, {"file://localhost/C:/x"}, {"file://LOCALHOST/x"}, {"file://host/share"},
      {"file:c:\\foo\\bar"}, {"file:/C|/x"}, {"file:///C|/x"}, {"file:.."},
      {"file://example.com:80/"}, {"file:///a/../.."}, {"file:///C:/../.."}, {"file://Host/x"},
      {"file:?q"}, {"file:#f"}, {"file://1.2.3.4/x"}, {"file:///C:"}, {"file://C:/x"},
      {"file:////x"}, {"file://[::1]/x"},
      // relative references
      {"", kHttpBase}, {"?x", kHttpBase}, {"#y", kHttpBase}, {"g", kHttpBase},
      {"./g", kHttpBase}, {"../g", kHttpBase}, {"../../../g", kHttpBase}, {"/g", kHttpBase},
      {"//g", kHttpBase}, {"//g:81/x", kHttpBase}, {"\\\\g", kHttpBase}, {"g?y#s", kHttpBase},
      {";x", kHttpBase}, {"..", kHttpBase}, {".", kHttpBase}, {"http:g", kHttpBase},
      {"https:g", kHttpBase}, {"mailto:x", kHttpBase}, {"  ", kHttpBase}, {"\\g", kHttpBase},
      {"/./g", kHttpBase}, {"g/..", kHttpBase}, {"%2e%2e/g", kHttpBase}, {"///g", kHttpBase},
      {"..", kFileBase}, {"/x", kFileBase}, {"D:/y", kFileBase}, {"x", kFileBase},
      {"//host/x", kFileBase}, {"file:x", kFileBase}, {"?q", kFileBase}, {"/C|/z", kFileBase},
      {"c", kOpaqueBase}, {"../c", kOpaqueBase}, {"?q", kOpaqueBase}, {"//o/p", kOpaqueBase},
      {"#frag", "mailto:x"s}, {"y", "mailto:x"s}, {"foo", "about:blank"s},
      {"x", "not a url"s}, {"/p", "https://user:pw@h:8080/a"s},
  };
}

// Where `node` is on PATH, if it is.
std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = std::filesystem::path(dir) / "node";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Runs `node script input` with stdout into `output`; the exit status.
int run_node(const std::string& node, const std::string& script, const std::string& input,
             const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{node, script, input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json components(const Url& u) {
  return {{"href", u.href()},         {"origin", u.origin()},     {"protocol", u.protocol()},
          {"username", u.username()}, {"password", u.password()}, {"host", u.host()},
          {"hostname", u.hostname()}, {"port", u.port()},         {"pathname", u.pathname()},
          {"search", u.search()},     {"hash", u.hash()}};
}

std::string describe(const Case& c) {
  nlohmann::json j = c.base ? nlohmann::json{c.input, *c.base} : nlohmann::json{c.input};
  return j.dump();
}

std::filesystem::path source_dir() {
  const char* src = std::getenv("NK_SOURCE_DIR");
  return std::filesystem::path(src ? src : NK_TEST_SOURCE_DIR);
}

TEST(UrlOracle, EveryComponentMatchesNode) {
  auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed";
  const auto script = source_dir() / "tests/net/url_oracle.js";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;

  const auto cases = oracle_cases();
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases)
    input.push_back({c.input, c.base ? nlohmann::json(*c.base) : nlohmann::json(nullptr)});

  auto dir = std::filesystem::temp_directory_path() /
             ("nk-url-oracle-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto in_file = (dir / "cases.json").string();
  const auto out_file = (dir / "node.json").string();
  std::ofstream(in_file) << input.dump();
  ASSERT_EQ(run_node(*node, script.string(), in_file, out_file), 0);
  std::ifstream out_stream(out_file);
  auto expected = nlohmann::json::parse(out_stream);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(expected.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto got = c.base ? Url::parse(c.input, std::string_view(*c.base)) : Url::parse(c.input);
    if (expected[i].is_null()) {
      EXPECT_FALSE(got) << describe(c) << " should fail, got " << got->href();
      continue;
    }
    if (!got) {
      ADD_FAILURE() << describe(c) << " should parse as " << expected[i]["href"];
      continue;
    }
    auto mine = components(*got);
    for (auto& [key, value] : expected[i].items())
      EXPECT_EQ(mine[key], value) << describe(c) << " component " << key;
  }
}

// The accessors the callers rely on beyond what a page's URL shows.
TEST(Url, PortsAndOriginsForSameOriginChecks) {
  struct Row {
    const char* input;
    std::optional<std::uint16_t> written, effective;
  };
  const Row rows[] = {
      {"http://h/", std::nullopt, 80},      {"http://h:80/", std::nullopt, 80},
      {"https://h:8443/", 8443, 8443},      {"wss://h/", std::nullopt, 443},
      {"ftp://h/", std::nullopt, 21},       {"sc://h:80/", 80, 80},
      {"sc://h/", std::nullopt, std::nullopt}, {"file:///x", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    auto u = Url::parse(r.input);
    ASSERT_TRUE(u) << r.input;
    EXPECT_EQ(u->port_number(), r.written) << r.input;
    EXPECT_EQ(u->port_or_default(), r.effective) << r.input;
  }
  auto a = Url::parse("HTTP://Example.COM:80/a?x#y");
  auto b = Url::parse("http://example.com/b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_EQ(a->scheme(), "http");
  EXPECT_EQ(a->href_without_fragment(), "http://example.com/a?x");
  EXPECT_TRUE(a->is_special());
  EXPECT_FALSE(Url::parse("mailto:x")->has_host());
  EXPECT_TRUE(Url::parse("mailto:x")->has_opaque_path());
}

// A few fixed answers, so the parser is checked even where node is missing.
TEST(Url, KnownAnswers) {
  struct Row {
    const char* input;
    const char* base;
    const char* href;  // null: refused
  };
  const Row rows[] = {
      {"HTTP://User:P%40ss@EXAMPLE.com:80/a/./b/../c?x y#z w", nullptr,
       "http://User:P%40ss@example.com/a/c?x%20y#z%20w"},
      {"http://0xc0.0250.01", nullptr, "http://192.168.0.1/"},
      {"http://[0:0:0:0:0:ffff:c0a8:1]", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://m\xc3\xbcnchen.de/", nullptr, "http://xn--mnchen-3ya.de/"},
      {"../../x", "http://h/a/b/c", "http://h/x"},
      {"//other:81/p", "https://h/", "https://other:81/p"},
      {"file:c:\\a\\..\\..\\b", nullptr, "file:///c:/b"},
      {"ms-windows-store://pdp/?productid=X", nullptr, "ms-windows-store://pdp/?productid=X"},
      {"http://h:65536/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://a b/", nullptr, nullptr},
      {"relative", nullptr, nullptr},
      {"x", "mailto:a", nullptr},
  };
  for (const auto& r : rows) {
    auto u = r.base ? Url::parse(r.input, std::string_view(r.base)) : Url::parse(r.input);
    if (!r.href) {
      EXPECT_FALSE(u) << r.input;
    } else {
      ASSERT_TRUE(u) << r.input;
      EXPECT_EQ(u->href(), r.href) << r.input;
    }
  }
}

// A refusal names its reason as the standard's validation errors do.
TEST(Url, RefusalsNameTheirReason) {
  const std::pair<const char*, const char*> rows[] = {
      {"relative", "relative URL without a base"},
      {"/path/only", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/x", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8x/", "invalid port number"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"http://xn--a.com/", "invalid international domain name"},
  };
  for (const auto& [input, reason] : rows) {
    std::string why;
    EXPECT_FALSE(Url::parse(input, nullptr, why)) << input;
    EXPECT_EQ(why, reason) << input;
  }
  std::string why = "untouched";
  EXPECT_TRUE(Url::parse("http://h/", nullptr, why));
  EXPECT_EQ(why, "untouched");
  auto base = Url::parse("mailto:a");
  EXPECT_FALSE(Url::parse("x", &*base, why));
  EXPECT_EQ(why, "relative URL with a cannot-be-a-base base");
}

// Each maximal ill-formed piece becomes one U+FFFD, as a page's decoder does.
TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> rows[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF" "bom stays", "\xEF\xBB\xBF" "bom stays"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                 // overlong lead bytes are never valid
      {"\xE2\x82", r},                     // a truncated sequence is one piece
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},        // a surrogate: the second byte is out of range
      {"\xF0\x80\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(nk::rt::utf8_lossy(in), want) << in;
}

// The fuzz target's properties over its seed corpus and the oracle's inputs.
TEST(UrlFuzzSeeds, PropertiesHold) {
  const auto dir = source_dir() / "tests/net/url_corpus";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(nk::test::url_invariant_failure(data), "") << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 10u);
  for (const auto& c : oracle_cases()) {
    std::string data = c.input + (c.base ? "\n" + *c.base : "");
    EXPECT_EQ(nk::test::url_invariant_failure(data), "") << describe(c);
  }
}

}  // namespace
