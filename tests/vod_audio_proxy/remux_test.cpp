// The remux with Debian's real ffmpeg: a Matroska title with H.264, an AC-3
// and an AAC track, made at test time and served by a loopback origin that
// answers ranges and records what it was sent.
#include "vod_audio_proxy/fixture.hpp"

#include "support/made_once.hpp"

using namespace nk::test;
namespace fs = std::filesystem;

namespace {

class RemuxFfmpegTest : public RemuxTest {
protected:
  static void SetUpTestSuite() {
    // Track 0: AC-3 5.1 at 48 kHz; track 1: AAC mono at 32 kHz, so that
    // ffprobe tells which one came out even once both are AAC.
    const auto make = [](const fs::path& dir) {
      return "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 "
             "-f lavfi -i sine=frequency=880:sample_rate=32000 -t 4 -map 0:v -map 1:a -map 2:a -c:v libx264 "
             "-preset ultrafast -g 10 -c:a:0 ac3 -ac:a:0 6 -b:a:0 192k -c:a:1 aac -ac:a:1 1 -b:a:1 48k '" +
             (dir / "short.mkv").string() + "'";
    };
    // 155 times the short one, copied: long enough to seek to 600 s.
    const auto loop = [](const fs::path& dir) {
      return "ffmpeg -v error -y -stream_loop 154 -i '" + (dir / "short.mkv").string() + "' -map 0 -c copy '" +
             (dir / "long.mkv").string() + "'";
    };
    // Made once per build folder: every case runs in a process of its own.
    const fs::path media = made_once("remux-titles", make("") + loop(""), [&](const fs::path& dir) {
      return run_command(make(dir)) == 0 && run_command(loop(dir)) == 0;
    });
    made = !media.empty();
    if (made) {
      short_title = new std::string(read_file(media / "short.mkv"));
      long_title = new std::string(read_file(media / "long.mkv"));
    }
  }
  static void TearDownTestSuite() {
    delete short_title;
    delete long_title;
  }
  void SetUp() override {
    RemuxTest::SetUp();
    ASSERT_TRUE(made) << "could not make the test media with ffmpeg";
  }

  // Plays the whole remux into a file; its ffprobe streams.
  nlohmann::json play(const Reg& r, const std::string& file) {
    auto reg = register_ok(r);
    LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
    EXPECT_TRUE(player.read_head());
    EXPECT_EQ(player.status(), 200);
    EXPECT_EQ(player.header("content-type").value_or(""), "video/mp2t");
    auto body = player.read_to_end(60s);
    EXPECT_TRUE(body) << "the remux did not end";
    write_file(dir / file, body.value_or(""));
    EXPECT_TRUE(details_for(reg["sessionId"]).empty());
    return probe_streams(dir / file);
  }
  static nlohmann::json stream_of(const nlohmann::json& streams, const std::string& type) {
    for (const auto& s : streams)
      if (s.value("codec_type", "") == type) return s;
    return nullptr;
  }

  Upstream up{[](UpstreamConn& c, const UpstreamRequest& req) {
    serve_title(c, req, req.target == "/long.mkv" ? *long_title : *short_title);
  }};

  static inline bool made = false;
  static inline std::string* short_title = nullptr;
  static inline std::string* long_title = nullptr;
};

TEST_F(RemuxFfmpegTest, TheChosenTrackComesOutCopiedOrAsStereoAac) {
  struct Case {
    const char* name;
    std::uint32_t index;
    bool transcode;
    const char* codec;
    int channels;
    const char* rate;
  } cases[] = {
      {"aac-track-transcoded", 1, true, "aac", 2, "32000"},
      {"ac3-track-transcoded", 0, true, "aac", 2, "48000"},
      {"aac-track-copied", 1, false, "aac", 1, "32000"},
      {"ac3-track-copied", 0, false, "ac3", 6, "48000"},
  };
  for (const auto& c : cases) {
    Reg r;
    r.url = forwarded_url(up, "/short.mkv");
    r.ffmpeg = "ffmpeg";
    r.index = c.index;
    r.transcode = c.transcode;
    r.authorization = "Bearer t0k3n";
    auto streams = play(r, std::string(c.name) + ".ts");
    ASSERT_TRUE(streams.is_array()) << c.name;
    EXPECT_EQ(streams.size(), 2u) << c.name;
    EXPECT_EQ(stream_of(streams, "video").value("codec_name", ""), "h264") << c.name;
    auto audio = stream_of(streams, "audio");
    ASSERT_TRUE(audio.is_object()) << c.name;
    EXPECT_EQ(audio.value("codec_name", ""), c.codec) << c.name;
    EXPECT_EQ(audio.value("channels", 0), c.channels) << c.name;
    EXPECT_EQ(audio.value("sample_rate", ""), c.rate) << c.name;
  }
  // ffmpeg's requests reached the origin with its ranges and the user's headers.
  const auto seen = up.requests();
  ASSERT_FALSE(seen.empty());
  for (const auto& req : seen) {
    EXPECT_EQ(req.header("authorization").value_or(""), "Bearer t0k3n");
    EXPECT_EQ(req.header("user-agent").value_or(""), "test-agent");
    EXPECT_TRUE(req.header("range").value_or("").rfind("bytes=", 0) == 0) << req.target;
  }
}

TEST_F(RemuxFfmpegTest, ATitleOnThisMachineIsReadWithoutTheUsersHeaders) {
  Reg r;
  r.url = up.url("/short.mkv");
  r.ffmpeg = "ffmpeg";
  r.index = 1;
  r.transcode = true;
  r.authorization = "Bearer t0k3n";
  auto audio = stream_of(play(r, "direct.ts"), "audio");
  EXPECT_EQ(audio.value("codec_name", ""), "aac");
  for (const auto& req : up.requests()) EXPECT_FALSE(req.header("authorization"));
}

TEST_F(RemuxFfmpegTest, AStartPastATenthOfASecondSeeks) {
  struct Case {
    const char* title;
    double start;
    double min_duration, max_duration;  // of what comes out
  } cases[] = {
      {"/long.mkv", 600, 15, 25},  // the last twenty seconds of 620
      {"/short.mkv", 0.05, 3, 5},   // all four
  };
  for (const auto& c : cases) {
    const std::size_t before = up.requests().size();
    Reg r;
    r.url = forwarded_url(up, c.title);
    r.ffmpeg = "ffmpeg";
    r.start = c.start;
    const std::string file = "seek-" + std::to_string(static_cast<int>(c.start * 100)) + ".ts";
    play(r, file);
    const double d = probe_duration(dir / file);
    EXPECT_GE(d, c.min_duration) << c.start;
    EXPECT_LE(d, c.max_duration) << c.start;
    // A seek that far is a range request into the middle of the title.
    bool into_the_middle = false;
    const auto seen = up.requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
      const std::string range = seen[i].header("range").value_or("bytes=0-");
      if (range.rfind("bytes=", 0) == 0 && std::stoull(range.substr(6)) > long_title->size() / 2) into_the_middle = true;
    }
    EXPECT_EQ(into_the_middle, c.start > 1) << c.start;
  }
}

}  // namespace
