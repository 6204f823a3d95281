// The small routines around the ffmpeg process: the command line and the
// error texts.
#include "audio_proxy/internal.hpp"

#include <gtest/gtest.h>

using namespace app_lib::audio_proxy;

namespace {

TEST(TranscodeArgs, KeepsTheOrderAndMakesVideoOptional) {
  // The whole list is compared because ffmpeg's arguments depend on position: options before "-i"
  // apply to the input, later ones to the output. The "?" after a mapped stream lets it be absent.
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000", "-analyzeduration",
      "1000000", "-i", "pipe:0", "-map", "0:v:0?", "-map", "0:a:0?", "-c:v", "copy", "-c:a", "aac", "-af",
      "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0",
      "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(ffmpeg_transcode_args(), expected);
}

TEST(TranscodeErrorTexts, ExitAndStallCarryTheirDetails) {
  EXPECT_EQ(errors::ffmpeg_exited(1, " (boom)"), "OTHER:ffmpeg exited with exit code: 1 (boom)");
  // Small codes print in decimal, this one in hex: 3221225477 is 0xc0000005. It exceeds a signed
  // 32-bit int, hence the LL.
  EXPECT_EQ(errors::ffmpeg_exited(3221225477LL, ""), "OTHER:ffmpeg exited with exit code: 0xc0000005");
  EXPECT_EQ(errors::output_stalled(20, ""), "TIMEOUT:no output from ffmpeg for 20s");
}

}  // namespace
