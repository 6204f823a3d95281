// The policy of the program's pages: the build's inline scripts are allowed by
// their hash and nothing else inline is; only the documentation page frames,
// and only its site; connections go over the network schemes only.
#include "framework/internal.hpp"

#include <gtest/gtest.h>

namespace nk::test {
namespace {

using fw::detail::page_policy;

// Compares whole policy strings from page_policy, so the order of directives and sources counts as
// much as their content. A page's key decides its frame-src, its HTML gives the script hashes, and
// an optional third argument adds a test's own sources. kRest is the tail expected after
// script-src on a page without frames.
const std::string kRest = "; object-src 'none'; base-uri 'self'; frame-src 'none'; connect-src 'self' http: https: ws: wss:";

TEST(PagePolicy, AllowsTheBuildsInlineScriptsByHashOnly) {
  const std::string none = "script-src 'self'" + kRest;
  // The base64 SHA-256 of the characters between the tags, so a single changed space in the script
  // would need another hash.
  const std::string a = "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='";  // "window.a = 1;"
  struct Case {
    const char* what;
    std::string html;
    std::string want;
  } cases[] = {
      {"no script", "<html><head></head><body>x</body></html>", none},
      {"a file's script", R"(<script type="module" src="/_astro/a.js"></script>)", none},
      {"an inline script", "<head><script>window.a = 1;</script></head>", "script-src 'self' " + a + kRest},
      {"with attributes, twice: one hash", R"(<script type="module">window.a = 1;</script><script>window.a = 1;</script>)",
       "script-src 'self' " + a + kRest},
      {"its text exactly, markup inside included", "<script>\n  var x = \"</b>\";\n</script>",
       "script-src 'self' 'sha256-vwZrGJsnpKo8WGw8QavjnboUXpNz2z05RAIiCxpRG1E='" + kRest},
      {"an unclosed script allows nothing", "<script>window.a = 1;", none},
  };
  for (const auto& c : cases) EXPECT_EQ(page_policy("/index.html", c.html), c.want) << c.what;
  // A test's own sources come after the program's; its 'unsafe-inline' takes the hashes' place.
  EXPECT_EQ(page_policy("/index.html", "<script>window.a = 1;</script>", {.scripts = "http://127.0.0.1:*"}),
            "script-src 'self' http://127.0.0.1:* " + a + kRest);
  // Browsers ignore 'unsafe-inline' when a hash stands beside it, so the hash has to go for the
  // added source to work.
  EXPECT_EQ(page_policy("/index.html", "<script>window.a = 1;</script>", {.scripts = "'unsafe-inline'"}),
            "script-src 'self' 'unsafe-inline'" + kRest);
  // An added source equal to a computed hash is listed once.
  EXPECT_EQ(page_policy("/index.html", "<script>window.a = 1;</script>", {.scripts = a}), "script-src 'self' " + a + kRest);
  EXPECT_EQ(page_policy("/index.html", "<script>x</script>").find("unsafe"), std::string::npos);
}

TEST(PagePolicy, FramesOnlyTheDocumentationSiteOnItsPage) {
  // Cuts the frame sources out of the policy: "frame-src " is 10 characters, so the value starts
  // at at + 10 and runs up to the next semicolon, which is there because connect-src follows.
  const auto frames = [](std::string_view key, std::string_view added = {}) {
    const std::string policy = page_policy(key, "", {.frames = added});
    const auto at = policy.find("frame-src ");
    return policy.substr(at + 10, policy.find(';', at) - at - 10);
  };
  struct Case {
    const char* what;
    std::string_view key, added;
    std::string want;
  } cases[] = {
      {"the documentation page", "/docs/index.html", {}, "https://docs.pelutv.app"},
      {"the home page", "/index.html", {}, "'none'"},
      {"another page", "/livetv/index.html", {}, "'none'"},
      {"a page under the documentation's folder name", "/docs/other.html", {}, "'none'"},
      {"a test's frames on a page with none", "/index.html", "'self' http://127.0.0.1:*", "'self' http://127.0.0.1:*"},
      {"a test's frames beside the site", "/docs/index.html", "'self'", "https://docs.pelutv.app 'self'"},
  };
  // 'none' has a meaning only when it stands alone, so an added source replaces it, while on
  // /docs/index.html the added source follows the site.
  for (const auto& c : cases) EXPECT_EQ(frames(c.key, c.added), c.want) << c.what;
}

}  // namespace
}  // namespace nk::test
