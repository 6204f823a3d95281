// Sessions, the loopback route and the upstream pump, with a pass-through
// stand-in for ffmpeg so that the bytes a player receives are the upstream's.
#include "audio_proxy/fixture.hpp"
#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"

#include <boost/asio/post.hpp>

#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>

using namespace nk::test;

namespace {

class TranscodeSessionTest : public TranscoderTest {};

TEST_F(TranscodeSessionTest, OneTranscodeAtATimeOnOnePort) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  const auto ffmpeg = cat_ffmpeg();
  auto first = register_ok(up.url("/a"), ffmpeg);
  const std::string id1 = first["sessionId"];
  EXPECT_TRUE(std::regex_match(id1, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(first["localUrl"], "http://127.0.0.1:" + std::to_string(port_of(first)) + "/live/" + id1);
  const int pid1 = pid_of("cat-ffmpeg");
  std::filesystem::remove(dir / "cat-ffmpeg.pid");

  auto second = register_ok(up.url("/b"), ffmpeg);
  EXPECT_NE(second["sessionId"], id1);
  EXPECT_EQ(port_of(second), port_of(first));
  {
    std::lock_guard lock(impl().sessions_mu);
    EXPECT_EQ(impl().sessions.size(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return process_gone(pid1); }));

  auto stale = simple_request(port_of(first), "GET", path_of(first), host_of(first));
  EXPECT_EQ(stale.status, 404);
  EXPECT_EQ(stale.body, "unknown session");
  EXPECT_EQ(stale.headers["access-control-allow-origin"], "*");
  EXPECT_TRUE(details_for(id1).empty());  // a replaced session never reports
}

TEST_F(TranscodeSessionTest, LiveRouteChecksHostAndAnswersPreflight) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  auto reg = register_ok(up.url("/a"), cat_ffmpeg());
  const auto port = port_of(reg);
  const std::string path = path_of(reg);

  for (std::optional<std::string> bad : {std::optional<std::string>(), std::optional<std::string>("localhost:" + std::to_string(port)),
                                         std::optional<std::string>("127.0.0.1"),
                                         std::optional<std::string>("127.0.0.1:" + std::to_string(port + 1))}) {
    auto r = simple_request(port, "GET", path, bad);
    EXPECT_EQ(r.status, 403) << bad.value_or("<none>");
    EXPECT_EQ(r.body, "forbidden");
    EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
  }

  LocalClient ok(port, "GET", path, host_of(reg));
  ASSERT_TRUE(ok.read_head());
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.header("content-type").value_or(""), "video/mp2t");
  EXPECT_EQ(ok.header("access-control-allow-origin").value_or(""), "*");

  auto pre = simple_request(port, "OPTIONS", "/live/00000000000000000000000000000000", std::nullopt);
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(pre.headers["access-control-allow-methods"], "GET, OPTIONS");

  EXPECT_EQ(simple_request(port, "GET", "/other", host_of(reg)).status, 404);
  EXPECT_EQ(simple_request(port, "POST", path, host_of(reg)).status, 405);
}

TEST_F(TranscodeSessionTest, UnregisterEndsTheSessionAndIgnoresUnknownIds) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  auto reg = register_ok(up.url("/a"), cat_ffmpeg());
  const int pid = pid_of("cat-ffmpeg");
  const std::string id = reg["sessionId"];

  unregister("not-a-session");
  unregister(id);
  unregister(id);  // twice is harmless
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(impl().current->get());
  EXPECT_EQ(simple_request(port_of(reg), "GET", path_of(reg), host_of(reg)).status, 404);
  EXPECT_TRUE(details_for(id).empty());
}

