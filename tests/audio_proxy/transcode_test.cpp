// End to end with Debian's ffmpeg: streams with audio the webview cannot
// decode come out of the local address as MPEG-TS with stereo AAC.
#include "audio_proxy/fixture.hpp"

using namespace nk::test;

namespace {

// One test parameter. The name serves three times: as the file written under media_dir, as the
// last part of the upstream URL and, with its punctuation replaced, as the suffix of the test's
// name.
struct Media {
  std::string name;
  std::string ffmpeg_args;  // inputs and codecs
  bool has_video;
};

const Media kMedia[] = {
    {"ac3-51.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
     "-c:v libx264 -preset ultrafast -g 25 -c:a ac3 -ac 6",
     true},
    {"eac3.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=660:sample_rate=48000 -t 3 "
     "-c:v libx264 -preset ultrafast -g 25 -c:a eac3 -ac 2",
     true},
    // Radio: audio only.
    {"mp2-radio.ts", "-f lavfi -i sine=frequency=330:sample_rate=48000 -t 3 -c:a mp2 -ac 2", false},
};

// googletest finds this by argument-dependent lookup and prints the short name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const Media& m, std::ostream* os) { *os << m.name; }

class TranscodeTest : public TranscoderTest, public ::testing::WithParamInterface<Media> {
protected:
  // Runs once for the whole suite, so every input is encoded before the first parameter's test and
  // shared by all of them. The output format is forced to MPEG-TS here, and the parameter supplies
  // the inputs and codecs.
  static void SetUpTestSuite() {
    media_dir = new TempDir();
    for (const auto& m : kMedia) {
      const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + m.ffmpeg_args + " -f mpegts '" +
                              (media_dir->path() / m.name).string() + "'";
      ASSERT_EQ(run_command(cmd), 0) << cmd;
    }
  }
  static void TearDownTestSuite() {
    delete media_dir;
    media_dir = nullptr;
  }
  static TempDir* media_dir;
};

TempDir* TranscodeTest::media_dir = nullptr;

TEST_P(TranscodeTest, PlaysAsMpegTsWithStereoAac) {
  const Media& m = GetParam();
  const std::string bytes = read_file(media_dir->path() / m.name);
  ASSERT_FALSE(bytes.empty());
  Gate gate;
  // The handler names the server it belongs to. That works because it runs only once a request
  // arrives, when `up` is complete, and it lets the gate give up when the server stops.
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) {
    // The player attaches first: output made while nobody listens is dropped.
    if (!c.send_head(200, {{"Content-Type", "video/mp2t"}}) || !gate.wait(up)) return;
    // Sent in pieces of 16 KiB; substr cuts the last one to what is left. A failed send means the
    // peer has gone, so the handler ends.
    for (std::size_t off = 0; off < bytes.size(); off += 16 * 1024)
      if (!c.send(std::string_view(bytes).substr(off, 16 * 1024))) return;
  });

  auto reg = register_ok(up.url("/channel/" + m.name), std::nullopt);
  const std::string id = reg["sessionId"];
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(player.read_head());
  ASSERT_EQ(player.status(), 200);
  // Opened only after the player has its 200 answer, so it is attached before the first media byte
  // leaves the upstream.
  gate.open();
  auto out = player.read_to_end(60s);
  ASSERT_TRUE(out) << "the output did not end";
  // An MPEG-TS packet is 188 bytes, so this asks for more than ten packets (1880 bytes) and also
  // makes the index below valid.
  ASSERT_GT(out->size(), 188u * 10);
  EXPECT_EQ(static_cast<unsigned char>((*out)[0]), 0x47);  // an MPEG-TS sync byte

  const auto file = dir / "out.ts";
  write_file(file, *out);
  auto streams = probe_streams(file);
  ASSERT_TRUE(streams.is_array()) << "ffprobe could not read the output";
  int audio = 0, video = 0;
  for (const auto& s : streams) {
    if (s["codec_type"] == "audio") {
      ++audio;
      EXPECT_EQ(s["codec_name"], "aac");
      EXPECT_EQ(s["channels"], 2);
    } else if (s["codec_type"] == "video") {
      ++video;
      EXPECT_EQ(s["codec_name"], "h264");
    }
  }
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(video, m.has_video ? 1 : 0);
  // The stream ended and ffmpeg finished with status 0: nothing to report.
  EXPECT_TRUE(details_for(id).empty()) << details_for(id).front();
}

// Test names may hold only letters, digits and underscores, so "ac3-51.ts" becomes "ac3_51_ts".
INSTANTIATE_TEST_SUITE_P(Codecs, TranscodeTest, ::testing::ValuesIn(kMedia), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
