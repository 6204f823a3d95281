// The launch modes and the reuse flows against stand-in players (scripts that
// answer "--version" as mpv or VLC and note their arguments).
#include "external_player/fixture.hpp"

#include "runtime/log.hpp"

#include <sys/stat.h>

namespace nk::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSuccess = "{\"error\":\"success\"}\n";

class Launch : public PlayerTest {
protected:
  void SetUp() override {
    PlayerTest::SetUp();
    mpv = standin("mpv", "mpv 0.35.1 stand-in");
    // Like VLC with "--one-instance", a second instance ends at once.
    const std::string running = (dir / "vlc.running").string();
    // The first run finds no marker, makes it and sleeps; a later run finds it and exits with 0.
    // The marker outlives a killed player, so a test that wants a fresh start removes it.
    vlc = standin("vlc", "VLC version 3.0.24 stand-in",
                  "[ -e '" + running + "' ] && exit 0\ntouch '" + running + "'\nexec sleep 60\n");
  }
  std::uint32_t pid_of(const json& out) { return out.at("pid").get<std::uint32_t>(); }
  ep::ReuseConfig reuse(const char* kind, bool enabled = true, const char* url = "http://h/next") {
    return ep::ReuseConfig{kind, enabled, url};
  }
  std::string mpv, vlc;
};

TEST_F(Launch, WithoutReuseTheArgumentsGoAsSentAndNothingIsWatched) {
  struct Case {
    const char* what;
    std::optional<ep::ReuseConfig> reuse;
    std::size_t watchers;
  };
  // The kind alone decides about the watcher: "mpv" gets one even with reuse off or without a url,
  // while "MPV" is not matched.
  const Case cases[] = {
      {"no reuse", std::nullopt, 0},
      {"reuse switched off: watched as mpv", ep::ReuseConfig{"mpv", false, "http://h/x"}, 1},
      {"no url: watched as mpv", ep::ReuseConfig{"mpv", true, ""}, 1},
      {"a kind in capitals is not watched", ep::ReuseConfig{"MPV", true, "http://h/x"}, 0},
  };
  for (const auto& c : cases) {
    // Otherwise args_of would find the file of the case before and return at once.
    std::filesystem::remove(dir / "mpv.args");
    const auto out = launch(mpv, {"--fs", "--idle", "http://h/t"}, "launch", c.reuse);
    EXPECT_EQ(out, json({{"pid", pid_of(out)}, {"reused", false}})) << c.what;
    EXPECT_EQ(args_of("mpv"), (std::vector<std::string>{"--fs", "--idle", "http://h/t"})) << c.what;
    EXPECT_FALSE(state->player_session("mpv")) << c.what;
    // That no watcher starts cannot be polled for, as zero waits is also the state before one
    // parks. The pause gives a watcher time to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock->pending_waits(), c.watchers) << c.what;
    kill_player(pid_of(out));
    clock->advance(2s);  // lets a watcher report and end
    // The next case counts waits from zero, so a watcher left over here would spoil its number.
    ASSERT_TRUE(eventually([&] { return clock->pending_waits() == 0; }));
  }
}