TEST_F(TranscodeSessionTest, RegistrationErrors) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  auto reg = register_ok(up.url("/a"), cat_ffmpeg());
  const int pid = pid_of("cat-ffmpeg");

  // Refused before anything is touched: the running session survives.
  EXPECT_EQ(register_error("ftp://127.0.0.1/x", cat_ffmpeg()), "OTHER:url must be http or https");
  EXPECT_EQ(register_error("no address at all", cat_ffmpeg()), "OTHER:relative URL without a base");
  EXPECT_EQ(register_error("/a:b", cat_ffmpeg()), "OTHER:relative URL without a base");
  EXPECT_EQ(register_error("http://", cat_ffmpeg()), "OTHER:empty host");
  EXPECT_EQ(impl().current->get()->id, reg["sessionId"]);
  EXPECT_FALSE(process_gone(pid));

  // Nothing on the search path, no sidecar: the custom path's error wins over
  // the generic one, and the running session has been stopped already.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(register_error(up.url("/b"), "/nonexistent/ffmpeg"), "NOT_FOUND:No such file or directory");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(impl().current->get());
  EXPECT_EQ(register_error(up.url("/b"), std::nullopt), "NOT_FOUND:ffmpeg binary not found");
}

TEST_F(TranscodeSessionTest, NewestPlayerTakesOverFromOneThatStoppedReading) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_endless(c, up); });
  auto reg = register_ok(up.url("/live"), cat_ffmpeg());
  auto session = impl().current->get();

  LocalClient a(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(a.read_head());
  ASSERT_TRUE(a.read_some());
  // A stops reading; once its queue is full the pump waits on it.
  ASSERT_TRUE(eventually([&] { return session->awaiting_client.load(); }, 20s));

  LocalClient b(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(b.read_head());
  EXPECT_EQ(b.status(), 200);
  auto got = b.read_some(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->front(), 'G');

  // A's answer ends once it has read what was queued for it.
  EXPECT_TRUE(a.read_to_end(30s).has_value());
  // B keeps receiving.
  EXPECT_TRUE(b.read_some(10s));
}

// A player that paused with its queue full, while the stdout pump waits in
// the hand-over: however the session ends, the player gets what was queued
// and then the end of its answer, without any further call.
TEST_F(TranscodeSessionTest, AFullQueueStillEndsWithTheSession) {
  enum class End { ffmpeg_exit, upstream_error, unregister };
  struct Case {
    const char* name;
    End how;
    std::optional<std::string> report;
  } cases[] = {
      {"ffmpeg exits", End::ffmpeg_exit, "OTHER:ffmpeg exited with exit code: 143"},
      {"upstream fails", End::upstream_error, "OTHER:upstream sent no data"},
      {"unregistered", End::unregister, std::nullopt},
  };
  // Its output does not wait for its input, so the queue fills while the
  // upstream still has sent nothing.
  const auto ffmpeg = standin("zero-ffmpeg", "exec /bin/cat /dev/zero\n");
  for (const auto& c : cases) {
    Gate end_body;
    Upstream up([&](UpstreamConn& conn, const UpstreamRequest&) {
      // A body without a length, which ends (empty) when the gate opens.
      if (conn.send_head(200, {{"Content-Type", "video/mp2t"}})) end_body.wait(up);
    });
    std::filesystem::remove(dir / "zero-ffmpeg.pid");
    auto reg = register_ok(up.url("/zero"), ffmpeg);
    const std::string id = reg["sessionId"];
    const int pid = pid_of("zero-ffmpeg");
    auto session = impl().current->get();
    LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
    ASSERT_TRUE(player.read_head()) << c.name;
    ASSERT_TRUE(player.read_some()) << c.name;
    ASSERT_TRUE(eventually([&] { return session->awaiting_client.load(); }, 20s)) << c.name;

    switch (c.how) {
      case End::ffmpeg_exit: ::kill(pid, SIGTERM); break;
      case End::upstream_error: end_body.open(); break;
      case End::unregister: unregister(id); break;
    }
    if (c.report) {
      EXPECT_EQ(wait_detail(id).value_or("<none>"), *c.report) << c.name;
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(player.read_to_end(10s).has_value()) << c.name << ": the answer did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << c.name;
    unregister(id);
  }
}

// Quick rounds of registering, unregistering and replacing, with every
// ffmpeg this process started sampled all along (about every millisecond): an
// older one is always signalled before a newer one runs.
TEST_F(TranscodeSessionTest, NeverTwoFfmpegRunningAtOnce) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) {
    if (!c.send_head(200, {{"Content-Type", "video/mp2t"}})) return;
    while (!up.stopping() && c.send("x")) std::this_thread::sleep_for(20ms);
  });
  // Each one looks for an older one still running unsignalled, then notes its
  // pid (quicker to read than a scan of every process) and becomes cat. The
  // check comes first so that a stop of this round cannot cut it short. An
  // older one seen running is looked at again a moment later: a SIGKILL being
  // delivered leaves an instant where it is neither pending nor exiting yet,
  // and on a loaded machine that instant can last a while; one never
  // signalled stays for the whole second.
  const auto started = dir / "started";
  const auto seen_at_start = dir / "overlaps";
  // (Shell builtins only, but for the second looks: the check must be quick.)
  const auto ffmpeg = standin("round-ffmpeg",
                              "alive() {\n"
                              "  read -r comm 2>/dev/null < /proc/$1/comm || return 1\n"
                              "  case \"$comm\" in cat|round-ffmpeg) ;; *) return 1 ;; esac\n"
                              "  read -r stat 2>/dev/null < /proc/$1/stat || return 1\n"
                              "  set -- ${stat##*\") \"}\n"
                              "  case \"$1\" in Z|X|x) return 1 ;; esac\n"
                              "  [ $(( $7 & 4 )) -eq 0 ] || return 1\n"  // exiting
                              "  while read -r key mask; do\n"
                              "    case \"$key\" in SigPnd:|ShdPnd:) [ $(( 0x$mask & 256 )) -eq 0 ] || return 1 ;; esac\n"
                              "  done 2>/dev/null < /proc/$1/status\n"  // SIGKILL pending
                              "  return 0\n"
                              "}\n"
                              "touch '" + started.string() + "'\n"
                              "while read -r p; do\n"
                              "  [ \"$p\" != $$ ] || continue\n"
                              "  n=0\n"
                              "  while [ $n -lt 50 ] && alive \"$p\"; do sleep 0.02; n=$((n + 1)); done\n"
                              "  [ $n -lt 50 ] || echo \"$p\" >> '" + seen_at_start.string() + "'\n"
                              "done 2>/dev/null < '" + started.string() + "'\n"
                              "echo $$ >> '" + started.string() + "'\n"
                              "exec /bin/cat\n");
  ASSERT_EQ(available(ffmpeg)["source"], "custom");  // found once; no probe runs during the rounds

  std::atomic<bool> done{false};
  std::atomic<int> samples{0};
  std::vector<std::pair<int, int>> overlaps;  // (older, newer)
  std::thread sampler([&] {
    std::vector<int> pids;
    std::vector<bool> over;  // by start, not by pid: a pid may come back
    while (!done.load()) {
      std::istringstream in(read_file(started));
      int pid;
      for (std::size_t i = 0; in >> pid; ++i)
        if (i >= pids.size()) pids.push_back(pid), over.push_back(false);
      std::vector<std::size_t> running;
      for (std::size_t i = 0; i < pids.size(); ++i) {
        if (over[i]) continue;
        if (running_unsignalled(pids[i])) running.push_back(i);
        else over[i] = true;  // signalled, exiting or gone: for good
      }
      // One seen running earlier in this sample may have been signalled
      // since: only one still running after the newer was seen counts.
      for (std::size_t k = 0; k + 1 < running.size(); ++k)
        if (running_unsignalled(pids[running[k]])) overlaps.emplace_back(pids[running[k]], pids[running.back()]);
      samples.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  auto announced = [&] {
    const std::string all = read_file(started);
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  };
  std::string last;
  for (int i = 0; i < 100; ++i) {
    auto reg = register_ok(up.url("/round/" + std::to_string(i)), ffmpeg);
    last = reg["sessionId"];
    // Running, not merely forked, before it is stopped or replaced.
    ASSERT_TRUE(eventually([&] { return announced() == i + 1; })) << "round " << i;
    if (i % 2 == 0) unregister(last);  // otherwise the next registration replaces it
  }
  unregister(last);
  done.store(true);
  sampler.join();
  EXPECT_GT(samples.load(), 100);
  EXPECT_EQ(read_file(seen_at_start), "") << "older ffmpeg still running when a newer one started";
  EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " samples saw two, first " << overlaps.front().first
                                << " still running with " << overlaps.front().second;
}

// Under load a session's own tasks may not get a turn for a while; its
// ffmpeg must still be signalled by the time the teardown returns, and so
// before any later registration starts the next one.
TEST_F(TranscodeSessionTest, ABusySessionsFfmpegIsKilledByTheTeardownItself) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  for (bool replace : {false, true}) {
    std::filesystem::remove(dir / "cat-ffmpeg.pid");
    auto reg = register_ok(up.url("/a"), cat_ffmpeg());
    const int pid = pid_of("cat-ffmpeg");
    auto session = impl().current->get();
    ASSERT_TRUE(eventually([&] { return session->watch_phase.load() >= 1; }));  // the watchdog owns the child
    // Hold the session's strand, so none of its tasks can run.
    std::promise<void> release;
    std::atomic<bool> held{false};
    boost::asio::post(session->strand, [&held, released = release.get_future().share()] {
      held.store(true);
      released.wait();
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    if (replace) register_ok(up.url("/b"), cat_ffmpeg());
    else unregister(reg["sessionId"]);
    EXPECT_FALSE(running_unsignalled(pid)) << (replace ? "replaced" : "unregistered");
    release.set_value();
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  }
}

TEST_F(TranscodeSessionTest, ADeadServerIsReplacedOnTheNextRegistration) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  auto first = register_ok(up.url("/a"), cat_ffmpeg());
  {
    std::lock_guard lock(impl().server_mu);
    impl().server->shutdown();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl().server_mu);
    return !impl().server->running();
  }));
  auto second = register_ok(up.url("/b"), cat_ffmpeg());
  LocalClient c(port_of(second), "GET", path_of(second), host_of(second));
  ASSERT_TRUE(c.read_head());
  EXPECT_EQ(c.status(), 200);
}

