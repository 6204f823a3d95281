// Choosing the remux's ffmpeg with stand-in programs: the custom path first,
// then the sidecar and the search path; the outcome kept per custom path.
#include "vod_audio_proxy/fixture.hpp"

using namespace nk::test;

namespace {

class RemuxProbeTest : public RemuxTest {
protected:
  void SetUp() override {
    RemuxTest::SetUp();
    // Nothing but what a test puts there: the machine's own ffmpeg stays out.
    std::filesystem::create_directories(dir / "bin");
    path = std::make_unique<ScopedEnv>("PATH", (dir / "bin").string());
  }
  void TearDown() override {
    RemuxTest::TearDown();
    path.reset();
  }

  // A program that notes each run in "<name>.count" and prints these listings.
  std::string lister(const std::filesystem::path& where, const std::string& demuxers, const std::string& decoders,
                     const std::string& before = "") {
    const auto count = dir / (where.filename().string() + ".count");
    return write_script(where, "echo x >> '" + count.string() + "'\n" + before + "case \"$2\" in\n  -demuxers) printf '" +
                                   demuxers + "';;\n  -decoders) printf '" + decoders + "';;\nesac\n")
        .string();
  }
  std::string capable(const std::filesystem::path& where, const std::string& before = "") {
    return lister(where, " D matroska,webm\\n D mov,mp4\\n", " V....D h264 H.264\\n V....D hevc HEVC\\n", before);
  }
  int runs_of(const std::string& name) {
    const std::string s = read_file(dir / (name + ".count"));
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  static std::pair<bool, bool> answer(const nlohmann::json& r) {
    return {r["available"].get<bool>(), r["customPathIgnored"].get<bool>()};
  }
  using Answer = std::pair<bool, bool>;

  std::unique_ptr<ScopedEnv> path;
};

TEST_F(RemuxProbeTest, CustomPathOutcomesWithACapableSidecar) {
  capable(dir / "exe" / "corvexia-ffmpeg");
  struct Case {
    const char* what;
    std::string custom;
    Answer expected;
    int custom_runs;  // how often the custom program itself ran
  } cases[] = {
      {"capable", capable(dir / "good"), {true, false}, 2},
      {"lists and fails", lister(dir / "fails", " D matroska\\n D mov\\n", " V h264 x\\n V hevc y\\n", "trap 'exit 3' EXIT\n"),
       {true, false}, 2},
      {"capitals in the demuxers", lister(dir / "caps", " D Matroska\\n D MOV\\n", " V H264 x\\n V HEVC y\\n"), {true, false}, 2},
      {"no HEVC decoder", lister(dir / "nohevc", " D matroska\\n D mov\\n", " V h264 x\\n V hevc_qsv y\\n"), {true, true}, 2},
      {"no MOV demuxer", lister(dir / "nomov", " D matroska\\n D mp4\\n", " V h264 x\\n V hevc y\\n"), {true, true}, 2},
      {"relative name", "good", {true, true}, 0},
      {"bare name on the search path", (capable(dir / "bin" / "mine"), "mine"), {true, false}, 2},
      {"line feed", (dir / "good").string() + "\n", {true, false}, 0},  // trimmed: the same program
      {"line feed inside", (dir / "go\nod").string(), {true, true}, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "good.count");
    const int before = runs_of(std::filesystem::path(c.custom).filename().string());
    EXPECT_EQ(answer(available(c.custom)), c.expected) << c.what;
    if (c.custom_runs) {
      EXPECT_EQ(runs_of(std::filesystem::path(c.custom).filename().string()) - before, c.custom_runs) << c.what;
    }
  }
  EXPECT_EQ(runs_of("good"), 0);  // the last cases never ran it
}

TEST_F(RemuxProbeTest, ACapableCustomPathIsTheOnlyOneProbed) {
  capable(dir / "exe" / "corvexia-ffmpeg");
  const auto good = capable(dir / "good");
  EXPECT_EQ(answer(available(good)), Answer(true, false));
  EXPECT_EQ(runs_of("good"), 2);  // "-demuxers" and "-decoders"
  EXPECT_EQ(runs_of("corvexia-ffmpeg"), 0);
}

TEST_F(RemuxProbeTest, NoCustomPathIsNeverIgnored) {
  capable(dir / "bin" / "ffmpeg");
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>(" \t ")}) {
    EXPECT_EQ(answer(available(blank)), Answer(true, false));
  }
  EXPECT_EQ(runs_of("ffmpeg"), 2);  // one entry for all three
}