TEST_F(Launch, AFirstReusableMpvListensOnANewPrivateSocket) {
  const auto out = launch(mpv, {"--fs", "--input-ipc-server=/tmp/theirs", "http://h/t"}, "launch", reuse("mpv"));
  EXPECT_EQ(out["reused"], false);
  const auto session = state->player_session("mpv");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->pid, pid_of(out));
  EXPECT_EQ(std::filesystem::path(session->pipe).parent_path(), dir / "sockets");
  // The added options come first, the caller's own socket option is dropped, and "--fs" and the
  // url follow in the order sent.
  EXPECT_EQ(args_of("mpv"), (std::vector<std::string>{"--input-ipc-server=" + session->pipe, "--idle=yes",
                                                      "--force-window=immediate", "--fs", "http://h/t"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sockets").c_str(), &st), 0);
  // The mask leaves the permission bits: the owner may enter the folder, group and others may not.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(state->is_current_watch("mpv", 1));
}

TEST_F(Launch, WithNoArgumentsOnlyTheAddedOptionsGo) {
  const auto out = launch(mpv, {}, "launch", reuse("mpv"));
  const auto session = state->player_session("mpv");
  ASSERT_TRUE(session);
  EXPECT_EQ(args_of("mpv"),
            (std::vector<std::string>{"--input-ipc-server=" + session->pipe, "--idle=yes", "--force-window=immediate"}));
}

TEST_F(Launch, ARunningMpvIsHandedTheTitleEvenWithoutAPath) {
  const auto first = launch(mpv, {"T"}, "launch", reuse("mpv"));
  const auto session = state->player_session("mpv");
  ASSERT_TRUE(session);
  // The stand-in does not listen: a fake takes its socket.
  FakeMpv fake(session->pipe, [](const std::string&) { return kSuccess; });
  // The empty path does no harm because the running session is used and no program is started. The
  // title handed over is the url of the reuse config, not the "T" argument.
  const auto again = launch("", {"--user-agent=UA/1", "T"}, "launch", reuse("mpv", true, "http://h/second"));
  EXPECT_EQ(again, json({{"pid", pid_of(first)}, {"reused", true}}));
  // Two lines make a full hand-over: the loadfile request and the resume after it.
  ASSERT_TRUE(eventually([&] { return fake.lines().size() == 2; }));
  // The number between the percent signs is the length of the value: "UA/1" has 4 bytes.
  EXPECT_EQ(fake.lines()[0],
            "{\"command\":[\"loadfile\",\"http://h/second\",\"replace\",-1,\"user-agent=%4%UA/1\"]}\n");
  EXPECT_EQ(state->player_session("mpv")->pipe, session->pipe) << "the session is unchanged";
}

TEST_F(Launch, AnMpvThatDoesNotAnswerIsReplacedWithOneWarning) {
  nk::rt::init_logging({.level = nk::rt::Level::Info, .to_stdout = false, .dir = dir / "logs", .file_names = {"t"}});
  const auto first = launch(mpv, {"T"}, "launch", reuse("mpv"));
  const auto old_pipe = state->player_session("mpv")->pipe;
  // Nothing listens on the old socket: the connection is tried until the
  // wait is over, then a new player starts.
  auto second = std::async(std::launch::async, [&] { return launch(mpv, {"T"}, "launch", reuse("mpv")); });
  // The clock may move once the hand-over waits on it; an advance before that would not count
  // towards its wait.
  ASSERT_TRUE(eventually([&] { return ipc_retry_parked(); }));
  // Half a second is the whole wait of a hand-over, so this one step ends the 25 ms retries as
  // well.
  clock->advance(500ms);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  const auto out = second.get();
  // The log is read after logging has been shut down, so the count below covers what both launches
  // wrote.
  nk::rt::shutdown_logging();
  EXPECT_EQ(out["reused"], false);
  EXPECT_NE(pid_of(out), pid_of(first));
  // Its pid is still in started, so TearDown kills it along with the new player.
  EXPECT_TRUE(state->process_is_running(pid_of(first))) << "the old player is left alone";
  ASSERT_TRUE(state->player_session("mpv"));
  EXPECT_NE(state->player_session("mpv")->pipe, old_pipe);
  const std::string log = read_file(dir / "logs" / "t.log");
  // One line feed is one entry. The level is Info, so an info line from either launch would break
  // this count too.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("[app_lib::external_player][WARN] [external-player] mpv reuse send failed: IPC:No such file or "
                     "directory (os error 2)"),
            std::string::npos)
      << log;
}