TEST_F(TranscodeSessionTest, FollowsFiveRedirectsButNotSix) {
  Gate gate;
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& r) {
    int i = 0, n = 0;
    std::sscanf(r.target.c_str(), "/r/%d/%d", &i, &n);
    if (i < n) {
      c.reply(302, "", {{"Location", "/r/" + std::to_string(i + 1) + "/" + std::to_string(n)}});
    } else if (gate.wait(up)) {
      c.reply(200, "redirected-body");
    }
  });
  auto reg = register_ok(up.url("/r/0/5"), cat_ffmpeg());
  LocalClient c(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(c.read_head());
  gate.open();
  EXPECT_EQ(c.read_to_end(20s).value_or("<cut>"), "redirected-body");
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());

  auto six = register_ok(up.url("/r/0/6"), cat_ffmpeg());
  EXPECT_EQ(wait_detail(six["sessionId"]).value_or(""), "OTHER:upstream status 302");
  auto reqs = up.requests();
  EXPECT_EQ(reqs.back().target, "/r/5/6");
}

TEST_F(TranscodeSessionTest, AuthorizationStaysWithTheOrigin) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& r) {
    if (r.target == "/cross") c.reply(302, "", {{"Location", "http://localhost:" + std::to_string(up.port()) + "/end"}});
    else if (r.target == "/same") c.reply(302, "", {{"Location", "/end"}});
    else serve_and_hold(c, up);
  });
  struct Case {
    std::string start;
    bool second_has_auth;
  } cases[] = {{"/cross", false}, {"/same", true}};
  for (const auto& k : cases) {
    const auto before = up.requests().size();
    register_ok(up.url(k.start), cat_ffmpeg(), std::string("Bearer s3cret"));
    ASSERT_TRUE(eventually([&] { return up.requests().size() >= before + 2; })) << k.start;
    auto reqs = up.requests();
    EXPECT_EQ(reqs[before].header("authorization").value_or(""), "Bearer s3cret") << k.start;
    EXPECT_EQ(reqs[before + 1].header("authorization").has_value(), k.second_has_auth) << k.start;
    EXPECT_EQ(reqs[before + 1].header("user-agent").value_or(""), "test-agent") << k.start;
  }
}

