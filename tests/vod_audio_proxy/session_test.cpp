// Registrations and their sessions, with stand-in ffmpeg scripts: one remux
// at a time on one server, which titles ffmpeg reads itself, the refusals,
// unregistering, the stop at exit, and a server that died.
#include "vod_audio_proxy/fixture.hpp"

#include <regex>

using namespace nk::test;
namespace remux = app_lib::vod_audio_proxy;

namespace {

class RemuxSessionTest : public RemuxTest {
protected:
  std::string idle(const std::string& name = "idle") { return standin(name, "printf x\nexec /bin/sleep 600\n"); }
  std::size_t targets() {
    std::lock_guard lock(impl().forward_targets->mu);
    return impl().forward_targets->sessions.size();
  }
  Upstream up{[](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "title"); }};
};

TEST_F(RemuxSessionTest, OneRemuxAtATimeOnOnePort) {
  auto first = register_ok(forwarded_url(up, "/a.mkv"), idle("first"));
  const std::string id1 = first["sessionId"];
  EXPECT_TRUE(std::regex_match(id1, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(first["playbackUrl"], "http://127.0.0.1:" + std::to_string(port_of(first)) + "/live/" + id1);
  const int pid1 = pid_of("first");
  LocalClient player(port_of(first), "GET", path_of(first), host_of(first));
  ASSERT_TRUE(player.read_head());

  auto second = register_ok(forwarded_url(up, "/b.mkv"), idle("second"));
  // Signalled before the next one was started, whatever its tasks were doing.
  EXPECT_FALSE(running_unsignalled(pid1));
  EXPECT_NE(second["sessionId"], id1);
  EXPECT_EQ(port_of(second), port_of(first));
  EXPECT_EQ(targets(), 1u);
  EXPECT_EQ(current()->token, second["sessionId"]);
  EXPECT_TRUE(eventually([&] { return process_gone(pid1); }));
  EXPECT_TRUE(player.read_to_end(10s).has_value());  // the replaced player's answer ends

  for (const auto& path : {path_of(first), forward_path(first)}) {
    auto stale = simple_request(port_of(first), "GET", path, host_of(first));
    EXPECT_EQ(stale.status, 404) << path;
    EXPECT_EQ(stale.body, "unknown session") << path;
  }
  EXPECT_TRUE(details_for(id1).empty());  // a replaced session never reports
}

TEST_F(RemuxSessionTest, ATitleOnThisMachineIsReadDirectlyAnyOtherThroughTheForwardRoute) {
  struct Case {
    std::string url;
    bool direct;
  } cases[] = {
      {up.url("/t.mkv"), true},
      {"http://localhost:" + std::to_string(up.port()) + "/t.mkv", true},
      {forwarded_url(up, "/t.mkv"), false},
      {"https://127.0.0.1:" + std::to_string(up.port()) + "/t.mkv", false},
  };
  const auto ffmpeg = idle("reader");
  for (const auto& c : cases) {
    Reg r;
    r.url = c.url;
    r.ffmpeg = ffmpeg;
    r.index = 2;
    r.start = 12.5;
    r.transcode = true;
    r.authorization = "Bearer secret";
    std::filesystem::remove(dir / "reader.pid");
    auto reg = register_ok(r);
    pid_of("reader");  // it has written its arguments
    const std::string input = c.direct ? c.url : "http://" + host_of(reg) + forward_path(reg);
    EXPECT_EQ(args_of("reader"), remux::ffmpeg_remux_args(input, 2, 12.5, true)) << c.url;
    auto s = current();
    EXPECT_EQ(s->user_agent.has_value(), !c.direct) << c.url;
    EXPECT_EQ(s->authorization.has_value(), !c.direct) << c.url;
    EXPECT_TRUE(impl().forward_targets->find(reg["sessionId"])) << c.url;
  }
}

TEST_F(RemuxSessionTest, RefusalsAndWhatTheyLeaveRunning) {
  auto reg = register_ok(forwarded_url(up, "/a.mkv"), idle());
  const int pid = pid_of("idle");

  // Refused before anything is touched: the running remux goes on.
  EXPECT_EQ(register_error("ftp://127.0.0.1/t.mkv", idle()), "OTHER:url must be http or https");
  EXPECT_EQ(register_error("no address at all", idle()), "OTHER:relative URL without a base");
  EXPECT_EQ(register_error("/a:b", idle()), "OTHER:relative URL without a base");
  EXPECT_EQ(register_error("http://", idle()), "OTHER:empty host");
  EXPECT_EQ(current()->token, reg["sessionId"]);
  EXPECT_TRUE(running_unsignalled(pid));

  // No capable ffmpeg anywhere: the running remux has been stopped anyway.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(register_error(forwarded_url(up, "/b.mkv"), (dir / "missing").string()),
            "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(current());
  EXPECT_EQ(targets(), 0u);
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());
}

// With nothing known yet, the program the search probes first starts its
// remux beside the probes; one the verdict passes over is killed, and no
// program starts its remux twice.
TEST_F(RemuxSessionTest, AColdRegistrationStartsTheFirstCandidateBesideItsProbes) {
  // Only what each case puts there: the machine's own ffmpeg stays out.
  ScopedEnv path("PATH", (dir / "exe").string());
  // Notes each remux it starts in "<name>.pids", then plays until killed.
  auto program = [&](const std::filesystem::path& where, bool capable) {
    const std::string listings = capable ? capable_listings()
                                         : "case \"$2\" in -demuxers|-decoders) echo ' D  matroska'; exit 0;; esac\n";
    const auto pids = dir / (where.filename().string() + ".pids");
    return write_script(where, listings + "echo $$ >> '" + pids.string() + "'\nprintf x\nexec /bin/sleep 600\n").string();
  };
  auto starts = [&](const std::string& name) {
    std::vector<int> out;
    std::istringstream in(read_file(dir / (name + ".pids")));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  };
  struct Case {
    const char* what;
    bool custom_capable;
    bool sidecar;  // a capable sidecar beside the program
    const char* error;  // the registration's refusal, or none
  } cases[] = {
      {"a capable custom path", true, true, nullptr},
      {"an incapable custom path before a capable sidecar", false, true, nullptr},
      {"nothing capable", false, false,
       "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string custom_name = "custom" + std::to_string(round);
    const std::string sidecar_name = "corvexia-ffmpeg";
    std::filesystem::remove(dir / "exe" / sidecar_name);
    std::filesystem::remove(dir / (sidecar_name + ".pids"));
    if (c.sidecar) program(dir / "exe" / sidecar_name, true);
    const auto custom = program(dir / custom_name, c.custom_capable);
    ++round;

    if (c.error) {
      EXPECT_EQ(register_error(forwarded_url(up, "/t.mkv"), custom), c.error);
      EXPECT_EQ(targets(), 0u);
      EXPECT_FALSE(current());
    } else {
      auto reg = register_ok(forwarded_url(up, "/t.mkv"), custom);
      LocalClient player(port_of(reg), "GET", path_of(reg), host_of(reg));
      ASSERT_TRUE(player.read_head());
      EXPECT_TRUE(player.read_some(10s));
      unregister(reg["sessionId"]);
    }
    // The custom program was tried first, and started its remux once.
    const auto early = starts(custom_name);
    ASSERT_EQ(early.size(), 1u);
    if (!c.custom_capable) EXPECT_TRUE(eventually([&] { return process_gone(early[0]); }));
    // The sidecar started a remux only when the verdict chose it.
    EXPECT_EQ(starts(sidecar_name).size(), c.sidecar && !c.custom_capable ? 1u : 0u);
  }
}

TEST_F(RemuxSessionTest, AProgramThatVanishedAfterItsProbeFailsToStart) {
  const auto ffmpeg = idle("vanishing");
  EXPECT_EQ(available(ffmpeg)["available"], true);
  std::filesystem::remove(ffmpeg);
  EXPECT_EQ(register_error("HTTP://127.0.0.1:9/t.mkv", ffmpeg), "OTHER:failed to spawn ffmpeg: No such file or directory");
  EXPECT_EQ(targets(), 0u);
  EXPECT_FALSE(current());
  std::lock_guard lock(impl().server_mu);
  EXPECT_TRUE(impl().server && impl().server->running());
}

TEST_F(RemuxSessionTest, UnregisterStopsQuietlyAndIgnoresUnknownIds) {
  auto reg = register_ok(forwarded_url(up, "/a.mkv"), idle());
  const int pid = pid_of("idle");
  const std::string id = reg["sessionId"];
  unregister("not-a-session");
  EXPECT_TRUE(running_unsignalled(pid));
  unregister(id);
  EXPECT_FALSE(running_unsignalled(pid));
  unregister(id);  // twice is harmless
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(current());
  EXPECT_EQ(targets(), 0u);
  EXPECT_EQ(simple_request(port_of(reg), "GET", path_of(reg), host_of(reg)).body, "unknown session");
  clock->advance(700s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(id).empty());
}

TEST_F(RemuxSessionTest, TwoRegistrationsAtOnceLeaveTheLaterOne) {
  const auto a = idle("a"), b = idle("b");
  auto one = std::async(std::launch::async, [&] { return register_ok(forwarded_url(up, "/a.mkv"), a); });
  auto two = std::async(std::launch::async, [&] { return register_ok(forwarded_url(up, "/b.mkv"), b); });
  auto r1 = one.get();
  auto r2 = two.get();
  ASSERT_TRUE(current());
  const std::string kept = current()->token;
  EXPECT_TRUE(kept == r1["sessionId"] || kept == r2["sessionId"]);
  EXPECT_EQ(targets(), 1u);
  // The replaced one was killed before the later registration returned,
  // perhaps before it could even note its pid.
  const std::string noted = read_file(dir / (kept == r1["sessionId"] ? "b.pid" : "a.pid"));
  if (!noted.empty() && noted.back() == '\n') {
    const int pid = std::stoi(noted);
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  }
}

TEST_F(RemuxSessionTest, TheExitStopsEveryRemuxWithoutAReport) {
  auto reg = register_ok(forwarded_url(up, "/a.mkv"), idle());
  const int pid = pid_of("idle");
  remux::shutdown_remux_sessions(*state);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(current());
  EXPECT_EQ(targets(), 0u);
  clock->advance(700s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());
}

TEST_F(RemuxSessionTest, ADeadServerIsStartedAgainOnTheNextRegistration) {
  auto first = register_ok(forwarded_url(up, "/a.mkv"), idle());
  {
    std::lock_guard lock(impl().server_mu);
    impl().server->shutdown();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl().server_mu);
    return !impl().server->running();
  }));
  auto second = register_ok(forwarded_url(up, "/b.mkv"), idle());
  EXPECT_NE(port_of(second), port_of(first));
  LocalClient player(port_of(second), "GET", path_of(second), host_of(second));
  ASSERT_TRUE(player.read_head());
  EXPECT_EQ(player.status(), 200);
  EXPECT_EQ(player.read_some().value_or(""), "x");
}

}  // namespace
