// The small routines around the ffmpeg process: origin test, command line,
// diagnostics tail and the error texts.
#include "audio_proxy/internal.hpp"

#include <gtest/gtest.h>

using namespace app_lib::audio_proxy;

namespace {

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
  auto first = upstream_request(start, start, std::string("agent"), std::string("Bearer t"));
  EXPECT_EQ(first.connect_timeout.count(), 0);
  EXPECT_FALSE(first.timeout);
  EXPECT_FALSE(first.head_timeout);
  EXPECT_FALSE(first.follow_redirects);  // followed by hand, one origin check each
  EXPECT_EQ(first.headers, (nk::rt::http::Headers{{"User-Agent", "agent"}, {"Authorization", "Bearer t"}}));
  auto moved = upstream_request(start, "http://b.example/live", std::string("agent"), std::string("Bearer t"));
  EXPECT_EQ(moved.headers, (nk::rt::http::Headers{{"User-Agent", "agent"}}));
  EXPECT_EQ(moved.url, "http://b.example/live");
}

TEST(TranscodeArgs, KeepsTheOrderAndMakesVideoOptional) {
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000", "-analyzeduration",
      "1000000", "-i", "pipe:0", "-map", "0:v:0?", "-map", "0:a:0?", "-c:v", "copy", "-c:a", "aac", "-af",
      "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0",
      "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(ffmpeg_transcode_args(), expected);
}

TEST(FfmpegStderrTail, KeepsTheLastTenLines) {
  TranscodeSession s("id", {}, nk::rt::Child{}, {});
  EXPECT_EQ(stderr_tail_suffix(s), "");
  for (int i = 1; i <= 12; ++i) push_stderr_line(s, "line " + std::to_string(i));
  EXPECT_EQ(stderr_tail_suffix(s),
            " (line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | line 10 | line 11 | line 12)");
}

TEST(TranscodeErrorTexts, ExitAndStallCarryTheirDetails) {
  EXPECT_EQ(errors::ffmpeg_exited(1, " (boom)"), "OTHER:ffmpeg exited with exit code: 1 (boom)");
  EXPECT_EQ(errors::ffmpeg_exited(3221225477LL, ""), "OTHER:ffmpeg exited with exit code: 0xc0000005");
  EXPECT_EQ(errors::output_stalled(20, ""), "TIMEOUT:no output from ffmpeg for 20s");
}

}  // namespace
