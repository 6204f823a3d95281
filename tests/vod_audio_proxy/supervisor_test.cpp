// The supervisor and the pump on a manual clock, with stand-in ffmpeg
// scripts: each detail text once, the end of a title that still reaches its
// player, and the stops that stay quiet.
#include "vod_audio_proxy/fixture.hpp"

using namespace nk::test;

namespace {

class RemuxSupervisorTest : public RemuxTest {
protected:
  nlohmann::json start(const std::string& ffmpeg) { return register_ok(forwarded_url(up, "/t.mkv"), ffmpeg); }
  // No event for `id` within a moment of real time.
  bool quiet(const std::string& id) {
    std::this_thread::sleep_for(50ms);
    return details_for(id).empty();
  }
  // The pump has waited on a full queue (its 600 s running, beside the stall
  // check's tick) for a while of real time.
  bool blocked_on_the_player() {
    auto since = std::chrono::steady_clock::now();
    return eventually(
        [&] {
          if (!current()->waiting.load() || clock->pending_waits() < 2) since = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - since > 300ms;
        },
        20s);
  }
  bool phase_is(int phase) {
    return eventually([&] { return current() && current()->watch_phase.load() == phase; });
  }

  Upstream up{[](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "title"); }};
};

TEST_F(RemuxSupervisorTest, SilentFfmpegTimesOutAfterTenSeconds) {
  auto reg = start(standin("silent", "echo 'opening input' >&2\nexec /bin/sleep 600\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("silent");
  ASSERT_TRUE(phase_is(1));
  ASSERT_TRUE(wait_parked());
  clock->advance(9s);
  EXPECT_TRUE(quiet(id));
  clock->advance(1s);
  // The first-output text has no stderr tail.
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:no output from ffmpeg within 10s");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  clock->advance(700s);
  EXPECT_EQ(details_for(id).size(), 1u);
  // A failed session stays registered until the page moves on, but plays no more.
  auto late = simple_request(port_of(reg), "GET", path_of(reg), host_of(reg));
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(late.body, "session is no longer active");
}

TEST_F(RemuxSupervisorTest, OutputThatStopsWhilePlayedIsAStallAfterTwentySeconds) {
  auto reg = start(standin("stall", "printf x\necho 'warn: input stalled' >&2\nexec /bin/sleep 600\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("stall");
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(player.read_head());
  EXPECT_EQ(player.read_some().value_or(""), "x");
  ASSERT_TRUE(phase_is(2));
  ASSERT_TRUE(eventually([&] { return !current()->waiting.load() && !current()->stderr_tail.suffix().empty(); }));
  ASSERT_TRUE(wait_parked());
  advance_seconds(19);
  EXPECT_TRUE(quiet(id));
  advance_seconds(2);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:no output from ffmpeg for 20s (warn: input stalled)");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(player.read_to_end(10s).has_value());  // and the player's answer ends
}

TEST_F(RemuxSupervisorTest, AFailingExitIsReportedOnceWithTheLastTenLines) {
  struct Case {
    const char* name;
    std::string body;
    std::string detail;
  } cases[] = {
      {"twelve-lines",
       "i=1\nwhile [ $i -le 11 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nprintf 'line 12\\r\\n' >&2\nexit 1\n",
       "OTHER:ffmpeg exited with exit code: 1 (line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | "
       "line 10 | line 11 | line 12)"},
      {"quiet", "printf x\nexit 3\n", "OTHER:ffmpeg exited with exit code: 3"},
      {"killed", "printf x\nkill -9 $$\n", "OTHER:ffmpeg exited with exit code: 137"},
  };
  for (const auto& c : cases) {
    auto reg = start(standin(c.name, c.body));
    const std::string id = reg["sessionId"];
    EXPECT_EQ(wait_detail(id).value_or(""), c.detail) << c.name;
    clock->advance(700s);
    EXPECT_EQ(details_for(id).size(), 1u) << c.name;
  }
}

TEST_F(RemuxSupervisorTest, NoPlayerForTenMinutesGivesTheSessionUp) {
  auto reg = start(standin("unwatched", "printf x\necho 'waiting for a reader' >&2\nexec /bin/sleep 900\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("unwatched");
  ASSERT_TRUE(phase_is(2));
  ASSERT_TRUE(eventually([&] { return current()->waiting.load(); }));
  ASSERT_TRUE(eventually([&] { return !current()->stderr_tail.suffix().empty(); }));
  ASSERT_TRUE(wait_parked(2));  // the hand-over and the stall check
  clock->advance(599s);
  EXPECT_TRUE(quiet(id));  // no stall while nobody reads
  clock->advance(1s);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:playback client disconnected for 600s (waiting for a reader)");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  clock->advance(700s);
  EXPECT_EQ(details_for(id).size(), 1u);
}

TEST_F(RemuxSupervisorTest, APlayerThatStopsReadingIsGivenUpAfterTenMinutesNotStalled) {
  auto reg = start(standin("flood", "exec /bin/cat /dev/zero\n"));
  const std::string id = reg["sessionId"];
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(player.read_head());
  ASSERT_TRUE(player.read_some());
  player.set_small_buffer();
  // The queue fills and the pump waits on it: its hand-over is parked on the
  // clock, and stays so.
  ASSERT_TRUE(blocked_on_the_player());
  advance_seconds(30);
  clock->advance(569s);
  EXPECT_TRUE(quiet(id));
  clock->advance(1s);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:playback client disconnected for 600s");
}

TEST_F(RemuxSupervisorTest, TheEndOfATitleReachesAPlayerThatComesLate) {
  // Less than a pipe holds: the stand-in can end while nobody reads.
  auto reg = start(standin("finite", "head -c 59990 /dev/zero\nprintf THE_END\nexit 0\n"));
  const std::string id = reg["sessionId"];
  const int pid = pid_of("finite");
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  ASSERT_TRUE(phase_is(3));
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(player.read_head());
  EXPECT_EQ(player.status(), 200);
  auto body = player.read_to_end(10s);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 59997u);
  EXPECT_EQ(body->substr(body->size() - 7), "THE_END");
  // Then the session is over, without a report.
  EXPECT_TRUE(eventually([&] { return current()->closed.load(); }));
  EXPECT_EQ(simple_request(port_of(reg), "GET", path_of(reg), host_of(reg)).body, "session is no longer active");
  clock->advance(700s);
  EXPECT_TRUE(quiet(id));
}

TEST_F(RemuxSupervisorTest, ALongWaitForAPlayerIsNoStallOnceItReads) {
  auto reg = start(standin("patient", "printf x\nexec /bin/sleep 900\n"));
  const std::string id = reg["sessionId"];
  ASSERT_TRUE(phase_is(2));
  ASSERT_TRUE(eventually([&] { return current()->waiting.load(); }));
  ASSERT_TRUE(wait_parked(2));
  advance_seconds(30);
  LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(player.read_head());
  EXPECT_EQ(player.read_some().value_or(""), "x");
  ASSERT_TRUE(eventually([&] { return !current()->waiting.load(); }));
  // ffmpeg's silence counts from the hand-over, not from its read 30 s ago.
  advance_seconds(19);
  EXPECT_TRUE(quiet(id));
  advance_seconds(2);
  EXPECT_EQ(wait_detail(id).value_or(""), "TIMEOUT:no output from ffmpeg for 20s");
}

TEST_F(RemuxSupervisorTest, ReplacedOrUnregisteredSessionsNeverReport) {
  const auto silent = standin("doomed", "exec /bin/sleep 600\n");
  auto replaced = start(silent);
  ASSERT_TRUE(phase_is(1));
  auto unregistered = start(silent);
  ASSERT_TRUE(phase_is(1));
  unregister(unregistered["sessionId"]);
  clock->advance(700s);
  EXPECT_TRUE(quiet(replaced["sessionId"]));
  EXPECT_TRUE(quiet(unregistered["sessionId"]));
  EXPECT_EQ(events.count(), 0u);
}

}  // namespace
