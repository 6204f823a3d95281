// Finding ffmpeg: the candidates in order, the version probe and its limits,
// and the one-entry cache.
#include "audio_proxy/fixture.hpp"

#include "runtime/process.hpp"

#include <unistd.h>

using namespace nk::test;

namespace {

class FfmpegLocatorTest : public TranscoderTest {
protected:
  // A probe target that counts how often it was asked.
  std::string counting(const std::string& name, const std::string& output = "ffmpeg version counted") {
    // Each start appends one line here, so the newline count that probes_of returns is the number
    // of starts. The output text is pasted into a single-quoted printf format, so it must not
    // contain a quote or a percent sign.
    const auto count = dir / (name + ".count");
    return write_script(dir / name, "echo x >> '" + count.string() + "'\nprintf '" + output + "\\n'\n").string();
  }
  int probes_of(const std::string& name) {
    const std::string s = read_file(dir / (name + ".count"));
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
};

// Needs a working ffmpeg on the search path, because the fallback itself is expected to succeed.
// The blank string must leave customError null: it counts as no custom path, not as a bad one.
TEST_F(FfmpegLocatorTest, BlankCustomPathMeansNone) {
  auto r = available(std::string("   "), true);
  EXPECT_EQ(r["available"], true);
  EXPECT_EQ(r["source"], "system");
  EXPECT_EQ(r["path"], "ffmpeg");
  EXPECT_EQ(r["version"].get<std::string>().rfind("ffmpeg version", 0), 0u);
  EXPECT_TRUE(r["customError"].is_null());
}

TEST_F(FfmpegLocatorTest, MissingCustomPathFallsBackAndSaysWhy) {
  auto r = available(std::string("/nonexistent/ffmpeg"), true);
  EXPECT_EQ(r["available"], true);
  EXPECT_EQ(r["source"], "system");
  EXPECT_EQ(r["customError"], "NOT_FOUND:No such file or directory");
}

TEST_F(FfmpegLocatorTest, SidecarComesBeforeTheSystemProgram) {
  // The bundled program is looked for in the fixture's "exe" directory under this exact name; the
  // forced lookup must then choose it even when the search path has an ffmpeg too.
  const auto sidecar = write_script(dir / "exe" / "corvexia-ffmpeg", "echo 'ffmpeg version sidecar'\n");
  auto r = available(std::nullopt, true);
  EXPECT_EQ(r["source"], "bundled");
  EXPECT_EQ(r["path"], sidecar.string());
  EXPECT_EQ(r["version"], "ffmpeg version sidecar");
}

TEST_F(FfmpegLocatorTest, CustomPathOutcomes) {
  write_file(dir / "not-executable", "#!/bin/sh\necho ffmpeg version x\n");
  // A case with a version must be accepted as custom; one without must give the listed error. Only
  // the first output line counts, and it is trimmed: "  ffmpeg version 9  \r" becomes "ffmpeg
  // version 9", while a blank first line is "no output" even if a good line follows. A failing
  // exit status does not matter when that line is right. The last path has both a NUL and a
  // newline and must report the NUL; its explicit length of 13 keeps the bytes after the NUL.
  struct Case {
    std::string path;
    std::optional<std::string> version;  // found as custom with this version
    std::string custom_error;            // otherwise this error
  } cases[] = {
      {write_script(dir / "padded", "printf '  ffmpeg version 9  \\r\\nmore\\n'\n").string(), "ffmpeg version 9", ""},
      {write_script(dir / "fails", "echo 'ffmpeg version 8'; exit 1\n").string(), "ffmpeg version 8", ""},
      {write_script(dir / "crlf-first", "printf '\\r\\nffmpeg version 7\\n'\n").string(), std::nullopt,
       "OTHER:ffmpeg -version produced no output"},
      {write_script(dir / "mute", "exit 0\n").string(), std::nullopt, "OTHER:ffmpeg -version produced no output"},
      {(dir / "not-executable").string(), std::nullopt, "PERMISSION:Permission denied"},
      {"bin/ffmpeg", std::nullopt, "OTHER:ffmpeg path must be an absolute path"},
      {dir.path().string(), std::nullopt, "OTHER:ffmpeg path is not a regular file"},
      {write_script(dir / "not-ffmpeg", "echo 'GNU coreutils 9.1'\n").string(), std::nullopt,
       "OTHER:ffmpeg path is not ffmpeg: its -version output does not begin with \"ffmpeg version\""},
      {"/tmp/ff\nmpeg", std::nullopt, "OTHER:ffmpeg path contains newline"},
      {std::string("/tmp/ff\0mpeg\n", 13), std::nullopt, "OTHER:ffmpeg path contains NUL byte"},
  };
  for (const auto& c : cases) {
    // Forcing gives each case a fresh probe, whatever an earlier one left in the cache.
    auto r = available(c.path, true);
    if (c.version) {
      EXPECT_EQ(r["source"], "custom") << c.path;
      EXPECT_EQ(r["version"], *c.version) << c.path;
      EXPECT_EQ(r["path"], c.path);
      EXPECT_TRUE(r["customError"].is_null());
    } else {
      EXPECT_EQ(r["customError"], c.custom_error) << c.path;
      EXPECT_EQ(r["source"], "system") << c.path;  // the others are still tried
    }
  }
  // The bare name the settings page suggests is the search path's ffmpeg,
  // taken as the user's own and with no warning.
  auto bare = available("ffmpeg", true);
  EXPECT_EQ(bare["source"], "custom");
  EXPECT_TRUE(bare["customError"].is_null()) << bare.dump();
  // A custom bare name is reported as the full path it resolved to, whereas the system fallback
  // reports plain "ffmpeg".
  EXPECT_EQ(bare["path"], nk::rt::find_on_path("ffmpeg").value_or("").string());
}

TEST_F(FfmpegLocatorTest, CacheRules) {
  const auto a = counting("a");
  const auto b = counting("b");
  available(a);
  available(a);
  EXPECT_EQ(probes_of("a"), 1);  // answered from the cache
  available(a, true);
  EXPECT_EQ(probes_of("a"), 2);  // forced
  available(b);
  EXPECT_EQ(probes_of("b"), 1);  // another key
  // The cache holds one entry keyed by the custom path, so looking up b pushed a out and this call
  // has to probe again.
  available(a);
  EXPECT_EQ(probes_of("a"), 3);  // the key changed back

  // Clearing the custom path is a key change too.
  const auto sidecar = write_script(dir / "exe" / "corvexia-ffmpeg",
                                    "echo x >> '" + (dir / "side.count").string() + "'\necho 'ffmpeg version side'\n");
  // The key goes from a's path to none, so the first call probes the sidecar and the second is
  // answered from the cache, leaving one line in side.count.
  EXPECT_EQ(available(std::nullopt)["source"], "bundled");
  EXPECT_EQ(available(std::nullopt)["source"], "bundled");
  EXPECT_EQ(probes_of("side"), 1);
}

TEST_F(FfmpegLocatorTest, FailedSearchesAreRepeated) {
  TempDir empty;
  // With an empty directory as the whole search path, the system fallback fails too, so the
  // complete lookup fails. The script prints just a newline, which is no usable version line. A
  // failure is not cached: two unforced calls with the same key make two probes.
  ScopedEnv path("PATH", empty.path().string());
  const auto mute = counting("mute", "");
  EXPECT_EQ(available(mute)["available"], false);
  EXPECT_EQ(available(mute)["available"], false);
  EXPECT_EQ(probes_of("mute"), 2);
}

TEST_F(FfmpegLocatorTest, ACachedProgramThatVanishedIsLookedUpAgain) {
  const auto a = counting("gone");
  EXPECT_EQ(available(a)["source"], "custom");
  std::filesystem::remove(a);
  // Same key and no force, yet the cached answer must not be returned once its file is gone. The
  // lookup starts over and reports why the custom path was passed over.
  auto r = available(a);
  EXPECT_EQ(r["source"], "system");
  EXPECT_EQ(r["customError"], "NOT_FOUND:No such file or directory");
}

TEST_F(FfmpegLocatorTest, RegistrationUsesTheLookup) {
  // With nothing found, the custom path's error is the registration's error.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  const auto mute = counting("mute2", "");
  EXPECT_EQ(register_error("http://127.0.0.1:9/x", mute), "OTHER:ffmpeg -version produced no output");
}

TEST_F(FfmpegLocatorTest, ARefusedCustomPathIsNeverStartedToTranscode) {
  // Each program notes how it was started; the search path holds only them.
  const auto ran = dir / "ran";
  // Records the program's own path and first argument, so a start to transcode would add a line
  // different from the "-version" probe.
  const std::string note = "echo \"$0 $1\" >> '" + ran.string() + "'\n";
  std::filesystem::create_directories(dir / "bin");
  write_script(dir / "bin" / "rel-ffmpeg", note + "echo 'ffmpeg version rel'\n");
  const auto impostor = write_script(dir / "impostor", note + "echo 'not an ffmpeg'\n");
  ScopedEnv path("PATH", (dir / "bin").string());
  struct Case {
    std::string custom;
    std::string error;
    std::string runs;  // what it was started with, if at all
  } cases[] = {
      {"bin/rel-ffmpeg", "OTHER:ffmpeg path must be an absolute path", ""},
      // A bare name stands for the search path's program: one it does not have is not found.
      {"absent-ffmpeg", "NOT_FOUND:No such file or directory", ""},
      {impostor.string(),
       "OTHER:ffmpeg path is not ffmpeg: its -version output does not begin with \"ffmpeg version\"",
       impostor.string() + " -version\n"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's record. For the two cases refused before any start, nothing
    // recreates the file and the text read back is expected to be empty.
    std::filesystem::remove(ran);
    EXPECT_EQ(register_error("http://127.0.0.1:9/x", c.custom), c.error) << c.custom;
    EXPECT_EQ(read_file(ran), c.runs) << c.custom;
  }
}

class FfmpegLocatorClockTest : public ManualClockTest {};

TEST_F(FfmpegLocatorClockTest, AHangingProbeIsKilledAfterTwoSeconds) {
  const auto pidfile = dir / "hang.pid";
  // exec turns the shell into sleep under the same pid, so the pid checked at the end belongs to
  // the process that hangs.
  const auto hang = write_script(dir / "hang", "echo $$ > '" + pidfile.string() + "'\nexec /bin/sleep 600\n").string();
  // The lookup blocks until the manual clock moves, so it runs on another thread while this one
  // drives the time.
  auto result = std::async(std::launch::async, [&] { return available(hang, true); });
  const int pid = read_pid(pidfile);
  // The probe has to be waiting on the clock before it is advanced; a deadline set after the jump
  // would lie 1999 ms too late.
  ASSERT_TRUE(wait_parked());
  clock->advance(1999ms);
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  // 1999 + 1 reaches the 2000 ms limit exactly, so the pair of steps pins the timeout from both
  // sides.
  clock->advance(1ms);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto r = result.get();
  EXPECT_EQ(r["customError"], "TIMEOUT:" + hang + " did not exit within 2000ms");
  EXPECT_EQ(r["source"], "system");  // the real ffmpeg answers without the clock moving
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

}  // namespace
