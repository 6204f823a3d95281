// Sessions, watchers and the players' own lifetime: started players are
// followed until they exit, reaped, and reported once per kind.
#include "external_player/fixture.hpp"

namespace nk::test {
namespace {

using namespace std::chrono_literals;

class Sessions : public PlayerTest {
protected:
  // Launching without a reuse setting follows the process but starts no watcher. The tests rely on
  // this: their first tracking call gets watch number 1.
  std::uint32_t start_standin(const std::string& name) {
    const std::string path = standin(name, "mpv 0.35 stand-in");
    auto out = launch(path, {"T"}, "launch");
    return out["pid"].get<std::uint32_t>();
  }
};

TEST_F(Sessions, StartedPlayersAreFollowedUntilReaped) {
  const auto pid = start_standin("p");
  EXPECT_TRUE(state->process_is_running(pid));
  // Zero and the test's own pid show that the answer depends on which players were started here,
  // not just on whether some process with that number is alive.
  EXPECT_FALSE(state->process_is_running(0));
  EXPECT_FALSE(state->process_is_running(static_cast<std::uint32_t>(::getpid()))) << "not a player of ours";
  kill_player(pid);  // checks it is reaped, not left a zombie
  EXPECT_FALSE(state->process_is_running(pid));
}

TEST_F(Sessions, OnlyMpvAndVlcWithAPidAreWatched) {
  const auto pid = start_standin("p");
  // The pid is valid here, so the kind alone must be refused; letter case counts. The call after
  // the loop turns it round, with a good kind and no pid.
  for (const char* kind : {"MPV", "", "other"}) ep::track_player_process(*state, kind, pid);
  ep::track_player_process(*state, "mpv", 0);
  // Watch numbers start at 1, so if number 1 is not current, nothing was registered for that kind.
  EXPECT_FALSE(state->is_current_watch("MPV", 1));
  EXPECT_FALSE(state->is_current_watch("mpv", 1));
  EXPECT_EQ(clock->pending_waits(), 0u) << "no watcher started";
}

TEST_F(Sessions, TrackingTheSamePidTwiceKeepsOneWatcher) {
  const auto pid = start_standin("p");
  ep::track_player_process(*state, "mpv", pid);
  ep::track_player_process(*state, "mpv", pid);
  // A new watch would have received number 2 and made number 1 stale. The repeated pid leaves the
  // number as it was.
  EXPECT_TRUE(state->is_current_watch("mpv", 1));
  EXPECT_FALSE(state->is_current_watch("mpv", 2));
  // The watcher starts in the background, so its first wait has to be awaited. The pause that
  // follows gives a wrongly started second one time to show up as a count of 2.
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock->pending_waits(), 1u);
}

TEST_F(Sessions, AnExitIsReportedAtTheNextPassAndClearsTheSession) {
  const auto pid = start_standin("p");
  // Tracking does not create a session, so one is stored by hand. Its pid must equal the watched
  // one for the exit to be reported and the session cleared.
  state->store_player_session("mpv", ep::PlayerSession{"", pid});
  ep::track_player_process(*state, "mpv", pid);
  // The argument is the number of watchers that are waiting at this point. The short real pause
  // after it gives a wrong event time to appear before the list is checked.
  pass_watchers(1);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(exits().empty()) << "still running";
  kill_player(pid);
  // The death of the process alone sends nothing; the watcher sees it at its next check, so the
  // clock has to be moved once more.
  pass_watchers(1);
  ASSERT_TRUE(eventually([&] { return exits().size() == 1; }));
  EXPECT_EQ(exits()[0].second, nlohmann::json({{"kind", "mpv"}}));
  EXPECT_FALSE(state->player_session("mpv"));
  // The kind is no longer watched: the same pid can be tracked afresh.
  EXPECT_TRUE(state->watch_player("mpv", pid));
}

TEST_F(Sessions, ANewerWatcherSilencesTheOldOne) {
  const auto p = start_standin("p"), q = start_standin("q");
  ep::track_player_process(*state, "mpv", p);
  // Tracking another pid of the same kind raises the watch number from 1 to 2. The watcher of p
  // keeps waiting until its next check, where it finds itself replaced.
  ep::track_player_process(*state, "mpv", q);
  EXPECT_TRUE(state->is_current_watch("mpv", 2));
  kill_player(p);
  // Both watchers are waiting, hence 2. Afterwards that of p is gone and that of q waits again,
  // which leaves a count of 1.
  pass_watchers(2);
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() == 1; })) << "the watcher of p ended";
  EXPECT_TRUE(exits().empty()) << "no event for p";
  kill_player(q);
  pass_watchers(1);
  ASSERT_TRUE(eventually([&] { return exits().size() == 1; }));
}

