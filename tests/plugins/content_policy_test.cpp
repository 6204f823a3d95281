// The policy of the program's pages: the build's inline scripts are allowed by
// their hash and nothing else inline is.
#include "framework/internal.hpp"

#include <gtest/gtest.h>

namespace nk::test {
namespace {

TEST(PagePolicy, AllowsTheBuildsInlineScriptsByHashOnly) {
  const std::string none = "script-src 'self'; object-src 'none'; base-uri 'self'";
  const std::string a = "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='";  // "window.a = 1;"
  struct Case {
    const char* what;
    std::string html;
    std::string want;
  } cases[] = {
      {"no script", "<html><head></head><body>x</body></html>", none},
      {"a file's script", R"(<script type="module" src="/_astro/a.js"></script>)", none},
      {"an inline script", "<head><script>window.a = 1;</script></head>",
       "script-src 'self' " + a + "; object-src 'none'; base-uri 'self'"},
      {"with attributes, twice: one hash", R"(<script type="module">window.a = 1;</script><script>window.a = 1;</script>)",
       "script-src 'self' " + a + "; object-src 'none'; base-uri 'self'"},
      {"its text exactly, markup inside included", "<script>\n  var x = \"</b>\";\n</script>",
       "script-src 'self' 'sha256-vwZrGJsnpKo8WGw8QavjnboUXpNz2z05RAIiCxpRG1E='; object-src 'none'; base-uri 'self'"},
      {"an unclosed script allows nothing", "<script>window.a = 1;", none},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::detail::page_policy(c.html), c.want) << c.what;
  // A test's own sources come after the program's; its 'unsafe-inline' takes the hashes' place.
  EXPECT_EQ(fw::detail::page_policy("<script>window.a = 1;</script>", "http://127.0.0.1:*"),
            "script-src 'self' http://127.0.0.1:* " + a + "; object-src 'none'; base-uri 'self'");
  EXPECT_EQ(fw::detail::page_policy("<script>window.a = 1;</script>", "'unsafe-inline'"),
            "script-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'self'");
  EXPECT_EQ(fw::detail::page_policy("<script>x</script>").find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace nk::test