TEST_F(TranscodeSessionTest, UpstreamFailuresAreReportedOnceWithoutTheAddress) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& r) {
    if (r.target == "/missing") c.reply(404, "gone");
    else if (r.target == "/no-location") c.send_head(302);
    else if (r.target == "/empty") c.reply(200, "");
    else if (r.target == "/cut") {
      c.send_head(200, {{"Content-Length", "1000"}});
      c.send("abc");
    }
  });
  struct Case {
    std::string url;
    std::string expected;  // a prefix
  } cases[] = {
      {up.url("/missing"), "OTHER:upstream status 404"},
      {up.url("/no-location"), "OTHER:upstream status 302"},
      {up.url("/empty"), "OTHER:upstream sent no data"},
      {up.url("/cut"), "OTHER:upstream stream error: "},
      {"http://user:secret@127.0.0.1:" + std::to_string(unused_port()) + "/live/x", "OTHER:upstream fetch failed: "},
  };
  for (const auto& c : cases) {
    auto reg = register_ok(c.url, cat_ffmpeg());
    const std::string id = reg["sessionId"];
    auto d = wait_detail(id);
    ASSERT_TRUE(d) << c.url;
    EXPECT_EQ(d->rfind(c.expected, 0), 0u) << *d;
    EXPECT_EQ(d->find("secret"), std::string::npos) << *d;
    EXPECT_EQ(d->find("127.0.0.1"), std::string::npos) << *d;
    std::this_thread::sleep_for(200ms);  // a second report would come right after the first
    EXPECT_EQ(details_for(id).size(), 1u) << c.url;
  }
}

