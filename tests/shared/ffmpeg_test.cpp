// The ffmpeg locator's rules: path normalising, exit texts, the cache key, the
// checks a custom path passes before it is run, a locator owned alone, and a
// probe run that reads its output while it runs.
#include "runtime/rt_test_helpers.hpp"
#include "shared/ffmpeg_locator.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

TEST(FfmpegExitText, DecimalOrHexForTheTopBit) {
  EXPECT_EQ(ffmpeg_exit_text(1), "exit code: 1");
  EXPECT_EQ(ffmpeg_exit_text(137), "exit code: 137");
  EXPECT_EQ(ffmpeg_exit_text(3221225477LL), "exit code: 0xc0000005");
}

TEST(FfmpegNormalizePath, BlankIsNone) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  \t\n ", std::nullopt},
      {" /usr/bin/ffmpeg ", "/usr/bin/ffmpeg"},
      {"ffmpeg", "ffmpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ffmpeg_path(c.in), c.out);
}

TEST(FfmpegProbeCacheRule, HitsOnlyForTheSameKeyWithoutForce) {
  FfmpegProbeCache entry{{"/x/ffmpeg", "ffmpeg version 5", FfmpegSource::custom}, std::nullopt, "/x/ffmpeg"};
  std::optional<FfmpegProbeCache> cache = entry;
  EXPECT_TRUE(probe_cache_lookup(cache, std::string("/x/ffmpeg"), false));
  EXPECT_FALSE(probe_cache_lookup(cache, std::string("/x/ffmpeg"), true));
  EXPECT_FALSE(probe_cache_lookup(cache, std::string("/y/ffmpeg"), false));
  EXPECT_FALSE(probe_cache_lookup(cache, std::nullopt, false));
  EXPECT_FALSE(probe_cache_lookup(std::nullopt, std::string("/x/ffmpeg"), false));
  cache->custom_path.reset();
  EXPECT_TRUE(probe_cache_lookup(cache, std::nullopt, false));
}

fs::path script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  nk::test::write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, perms);
  return p;
}

