// The watchdog with stand-in ffmpeg scripts, on a manual clock: a silent
// ffmpeg, one that stalls, one that fails, and the stops that must stay quiet.
#include "audio_proxy/fixture.hpp"

using namespace nk::test;

namespace {

class TranscodeWatchdogTest : public ManualClockTest {
protected:
  // Call it after registering: it reads whatever session the proxy holds as current at that
  // moment.
  app_lib::audio_proxy::SessionPtr session() { return impl().current->get(); }

  // Registers against an upstream that sends a little and then holds.
  nlohmann::json start(const std::string& ffmpeg) { return register_ok(up.url("/hold"), ffmpeg); }

  Upstream up{[this](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); }};
};

TEST_F(TranscodeWatchdogTest, SilentFfmpegTimesOutAfterTenSeconds) {
  // exec replaces the shell with sleep under the same pid, so the pid checked below is that of the
  // process that has to die.
  auto reg = start(standin("silent", "exec /bin/sleep 600\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("silent");
  // The clock may move only once the watchdog is waiting on it; otherwise its ten seconds could
  // start counting after the jump.
  ASSERT_TRUE(wait_parked());
  clock->advance(9s);
  // The pause is in real time: it gives a report that comes too early the chance to show up before
  // the check that there is none.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(id).empty());
  clock->advance(1s);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:no output from ffmpeg within 10s");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  // Far beyond both time limits, to show that a reported session is not reported again.
  clock->advance(60s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(details_for(id).size(), 1u);
}

TEST_F(TranscodeWatchdogTest, OutputThatStopsIsAStallAfterTwentySeconds) {
  // One byte on stdout is enough to leave the first-output limit of 10s and come under the stall
  // limit of 20s. The line on stderr should end up in the report.
  auto reg = start(standin("stall", "printf x\necho 'warn: input stalled' >&2\nexec /bin/sleep 600\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("stall");
  auto s = session();
  ASSERT_TRUE(eventually([&] { return s->watch_phase.load() == 2; }));
  ASSERT_TRUE(wait_parked());
  // stdout and stderr arrive independently. Without this wait the report could be made before the
  // warning was read, and the text in parentheses would be missing.
  ASSERT_TRUE(eventually([&] { return !app_lib::audio_proxy::stderr_tail_suffix(*s).empty(); }));

  clock->advance(19s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(id).empty());
  // 19s + 2s = 21s, past the limit; the message names the limit of 20s and not the time that
  // really passed.
  clock->advance(2s);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:no output from ffmpeg for 20s (warn: input stalled)");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST_F(TranscodeWatchdogTest, FailingFfmpegReportsItsExitAndLastLines) {
  auto reg = start(standin("fail", "i=1\nwhile [ $i -le 12 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 1\n"));
  const std::string id = reg["sessionId"];
  EXPECT_EQ(wait_detail(id).value_or(""),
            "OTHER:ffmpeg exited with exit code: 1 (line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | "
            "line 10 | line 11 | line 12)");
  clock->advance(30s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(details_for(id).size(), 1u);
}

TEST_F(TranscodeWatchdogTest, ExitWithoutDiagnosticsHasNoTail) {
  // Nothing was written to stderr, so the message ends after the exit code, without empty
  // parentheses.
  auto reg = start(standin("fail-quiet", "exit 3\n"));
  EXPECT_EQ(wait_detail(reg["sessionId"]).value_or(""), "OTHER:ffmpeg exited with exit code: 3");
}

TEST_F(TranscodeWatchdogTest, StatusZeroEndsQuietly) {
  auto reg = start(standin("done", "exit 0\n"));
  auto s = session();
  // Phase 3 is the state after the child's end. Waiting for it makes sure that the missing report
  // is a decision and not just a delay.
  ASSERT_TRUE(eventually([&] { return s->watch_phase.load() == 3; }));
  EXPECT_TRUE(s->closed.load());
  clock->advance(30s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());
}

TEST_F(TranscodeWatchdogTest, UpstreamAndWatchdogFailingTogetherReportOnce) {
  // Two failures race: the upstream's 404 and the script's exit code 1. Either may win, so the
  // test checks the number of reports and not their text.
  Upstream broken([](UpstreamConn& c, const UpstreamRequest&) { c.reply(404, "no"); });
  auto reg = register_ok(broken.url("/x"), standin("fail-too", "echo bad >&2\nexit 1\n"));
  const std::string id = reg["sessionId"];
  ASSERT_TRUE(wait_detail(id));
  auto s = session();
  // The watchdog must have finished before the count, or a second report could still be on its
  // way.
  ASSERT_TRUE(eventually([&] { return s->watch_phase.load() == 3; }));
  clock->advance(30s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(details_for(id).size(), 1u);
}

TEST_F(TranscodeWatchdogTest, UnregisterStopsAWatchedFfmpegWithoutAReport) {
  auto reg = start(standin("silent2", "exec /bin/sleep 600\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("silent2");
  ASSERT_TRUE(wait_parked());  // the watchdog owns the child now
  unregister(id);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  clock->advance(30s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(id).empty());
}

TEST_F(TranscodeWatchdogTest, APlayerThatStopsReadingIsNoStall) {
  Upstream endless([&](UpstreamConn& c, const UpstreamRequest&) { serve_endless(c, endless); });
  auto reg = register_ok(endless.url("/live"), cat_ffmpeg());
  const std::string id = reg["sessionId"];
  auto s = session();
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  // The player takes the head and one piece of the body, then stops reading but stays connected.
  // The endless stream fills the buffers until the session is waiting for the client.
  ASSERT_TRUE(player.read_head());
  ASSERT_TRUE(player.read_some());
  ASSERT_TRUE(eventually([&] { return s->watch_phase.load() == 2 && s->awaiting_client.load(); }, 20s));
  // Sixty steps of one second, each after the watchdog has parked again, so it looks at the
  // session many times over three times the stall limit of 20s.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(wait_parked());
    clock->advance(1s);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(id).empty());
  // Still blocked on the player at the end, so the silence did not come from output that had
  // started to flow again.
  EXPECT_TRUE(s->awaiting_client.load());
}

}  // namespace