TEST_F(TranscodeSessionTest, ASingleByteUpstreamEndsQuietly) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "x"); });
  auto reg = register_ok(up.url("/one"), cat_ffmpeg());
  auto session = impl().current->get();
  const int pid = pid_of("cat-ffmpeg");
  // cat ends with status 0 once its input ends: the session closes without a word.
  EXPECT_TRUE(eventually([&] { return process_gone(pid) && session->closed.load(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());
}

TEST_F(TranscodeSessionTest, ExitStopKillsEveryChild) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  auto reg = register_ok(up.url("/a"), cat_ffmpeg());
  const int pid = pid_of("cat-ffmpeg");
  // Give the watchdog time to own the child, the common case at exit.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl().current->get()->child_mu);
    return !impl().current->get()->child.has_value();
  }));
  app_lib::audio_proxy::shutdown_transcode_sessions(*state);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(impl().current->get());
  std::lock_guard lock(impl().sessions_mu);
  EXPECT_TRUE(impl().sessions.empty());
}

// The page that registered a transcode ends (its window ended it for not
// answering, or it crashed): its ffmpeg goes at once, without a word to the
// next page, and a registration of that page still under way ends too.
TEST_F(TranscodeSessionTest, APageThatEndsTakesItsTranscodeWithIt) {
  Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
  const auto ffmpeg = cat_ffmpeg();
  FakeApp app;
  app.states().manage(std::shared_ptr<app_lib::audio_proxy::AudioProxyState>(state.get(), [](auto*) {}));
  const app_lib::Module module = app_lib::audio_proxy::module();
  const auto& reg_cmd = *std::find_if(module.commands.begin(), module.commands.end(),
                                      [](const auto& c) { return c.name == "register_audio_transcode"; });
  auto register_from = [&](std::uint64_t process, std::chrono::milliseconds pid_wait = 10s) {
    std::filesystem::remove(dir / "cat-ffmpeg.pid");
    FakeInvocation inv(app, "register_audio_transcode", {{"url", up.url("/a")}, {"ffmpegPath", ffmpeg}});
    inv.page_process = process;
    app_lib::Args args(inv);
    nlohmann::json reg = run_sync(*rt, reg_cmd.async(args));
    return std::make_pair(std::string(reg["sessionId"]), read_pid(dir / "cat-ffmpeg.pid", pid_wait));
  };
  auto end_page = [&](std::uint64_t process) {
    module.page_ended(app, nk::fw::PageEnd{nk::fw::PageId{"main", process}, nk::fw::PageEndReason::Hung});
  };
  auto registered = [&] {
    std::lock_guard lock(impl().sessions_mu);
    return impl().sessions.size();
  };

  const auto [id, pid] = register_from(0);
  ASSERT_TRUE(running_unsignalled(pid));
  end_page(0);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_EQ(registered(), 0u);
  EXPECT_FALSE(impl().current->get());

  // The page loaded next plays on; a second word of the old page's end changes nothing.
  const auto [next_id, next_pid] = register_from(1);
  end_page(0);
  EXPECT_TRUE(running_unsignalled(next_pid));
  EXPECT_EQ(registered(), 1u);

  // A registration of the ended page that finishes afterwards ends at once.
  end_page(1);
  EXPECT_TRUE(eventually([&] { return process_gone(next_pid); }));
  // It may be ended before its stand-in has come as far as noting its pid.
  const auto [late_id, late_pid] = register_from(1, 2s);
  if (late_pid != 0) {
    EXPECT_TRUE(eventually([&] { return process_gone(late_pid); }));
  }
  EXPECT_EQ(registered(), 0u);
  std::this_thread::sleep_for(100ms);
  for (const auto& ended : {id, next_id, late_id}) EXPECT_TRUE(details_for(ended).empty());
}

