// What the local servers' upstream fetches and ffmpeg's diagnostics share: the
// origin test, the request of one hop, and the stderr tail with its reader.
#include "shared/stderr_tail.hpp"
#include "shared/upstream.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace app_lib;

namespace {

// Checks three pieces without a network: the comparison of two addresses' origins, the request
// built for one hop, and a bounded buffer of stderr lines with the coroutine that fills it from a
// pipe. The first two belong together, as a request carries the Authorization header to the origin
// of the start address and drops it for another host. The reader is run on a real runtime, with
// the test playing the child at the other end of the pipe.
TEST(UpstreamSameOrigin, SchemeHostAndPortWithDefaults) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://a.example/x", "http://a.example/y?z", true},
      {"http://a.example/x", "http://a.example:80/y", true},
      {"https://a.example/", "https://a.example:443/", true},
      {"http://A.EXAMPLE/", "http://a.example/", true},
      {"http://a.example/", "https://a.example/", false},
      {"http://a.example/", "http://b.example/", false},
      {"http://a.example/", "http://a.example:8080/", false},
      {"http://127.0.0.1:9/", "http://localhost:9/", false},
      {"http://user:pw@a.example/", "http://a.example/", true},
      {"not a url", "http://a.example/", false},
      {"http://a.example/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// A slow connect or a silent upstream must reach the page as the watchdog's
// text; a limit of the request's own would race it with a client error.
TEST(UpstreamRequest, HasNoTimeLimitOfItsOwnAndKeepsCredentialsWithTheOrigin) {
  const std::string start = "http://a.example/live";
  UpstreamTarget t;
  t.url = start;
  t.user_agent = "agent";
  t.authorization = "Bearer t";
  t.extra.emplace_back("Range", "bytes=10-");
  // The second argument is the address of this hop. The target's own url remains the start, whose
  // origin decides about the credentials.
  auto first = upstream_request(t, start);
  EXPECT_EQ(first.connect_timeout.count(), 0);
  EXPECT_FALSE(first.timeout);
  EXPECT_FALSE(first.head_timeout);
  EXPECT_FALSE(first.follow_redirects);  // followed by hand, one origin check each
  EXPECT_EQ(first.headers, (nk::rt::http::Headers{
                               {"User-Agent", "agent"}, {"Authorization", "Bearer t"}, {"Range", "bytes=10-"}}));
  // Another host loses just the Authorization header. Range stays, so a redirected fetch still
  // asks for the bytes from 10 on.
  auto moved = upstream_request(t, "http://b.example/live");
  EXPECT_EQ(moved.headers, (nk::rt::http::Headers{{"User-Agent", "agent"}, {"Range", "bytes=10-"}}));
  EXPECT_EQ(moved.url, "http://b.example/live");
}

TEST(FfmpegStderrTail, KeepsTheLastTenLines) {
  StderrTail tail;
  EXPECT_EQ(tail.suffix(), "");
  for (int i = 1; i <= 12; ++i) tail.push("line " + std::to_string(i));
  EXPECT_EQ(tail.suffix(), " (line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | line 10 | line 11 | line 12)");
}

TEST(FfmpegStderrTail, ReadsLinesUntilTheEndOrTheFirstThatIsNotText) {
  struct Case {
    const char* what;
    std::string written;
    // Lines are joined with " | " inside brackets, and an empty line shows as nothing between two
    // bars. With no lines the suffix is empty, brackets included.
    std::string suffix;
  } cases[] = {
      {"line ends removed, empty lines kept", "a\r\nb\n\nlast", " (a | b |  | last)"},
      {"no blanks trimmed", "  spaced  \n", " (  spaced  )"},
      {"a line that is not UTF-8 ends it", "good\nbad \xff\nnever\n", " (good)"},
      {"an overlong line is cut", std::string(5000, 'x') + "\nnext\n", " (" + std::string(4096, 'x') + " | next)"},
      {"nothing written", "", ""},
  };
  nk::rt::Runtime rt(1, 1);
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The text is written before anything reads, so it must fit the pipe's buffer or this call
    // would block; the longest row has 5,006 bytes. Closing the write end afterwards gives the
    // reader its end of input.
    ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    ::close(fds[1]);
    StderrTail tail;
    auto done = boost::asio::co_spawn(rt.io(), collect_stderr_lines(fds[0], tail), boost::asio::use_future);
    // The coroutine fills the tail on a runtime thread, so the tail is read after the future is
    // ready.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
    EXPECT_EQ(tail.suffix(), c.suffix) << c.what;
  }
}

}  // namespace