TEST_F(RemuxProbeTest, NothingCapableIsKeptToo) {
  const auto bad = lister(dir / "bad", " D matroska\\n", "");
  const auto weak = lister(dir / "bin" / "ffmpeg", " D matroska\\n D mov\\n", " V h264 x\\n");
  EXPECT_EQ(answer(available(bad)), Answer(false, false));
  // As the search path's file and as the bare name.
  EXPECT_EQ(runs_of("ffmpeg"), 4);
  EXPECT_EQ(answer(available(bad)), Answer(false, false));
  EXPECT_EQ(runs_of("bad"), 2);  // its two listings; no process for the second answer
  EXPECT_EQ(runs_of("ffmpeg"), 4);
  EXPECT_EQ(register_error("http://127.0.0.1:9/t.mkv", bad),
            "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
  EXPECT_EQ(runs_of("bad"), 2);
}

// An ffmpeg installed after a search that found none is found a minute
// later, without a restart; until then the answer costs no process.
TEST_F(RemuxProbeTest, NothingFoundIsForgottenAfterAMinute) {
  EXPECT_EQ(answer(available(std::nullopt)), Answer(false, false));
  capable(dir / "bin" / "ffmpeg");
  EXPECT_EQ(answer(available(std::nullopt)), Answer(false, false));
  clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(answer(available(std::nullopt)), Answer(false, false));
  EXPECT_EQ(runs_of("ffmpeg"), 0);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(answer(available(std::nullopt)), Answer(true, false));
  EXPECT_EQ(runs_of("ffmpeg"), 2);
  // A success is kept however long ago it was.
  clock->advance(std::chrono::hours(1));
  EXPECT_EQ(answer(available(std::nullopt)), Answer(true, false));
  EXPECT_EQ(runs_of("ffmpeg"), 2);
}

TEST_F(RemuxProbeTest, TheKeyIsTheTrimmedPathWithItsCase) {
  const auto good = capable(dir / "good");
  capable(dir / "Good");
  available(good);
  available("  " + good + "\t");
  EXPECT_EQ(runs_of("good"), 2);
  EXPECT_EQ(answer(available((dir / "Good").string())), Answer(true, false));
  EXPECT_EQ(runs_of("Good"), 2);
}

TEST_F(RemuxProbeTest, AHangingCandidateIsKilledAfterTwoSecondsAndTheNextTaken) {
  const auto pidfile = dir / "hang.pid";
  write_script(dir / "exe" / "corvexia-ffmpeg", "echo $$ >> '" + pidfile.string() + "'\nexec /bin/sleep 600\n");
  capable(dir / "bin" / "ffmpeg");
  auto result = std::async(std::launch::async, [&] { return available(std::nullopt); });
  // The search waits on the hanging one's two listings alone, until their two seconds are up.
  ASSERT_TRUE(wait_parked(2));
  std::vector<int> pids;
  ASSERT_TRUE(eventually([&] {
    pids.clear();
    std::istringstream lines(read_file(pidfile));
    for (int pid; lines >> pid;) pids.push_back(pid);
    return pids.size() == 2;
  }));
  EXPECT_EQ(runs_of("ffmpeg"), 0);
  clock->advance(2s);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer(result.get()), Answer(true, false));
  EXPECT_EQ(runs_of("ffmpeg"), 2);
  for (int pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
}

TEST_F(RemuxProbeTest, TheWarmUpProbesOnlyAfterItsDelayAndAnswersTheFirstRegistration) {
  capable(dir / "exe" / "corvexia-ffmpeg");
  state->warm_up(5s);
  ASSERT_TRUE(wait_parked());
  EXPECT_FALSE(std::filesystem::exists(dir / "corvexia-ffmpeg.count")) << "probed before its delay";
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return runs_of("corvexia-ffmpeg") == 2; }));
  EXPECT_EQ(answer(available(std::nullopt)), Answer(true, false));
  EXPECT_EQ(runs_of("corvexia-ffmpeg"), 2);
}

TEST_F(RemuxProbeTest, ACallDuringASearchWaitsForItsVerdict) {
  // The first candidate hangs until its two seconds are up; a second caller
  // meanwhile must not start a search of its own.
  const auto pidfile = dir / "hang.pid";
  write_script(dir / "exe" / "corvexia-ffmpeg", "echo x >> '" + (dir / "hang.count").string() + "'\necho $$ > '" +
                                                    pidfile.string() + "'\nexec /bin/sleep 600\n");
  capable(dir / "bin" / "ffmpeg");
  auto first = std::async(std::launch::async, [&] { return available(std::nullopt); });
  read_pid(pidfile);
  ASSERT_TRUE(wait_parked(2));
  auto second = std::async(std::launch::async, [&] { return available(std::nullopt); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  clock->advance(2s);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer(first.get()), Answer(true, false));
  EXPECT_EQ(answer(second.get()), Answer(true, false));
  EXPECT_EQ(runs_of("hang"), 2);  // the first search's two listings, none of the second's
  EXPECT_EQ(runs_of("ffmpeg"), 2);
}

}  // namespace