// The program dies without any exit handling (a crash): its ffmpeg must not
// outlive it.
TEST(TranscodeProgramExit, NoFfmpegOutlivesTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying program is this test binary started again: it finds the folder
  // through its parent's pid.
  auto dir_of = [](pid_t owner) {
    return std::filesystem::temp_directory_path() / ("nk-orphan-" + std::to_string(owner));
  };
  EXPECT_EXIT(
      {
        const auto dir = dir_of(::getppid());
        std::filesystem::create_directories(dir);
        const auto script =
            write_script(dir / "orphan", "if [ \"$1\" = -version ]; then echo 'ffmpeg version x'; exit 0; fi\n"
                                         "echo $$ > '" + (dir / "orphan.pid").string() + "'\nexec /bin/sleep 600\n");
        Upstream up([&](UpstreamConn& c, const UpstreamRequest&) { serve_and_hold(c, up); });
        nk::rt::Runtime rt(2, 1);
        app_lib::audio_proxy::AudioProxyState state(rt);
        state.set_exe_dir(dir);
        run_sync(rt, app_lib::audio_proxy::register_audio_transcode(state, up.url("/a"), std::nullopt, std::nullopt,
                                                                    script.string()));
        read_pid(dir / "orphan.pid");
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  const auto dir = dir_of(::getpid());
  const int pid = read_pid(dir / "orphan.pid");
  ASSERT_GT(pid, 0);
  // No longer our child: whoever adopted it reaps it, so dead is enough.
  EXPECT_TRUE(eventually([&] { return process_dead(pid); }));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