TEST_F(Launch, TwoReuseLaunchesAtOnceMeetOnOnePlayer) {
  auto a = std::async(std::launch::async, [&] { return launch(mpv, {"T1"}, "launch", reuse("mpv", true, "http://h/1")); });
  auto b = std::async(std::launch::async, [&] { return launch(mpv, {"T2"}, "launch", reuse("mpv", true, "http://h/2")); });
  // One starts the player; the other waits for the lock, then finds that
  // player, whose socket is not there yet, and tries again.
  ASSERT_TRUE(eventually([&] { return state->player_session("mpv").has_value(); }));
  const std::string pipe = state->player_session("mpv")->pipe;
  ASSERT_TRUE(eventually([&] { return ipc_retry_parked(); }));
  // The fake has to listen before the clock moves. The next attempt would fail otherwise, and
  // nothing moves the clock a second time.
  FakeMpv fake(pipe, [](const std::string&) { return kSuccess; });
  clock->advance(25ms);
  const json x = a.get(), y = b.get();
  EXPECT_EQ(x["pid"], y["pid"]);
  // One of the two is true and the other false: one launch started the player and the other was
  // handed to it.
  EXPECT_NE(x["reused"], y["reused"]) << x << " " << y;
  ASSERT_TRUE(eventually([&] { return fake.lines().size() == 2; }));
  // The launch that reports reuse is the one whose url went through the socket; the other url was
  // an argument of the new process.
  const std::string handed = x["reused"] == true ? "http://h/1" : "http://h/2";
  EXPECT_NE(fake.lines()[0].find(handed), std::string::npos) << fake.lines()[0];
}

TEST_F(Launch, AnExitedMpvIsForgottenAndANewOneStarts) {
  const auto first = launch(mpv, {"T"}, "launch", reuse("mpv"));
  const auto old_pipe = state->player_session("mpv")->pipe;
  // Returns once the state no longer counts the player as running. A launch that still took it for
  // alive would retry its socket on a clock that nobody moves.
  kill_player(pid_of(first));
  const auto out = launch(mpv, {"T"}, "launch", reuse("mpv"));
  EXPECT_EQ(out["reused"], false);
  EXPECT_NE(state->player_session("mpv")->pipe, old_pipe) << "a new socket name";
  EXPECT_EQ(state->player_session("mpv")->pid, pid_of(out));
}

TEST_F(Launch, ARunningVlcGetsTheTitleThroughASecondInstance) {
  const auto first = launch(vlc, {"--play-and-exit", "T1"}, "launch", reuse("vlc"));
  EXPECT_EQ(first["reused"], false);
  // "--play-and-exit" is taken out, since a player that ends with its title could not be handed
  // the next one.
  EXPECT_EQ(args_of("vlc"), (std::vector<std::string>{"--one-instance", "--no-playlist-enqueue", "T1"}));
  ASSERT_TRUE(state->player_session("vlc"));
  // VLC is reached by starting it again, not over a socket, so its session has no pipe.
  EXPECT_EQ(state->player_session("vlc")->pipe, "");

  std::filesystem::remove(dir / "vlc.args");
  const auto again = launch(vlc, {"T2"}, "launch", reuse("vlc"));
  // The pid is that of the first instance, because the second one ends as soon as it has run.
  EXPECT_EQ(again, json({{"pid", pid_of(first)}, {"reused", true}}));
  EXPECT_EQ(args_of("vlc"), (std::vector<std::string>{"--one-instance", "--no-playlist-enqueue", "T2"}))
      << "a second process was started";
  EXPECT_EQ(state->player_session("vlc")->pid, pid_of(first));

  kill_player(pid_of(first));
  std::filesystem::remove(dir / "vlc.running");
  const auto fresh = launch(vlc, {"T3"}, "launch", reuse("vlc"));
  EXPECT_EQ(fresh["reused"], false);
  EXPECT_EQ(state->player_session("vlc")->pid, pid_of(fresh));
}

TEST_F(Launch, AFailedStartStoresNothing) {
  const auto first = launch(mpv, {"T"}, "launch", reuse("mpv"));
  kill_player(pid_of(first));
  // The path passed the player check in the first launch, so the failure below shows that the file
  // is looked for again on each start.
  std::filesystem::remove(mpv);
  EXPECT_EQ(launch_error(mpv, {"T"}, "launch", reuse("mpv")), "NOT_FOUND:no file at " + mpv);
  EXPECT_FALSE(state->player_session("mpv")) << "the dead session stays removed";
}

}  // namespace
}  // namespace nk::test
