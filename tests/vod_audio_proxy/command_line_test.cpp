// The remux's pure rules: its ffmpeg command line, which titles ffmpeg reads
// itself, the candidate list, the capability tests of the listings, and the
// detail texts.
#include "vod_audio_proxy/internal.hpp"
#include "audio_proxy/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace app_lib::vod_audio_proxy;

namespace {

// The whole list is compared because order carries meaning: ffmpeg applies options before -i to
// the input and those after it to the output. The question mark in "0:a:3?" makes the audio
// mapping optional, so a title without that track still plays its video.
TEST(RemuxArgs, TheExactListWithAndWithoutSeekAndTranscode) {
  const std::vector<std::string> copy = {"-hide_banner", "-loglevel", "warning", "-i", "http://in", "-map", "0:v:0",
                                         "-map", "0:a:3?", "-c:v", "copy", "-c:a", "copy", "-muxdelay", "0",
                                         "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(ffmpeg_remux_args("http://in", 3, 0, false), copy);
  // Transcoding touches the audio alone; the video is still copied.
  const std::vector<std::string> seek_transcode = {
      "-hide_banner", "-loglevel", "warning", "-noaccurate_seek", "-ss", "600", "-i", "http://in", "-map", "0:v:0",
      "-map", "0:a:1?", "-c:v", "copy", "-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k",
      "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(ffmpeg_remux_args("http://in", 1, 600, true), seek_transcode);
  // The plain copy has 22 arguments. The seek adds three and the audio filter, channel count and
  // bit rate add six, which gives 31.
  EXPECT_EQ(seek_transcode.size(), 31u);
}

TEST(RemuxArgs, SeeksOnlyPastATenthOfASecond) {
  // The smallest double above 0.1, so together with the 0.1 row it pins the limit as exclusive.
  // The written forms show that a start keeps enough digits to read back as the same double, has
  // no trailing ".0" (90.0 becomes "90") and never turns into an exponent, even at 1e20.
  const double next_above_tenth = std::nextafter(0.1, 1.0);
  struct Case {
    double start;
    const char* written;  // nullptr: no seek
  } cases[] = {
      {0, nullptr},
      {0.05, nullptr},
      {0.1, nullptr},
      {-5, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {next_above_tenth, "0.10000000000000002"},
      {0.25, "0.25"},
      {0.5, "0.5"},
      {12.5, "12.5"},
      {60, "60"},
      {90.0, "90"},
      {1e20, "100000000000000000000"},
  };
  for (const auto& c : cases) {
    auto args = ffmpeg_remux_args("in", 0, c.start, false);
    auto ss = std::find(args.begin(), args.end(), "-ss");
    // Without a seek both options must be absent. The loop moves on here because ss is then the
    // end iterator and must not be dereferenced.
    if (!c.written) {
      EXPECT_EQ(ss, args.end()) << c.start;
      EXPECT_EQ(std::count(args.begin(), args.end(), "-noaccurate_seek"), 0) << c.start;
      continue;
    }
    ASSERT_NE(ss, args.end()) << c.start;
    EXPECT_EQ(*(ss - 1), "-noaccurate_seek");
    EXPECT_EQ(*(ss + 1), c.written);
    // Before -i the seek is done on the input. After it, ffmpeg would read from the beginning and
    // throw away everything up to the start.
    EXPECT_LT(ss - args.begin(), std::find(args.begin(), args.end(), "-i") - args.begin());
  }
}

TEST(RemuxInput, OnlyPlainHttpOnThisMachineIsReadDirectly) {
  struct Case {
    const char* url;
    bool direct;
  } cases[] = {
      {"http://127.0.0.1:8080/t.mkv", true},
      {"http://localhost/t.mkv", true},
      {"HTTP://LOCALHOST:9/t.mkv", true},
      {"https://127.0.0.1/t.mkv", false},
      {"http://localhost./t.mkv", false},
      {"http://127.0.0.2/t.mkv", false},
      {"http://[::1]/t.mkv", false},
      {"http://[::ffff:127.0.0.1]/t.mkv", false},
      {"http://example.com/t.mkv", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_http_url(c.url), c.direct) << c.url;
}

TEST(RemuxCandidates, SidecarThenEachFfmpegOfThePathThenTheBareName) {
  nk::test::TempDir dir;
  nk::rt::Runtime rt(1, 1);
  for (const char* d : {"a", "b", "c", "exe"}) std::filesystem::create_directories(dir / d);
  nk::test::write_script(dir / "a" / "ffmpeg", "exit 0\n");
  nk::test::write_script(dir / "c" / "ffmpeg", "exit 0\n");
  std::filesystem::create_directories(dir / "b" / "ffmpeg");  // a folder is no candidate
  app_lib::FfmpegLocator locator(rt);
  locator.set_exe_dir(dir / "exe");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  // Walked in order, c gives the first hit, b holds only a folder of that name, the empty and the
  // relative entry add nothing, a gives the second hit, "c/" repeats c and is dropped, and exe has
  // no file called ffmpeg. The order is that of the path, not of the alphabet.
  const std::string path = c + ":" + b + "::relative:" + a + ":" + c + "/:" + (dir / "exe").string();
  // The sidecar is listed first although no such file was created in exe, and the bare name always
  // closes the list. A candidate is therefore something to try, not proof that the program exists.
  const std::vector<std::string> expected = {(dir / "exe" / "corvexia-ffmpeg").string(), c + "/ffmpeg",
                                             a + "/ffmpeg", "ffmpeg"};
  EXPECT_EQ(remux_ffmpeg_candidates(locator, path.c_str()), expected);
  // A null path, as from an unset variable, leaves just these two.
  EXPECT_EQ(remux_ffmpeg_candidates(locator, nullptr),
            (std::vector<std::string>{(dir / "exe" / "corvexia-ffmpeg").string(), "ffmpeg"}));
}

// Both names are needed and letter case is ignored. The mp4 row fails because "mov" itself is
// missing.
TEST(RemuxCapability, DemuxerListNeedsMatroskaAndMov) {
  EXPECT_TRUE(has_required_demuxers(" D  matroska,webm  Matroska / WebM\n D  mov,mp4  QuickTime / MOV\n"));
  EXPECT_TRUE(has_required_demuxers(" D MATROSKA\n D MOV\n"));
  EXPECT_TRUE(has_required_demuxers("movmatroska"));  // words anywhere, not tokens
  EXPECT_FALSE(has_required_demuxers(" D  matroska,webm\n D  mp4\n"));
  EXPECT_FALSE(has_required_demuxers(" D  mov\n"));
  EXPECT_FALSE(has_required_demuxers(""));
}

// Words are split at spaces, tabs and line ends, and the second must equal the name apart from
// case. So "h264_qsv" does not count as h264, and neither does a name standing first or alone on
// its line.
TEST(RemuxCapability, DecoderLineIsTheSecondWordExactly) {
  struct Case {
    const char* listing;
    bool h264;
    bool hevc;
  } cases[] = {
      {" V....D h264  H.264 / AVC\r\n V....D hevc  HEVC\n", true, true},
      {" V....D H264  upper case\n V....D HEVC", true, true},  // no final line break
      {" V....D h264_qsv  H.264 (Intel)\n V....D hevc_qsv\n", false, false},
      {"hevc V....D  first word only\n", false, false},
      {"h264\n", false, false},
      {"\n\n   \n", false, false},
      {" V.S..D\thevc\tHEVC with tabs", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_decoder_line(c.listing, "h264"), c.h264) << c.listing;
    EXPECT_EQ(has_decoder_line(c.listing, "hevc"), c.hevc) << c.listing;
  }
}

TEST(RemuxErrorTexts, DetailsCarryTheirFiguresAndTheTail) {
  EXPECT_EQ(errors::ffmpeg_exited(1, " (a | b)"), "OTHER:ffmpeg exited with exit code: 1 (a | b)");
  // Large codes are written in hexadecimal: 3221225477 is 0xc0000005. The value does not fit a
  // 32-bit int, hence the LL. The tail is appended as given, so it brings its own leading space,
  // and an empty one leaves nothing behind.
  EXPECT_EQ(errors::ffmpeg_exited(3221225477LL, ""), "OTHER:ffmpeg exited with exit code: 0xc0000005");
  EXPECT_EQ(errors::ffmpeg_wait_failed("No child processes", " (x)"), "OTHER:ffmpeg wait failed: No child processes (x)");
  EXPECT_EQ(errors::output_stalled(20, ""), "TIMEOUT:no output from ffmpeg for 20s");
  EXPECT_EQ(errors::client_disconnected(600, " (x)"), "TIMEOUT:playback client disconnected for 600s (x)");
  EXPECT_EQ(errors::server_start_failed("Address in use"), "OTHER:failed to start vod audio proxy server: Address in use");
}

}  // namespace