TEST_F(Sessions, ASessionOfAnotherProcessStaysAndNothingIsSent) {
  const auto p = start_standin("p"), q = start_standin("q");
  // The session names q while the watcher follows p, as when a newer player has taken over the
  // session. The exit of p must then not remove what belongs to q.
  state->store_player_session("vlc", ep::PlayerSession{"", q});
  ep::track_player_process(*state, "vlc", p);
  kill_player(p);
  pass_watchers(1);
  ASSERT_TRUE(eventually([&] { return clock->pending_waits() == 0; })) << "the watcher ended";
  EXPECT_TRUE(exits().empty());
  ASSERT_TRUE(state->player_session("vlc"));
  EXPECT_EQ(state->player_session("vlc")->pid, q);
  // Registering the same pid again is refused while its entry exists. After a reported exit the
  // entry is cleared and the same call succeeds.
  EXPECT_FALSE(state->watch_player("vlc", p)) << "the watched entry stays";
}

TEST_F(Sessions, KindsAreWatchedApart) {
  const auto p = start_standin("p"), q = start_standin("q");
  state->store_player_session("mpv", ep::PlayerSession{"", p});
  state->store_player_session("vlc", ep::PlayerSession{"", q});
  ep::track_player_process(*state, "mpv", p);
  ep::track_player_process(*state, "vlc", q);
  // Only q ends, but both watchers are let through a check, so that of mpv has had its chance to
  // report wrongly.
  kill_player(q);
  pass_watchers(2);
  ASSERT_TRUE(eventually([&] { return exits().size() == 1; }));
  EXPECT_EQ(exits()[0].second["kind"], "vlc");
  EXPECT_TRUE(state->player_session("mpv"));
  // Numbers are counted per kind: both watches are number 1, and the end of one leaves the other
  // current.
  EXPECT_TRUE(state->is_current_watch("mpv", 1));
}

TEST_F(Sessions, LaunchLocksSerialiseOneKindOnly) {
  // Shared ownership keeps the list and its mutex alive for each copy of the callback, which is
  // called from coroutines and from another thread's run.
  auto order = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto note = [order, mu](std::string s) {
    std::lock_guard lock(*mu);
    order->push_back(std::move(s));
  };
  auto first = state->launch_lock_for("mpv");
  EXPECT_EQ(first, state->launch_lock_for("mpv")) << "one lock per kind, never replaced";
  // The permit is kept outside the coroutine that acquires it. Otherwise it would be released when
  // that coroutine returns, and the lock would be free again before the waiters start.
  auto held = std::make_shared<std::optional<ep::LaunchLock::Permit>>();
  run_sync(*rt, [](std::shared_ptr<ep::LaunchLock> l, auto held) -> boost::asio::awaitable<int> {
    held->emplace(co_await l->acquire());
    co_return 0;
  }(first, held));
  // Lock, callback and name are parameters because a coroutine copies its parameters into its own
  // frame. Captures would stay in the lambda object and depend on its lifetime.
  auto waiter = [](std::shared_ptr<ep::LaunchLock> l, std::function<void(std::string)> note,
                   std::string name) -> boost::asio::awaitable<int> {
    auto permit = co_await l->acquire();
    note(name);
    co_return 0;
  };
  // This call blocks until the permit is free, so it needs a thread of its own while the test goes
  // on.
  auto second = std::async(std::launch::async, [&] { return run_sync(*rt, waiter(first, note, "mpv")); });
  // Finishing here while the mpv permit is still held proves that the kinds do not share a lock;
  // with a shared one this line would hang.
  run_sync(*rt, waiter(state->launch_lock_for("vlc"), note, "vlc"));
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "waits for the permit";
  // Emptying the optional destroys the permit, and that lets the waiting coroutine go on.
  held->reset();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*order, (std::vector<std::string>{"vlc", "mpv"}));
}

}  // namespace
}  // namespace nk::test