TEST(FfmpegCustomFile, OnlyAnAbsoluteExecutableFileIsStarted) {
  nk::test::TempDir dir;
  const auto good = script(dir / "ffmpeg", "echo 'ffmpeg version x'\n");
  const auto plain = script(dir / "plain", "echo 'ffmpeg version x'\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "folder");
  fs::create_symlink(good, dir / "link");
  struct Case {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {good.string(), std::nullopt},
      {(dir / "link").string(), std::nullopt},  // a link to a program is that program
      {"ffmpeg", "OTHER:ffmpeg path must be an absolute path"},
      {"bin/ffmpeg", "OTHER:ffmpeg path must be an absolute path"},
      {"./ffmpeg", "OTHER:ffmpeg path must be an absolute path"},
      {(dir / "missing").string(), "NOT_FOUND:No such file or directory"},
      {(good / "below").string(), "NOT_FOUND:Not a directory"},
      {(dir / "folder").string(), "OTHER:ffmpeg path is not a regular file"},
      {"/dev/null", "OTHER:ffmpeg path is not a regular file"},
      {plain.string(), "PERMISSION:Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_custom_ffmpeg_file(c.path), c.error) << c.path;
}

// The search path for the life of the object.
struct SearchPath {
  explicit SearchPath(const std::string& value) : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPath() { ::setenv("PATH", old.c_str(), 1); }
  std::string old;
};

// A name typed without a folder stands for the program the search path
// finds; a relative path with a folder is still refused.
TEST(FfmpegCustomFile, ABareNameIsTheProgramOnTheSearchPath) {
  nk::test::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "rel");
  const auto onpath = script(dir / "bin" / "ffmpeg", "echo 'ffmpeg version p'\n");
  script(dir / "rel" / "relff", "echo 'ffmpeg version r'\n");
  script(dir / "bin" / "plain", "", fs::perms::owner_read);
  SearchPath path((dir / "bin").string() + ":" + (dir / "rel").lexically_relative(fs::current_path()).string());
  struct Case {
    std::string path;
    std::optional<std::string> resolved;
    std::string error;
  } cases[] = {
      {"ffmpeg", onpath.string(), ""},
      {onpath.string(), onpath.string(), ""},
      {"absent", std::nullopt, "NOT_FOUND:No such file or directory"},
      {"plain", std::nullopt, "NOT_FOUND:No such file or directory"},  // not runnable: not what exec would find
      {"relff", std::nullopt, "OTHER:ffmpeg path must be an absolute path"},  // found through a relative entry
      {"bin/ffmpeg", std::nullopt, "OTHER:ffmpeg path must be an absolute path"},
  };
  for (const auto& c : cases) {
    const CustomFfmpegFile r = resolve_custom_ffmpeg(c.path);
    EXPECT_EQ(r.path, c.resolved) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
}

template <class T>
T run(nk::rt::Runtime& rt, boost::asio::awaitable<T> aw) {
  auto f = boost::asio::co_spawn(boost::asio::make_strand(rt.io()), std::move(aw), boost::asio::use_future);
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("no result in time");
  return f.get();
}

// What a second module (the remux) gets by owning a locator of its own: the
// same candidates and checks, and a cache apart from anyone else's.
TEST(FfmpegLocator, OwnedAloneWithItsOwnSidecarAndCache) {
  nk::test::TempDir dir;
  nk::rt::Runtime rt(2, 1);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const auto side_a = script(dir / "a" / "corvexia-ffmpeg", "echo 'ffmpeg version a'\n");
  const auto side_b = script(dir / "b" / "corvexia-ffmpeg", "echo 'ffmpeg version b'\n");
  FfmpegLocator a(rt), b(rt);
  a.set_exe_dir(dir / "a");
  b.set_exe_dir(dir / "b");
  ASSERT_EQ(a.candidates().size(), 2u);
  EXPECT_EQ(a.candidates()[0].path, side_a.string());
  EXPECT_EQ(a.candidates()[1].path, "ffmpeg");
  EXPECT_EQ(a.candidates()[1].source, FfmpegSource::system);

  auto found_a = run(rt, a.lookup(std::nullopt, false));
  auto found_b = run(rt, b.lookup(std::nullopt, false));
  ASSERT_TRUE(found_a.found && found_b.found);
  EXPECT_EQ(found_a.found->version, "ffmpeg version a");
  EXPECT_EQ(found_b.found->version, "ffmpeg version b");
  EXPECT_EQ(found_a.found->source, FfmpegSource::bundled);

  // A custom program that answers "-version" with something else is not taken.
  const auto other = script(dir / "other", "echo 'GNU cat 9'\n");
  auto r = run(rt, a.lookup(other.string(), false));
  EXPECT_EQ(r.custom_error.value_or(""),
            "OTHER:ffmpeg path is not ffmpeg: its -version output does not begin with \"ffmpeg version\"");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.found->path, side_a.string());

  // The program's bare name is the search path's program, taken as the
  // user's own: no warning for it.
  fs::create_directories(dir / "bin");
  const auto onpath = script(dir / "bin" / "ffmpeg", "echo 'ffmpeg version p'\n");
  SearchPath path((dir / "bin").string());
  auto bare = run(rt, a.lookup(std::string("ffmpeg"), false));
  EXPECT_EQ(bare.custom_error, std::nullopt);
  ASSERT_TRUE(bare.found);
  EXPECT_EQ(bare.found->path, onpath.string());
  EXPECT_EQ(bare.found->source, FfmpegSource::custom);
}


// A listing larger than a pipe holds is read while the program runs: read
// only after the exit, it would keep the program blocked until its time-out.
TEST(FfmpegProbeRun, ReadsALongListingWhileItIsWritten) {
  nk::test::TempDir dir;
  nk::rt::Runtime rt(2, 1);
  const auto lister =
      script(dir / "lister", "i=0\nwhile [ $i -lt 4000 ]; do echo \" V..... h264_$i  a decoder line of some length\"; "
                             "i=$((i+1)); done\necho ' V....D hevc last'\nexit 3\n");
  auto out = run(rt, run_ffmpeg_probe(rt.clock(), lister.string(), {"-hide_banner", "-decoders"}));
  ASSERT_TRUE(out.output) << out.error;
  EXPECT_GT(out.output->size(), 150000u);
  EXPECT_EQ(out.output->substr(out.output->size() - 18), " V....D hevc last\n");

  auto missing = run(rt, run_ffmpeg_probe(rt.clock(), (dir / "none").string(), {"-decoders"}));
  EXPECT_FALSE(missing.output);
  EXPECT_EQ(missing.error, "NOT_FOUND:No such file or directory");
}

}  // namespace
