// One kind's download against the stand-in provider: the mirror passes,
// redirects and credentials, the faults a step can end with, the progress
// rate, the size cap and the cancel.
#include "warmup/fixture.hpp"

#include "safe_fetch/safe_fetch.hpp"

using namespace nk::test;

namespace {

constexpr auto kLive = WarmupKind::Live;

Json first_kind(const Json& status) { return status["kinds"][0]; }

std::vector<std::string> step_names(const Json& kind_status) {
  std::vector<std::string> out;
  for (const auto& f : kind_status["stagedFiles"]) out.push_back(f["step"]);
  return out;
}

// ---- the mirror passes ----------------------------------------------------------------

struct PassCase {
  const char* what;
  // Routes stay on the provider from one case to the next; a path given again takes the new
  // answer, as /a/cat does in the second case, 502 after 200.
  std::map<std::string, Answer> routes;
  std::vector<std::vector<std::string>> mirrors;  // per step ("categories", "streams"): paths, one per mirror
  const char* state;
  std::optional<std::uint32_t> winner;  // mirror indexes are 10, 11, ...
  const char* error;                    // when the kind failed
  std::vector<std::string> asked;       // the paths requested, in order
  std::vector<std::string> left;        // what the job directory holds at the end
};

// Pass m asks mirror m of the first step, then mirror m of the next, and wins when all of them
// answer. A failure starts the next pass from the first step again, so the staged files come from
// one mirror. In the third case /a/cat succeeds, /a/str gives 503, and the second pass fetches
// /b/cat anew before /b/str.
TEST_F(WarmupTest, MirrorPassesTryEachMirrorForEveryStepInTurn) {
  // In the fifth case the second pass stages /b/cat and then finds no second mirror for the
  // streams. That ends the kind with the last real failure, status 500, and leaves the categories
  // file of the unfinished pass in the directory.
  const std::vector<PassCase> cases = {
      {"the first mirror serves every step",
       {{"/a/cat", serve(200, "cats of a")}, {"/a/str", serve(200, "streams of a")}},
       {{"/a/cat", "/b/cat"}, {"/a/str", "/b/str"}}, "done", 10, nullptr, {"/a/cat", "/a/str"},
       {"live-categories.dat", "live-streams.dat"}},
      {"the first mirror answers 502, the second serves",
       {{"/a/cat", serve(502)}, {"/b/cat", serve(200, "cats of b")}, {"/b/str", serve(200, "streams of b")}},
       {{"/a/cat", "/b/cat"}, {"/a/str", "/b/str"}}, "done", 11, nullptr, {"/a/cat", "/b/cat", "/b/str"},
       {"live-categories.dat", "live-streams.dat"}},
      {"a mirror failing the second step loses the whole pass",
       {{"/a/cat", serve(200, "cats of a")}, {"/a/str", serve(503)}, {"/b/cat", serve(200, "cats of b")},
        {"/b/str", serve(200, "streams of b")}},
       {{"/a/cat", "/b/cat"}, {"/a/str", "/b/str"}}, "done", 11, nullptr, {"/a/cat", "/a/str", "/b/cat", "/b/str"},
       {"live-categories.dat", "live-streams.dat"}},
      {"every mirror fails: the last failure is the kind's",
       {{"/a/cat", serve(502)}, {"/b/cat", serve(404)}},
       {{"/a/cat", "/b/cat"}, {"/a/str", "/b/str"}}, "error", std::nullopt, "OTHER:upstream status 404",
       {"/a/cat", "/b/cat"}, {}},
      {"a step without a mirror for the pass ends the passes",
       {{"/a/cat", serve(200, "cats of a")}, {"/a/str", serve(500)}, {"/b/cat", serve(200, "cats of b")}},
       {{"/a/cat", "/b/cat"}, {"/a/str"}}, "error", std::nullopt, "OTHER:upstream status 500",
       {"/a/cat", "/a/str", "/b/cat"}, {"live-categories.dat"}},
      {"an empty 200 is no answer and leaves no file",
       {{"/a/cat", serve(200, "")}}, {{"/a/cat"}}, "error", std::nullopt, "OTHER:upstream sent no data",
       {"/a/cat"}, {}},
      {"no candidates", {}, {{}}, "error", std::nullopt, "OTHER:no candidates available", {}, {}},
      {"no steps", {}, {}, "error", std::nullopt, "OTHER:no candidates available", {}, {}},
  };
  const char* names[] = {"categories", "streams"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, answer] : c.routes) provider.route(path, answer);
    std::vector<WarmupStepSpec> steps;
    // The last two cases differ here: {{}} builds one step without candidates, {} builds no step,
    // and both must end with the same error.
    for (std::size_t s = 0; s < c.mirrors.size(); ++s) {
      std::vector<WarmupCandidate> cands;
      // Indexes start at 10 so that a position in the list, 0 or 1, could not pass for the mirror
      // index: the second candidate must be reported as 11.
      for (std::size_t m = 0; m < c.mirrors[s].size(); ++m)
        cands.push_back(candidate(provider.url(c.mirrors[s][m]), static_cast<std::uint32_t>(10 + m)));
      steps.push_back(step(names[s], cands, true));
    }
    const std::size_t seen_before = provider.seen().size();
    const std::size_t events_before = events().size();
    const Json started = start(job("p", {kind(kLive, steps)}, true));
    const std::string id = started["jobId"];
    const Json end = ended();
    // The job ends as done even when its kind failed; the failure shows in the kind's own state.
    ASSERT_EQ(end["state"], "done");
    const Json k = first_kind(end);
    EXPECT_EQ(k["state"], c.state);
    EXPECT_EQ(k["winningMirrorIndex"], c.winner ? Json(*c.winner) : Json(nullptr));
    EXPECT_EQ(k["error"], c.error ? Json(c.error) : Json(nullptr));
    auto asked = provider.paths();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(seen_before), asked.end()),
              c.asked);
    EXPECT_EQ(names_in(job_dir(id)), c.left);

    // One kind event, sent after the status already said the same; then the job's.
    ASSERT_TRUE(wait_events(events_before + 2));
    auto kind_events = events();
    kind_events.erase(kind_events.begin(), kind_events.begin() + static_cast<std::ptrdiff_t>(events_before));
    std::erase_if(kind_events, [](const Recorded& e) { return e.name == "nk:warmup-progress"; });
    ASSERT_EQ(kind_events.size(), 2u);
    const Recorded& ev = kind_events[0];
    EXPECT_EQ(ev.name, c.error ? "nk:warmup-kind-error" : "nk:warmup-kind-done");
    EXPECT_EQ(ev.payload["jobId"], id);
    EXPECT_EQ(ev.payload["playlistId"], "p");
    EXPECT_EQ(ev.payload["kind"], "live");
    EXPECT_EQ(first_kind(ev.status)["state"], c.state);
    if (c.error) {
      EXPECT_EQ(ev.payload["error"], c.error);
    } else {
      EXPECT_EQ(ev.payload["winningMirrorIndex"], *c.winner);
      EXPECT_EQ(ev.payload["stagedFiles"], k["stagedFiles"]);
      EXPECT_EQ(step_names(k), (std::vector<std::string>{"categories", "streams"}));
      // The winning pass's files hold that mirror's answers.
      const std::string mirror = *c.winner == 10 ? "a" : "b";
      EXPECT_EQ(slurp(k["stagedFiles"][0]["path"].get<std::string>()), "cats of " + mirror);
      EXPECT_EQ(slurp(k["stagedFiles"][1]["path"].get<std::string>()), "streams of " + mirror);
    }
    EXPECT_EQ(kind_events[1].name, "nk:warmup-done");
  }
}

// ---- redirects --------------------------------------------------------------------------

TEST_F(WarmupTest, RedirectsAreFollowedByHandFiveTimesAtMost) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Answer>> routes;
    const char* error;  // nullptr: the kind is done with the body "end"
    std::size_t requests;
  };
  // Builds the given number of redirects, prefix0 to prefix1 and so on, then a page at the last
  // number. With 5 hops /five/0 to /five/4 redirect and /five/5 serves the body, which makes six
  // requests.
  auto chain = [](const std::string& prefix, int hops) {
    std::vector<std::pair<std::string, Answer>> r;
    for (int i = 0; i < hops; ++i)
      r.emplace_back(prefix + std::to_string(i), redirect(302, prefix + std::to_string(i + 1)));
    r.emplace_back(prefix + std::to_string(hops), serve(200, "end"));
    return r;
  };
  // With six redirects the sixth request, for /six/5, gets another 302 and that becomes the
  // result; /six/6 is not asked. ../y/end resolved against /rel/x/start gives /rel/y/end. The
  // location with raw bytes has a route under its escaped form, so a client that escaped and
  // followed it would end as done and fail the case.
  const std::vector<Case> cases = {
      {"five redirects", chain("/five/", 5), nullptr, 6},
      {"a sixth 3xx is the final answer", chain("/six/", 6), "OTHER:upstream status 302", 6},
      {"a relative location", {{"/rel/x/start", redirect(307, "../y/end")}, {"/rel/y/end", serve(200, "end")}},
       nullptr, 2},
      {"304 with a location is followed like any 3xx",
       {{"/nm/start", redirect(304, "/nm/end")}, {"/nm/end", serve(200, "end")}}, nullptr, 2},
      {"3xx without a location", {{"/bare/start", serve(301)}}, "OTHER:upstream status 301", 1},
      {"a location that is not printable ASCII",
       {{"/odd/start", redirect(302, "/odd/\xC3\xA9")}, {"/odd/%C3%A9", serve(200, "end")}},
       "OTHER:upstream status 302", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, answer] : c.routes) provider.route(path, answer);
    const std::size_t before = provider.seen().size();
    // The candidate is the first route of the case; the others can be reached through a redirect
    // alone, so the request count is the number of hops taken plus one.
    start(job("p", {kind(kLive, {step("playlist", {candidate(provider.url(c.routes.front().first))})})}, true));
    const Json k = first_kind(ended());
    EXPECT_EQ(provider.seen().size() - before, c.requests);
    if (c.error) {
      EXPECT_EQ(k["error"], c.error);
    } else {
      ASSERT_EQ(k["state"], "done") << k.dump();
      EXPECT_EQ(slurp(k["stagedFiles"][0]["path"].get<std::string>()), "end");
    }
  }
}

TEST_F(WarmupTest, AuthorizationGoesOnlyToTheCandidatesOwnOriginWhileTheUserAgentGoesEverywhere) {
  // The second provider listens on another port: another origin on the same host.
  Provider other;
  // The path crosses origins twice: /start and /same on the candidate's origin, /elsewhere on the
  // other, /back on the first again. The credentials are left out for the third request and sent
  // again for the fourth, so they are decided per hop and not dropped for good at the first
  // foreign one.
  provider.route("/start", redirect(302, "/same"));
  provider.route("/same", redirect(302, other.url("/elsewhere")));
  other.route("/elsewhere", redirect(302, provider.url("/back")));
  provider.route("/back", serve(200, "list"));
  start(job("p", {kind(kLive, {step("playlist", {candidate(provider.url("/start"), 0, "Basic dXNlcjpwYXNz", "UA/1")})})}));
  ASSERT_EQ(first_kind(ended())["state"], "done");

  auto mine = provider.seen();
  auto theirs = other.seen();
  ASSERT_EQ(mine.size(), 3u);
  ASSERT_EQ(theirs.size(), 1u);
  for (const auto& s : mine) EXPECT_EQ(s.authorization, "Basic dXNlcjpwYXNz") << s.path;
  EXPECT_EQ(theirs[0].authorization, std::nullopt);
  for (const auto& s : mine) EXPECT_EQ(s.user_agent, "UA/1") << s.path;
  EXPECT_EQ(theirs[0].user_agent, "UA/1");
}

// A public mirror's redirect into this machine or its network is refused
// before anything is sent there; a public target is followed. 127.0.0.1
// stands in for a public host and every other target is a loopback one, so
// no request could leave the loopback interface even if one were sent; the
// test's resolver says "localhost" is a private address, which only the
// guard hears.
TEST_F(WarmupTest, APublicMirrorCannotRedirectToALocalHost) {
  namespace ip = boost::asio::ip;
  const std::map<std::string, std::string> names = {{"localhost", "10.0.0.1"}};
  auto guard = std::make_shared<app_lib::safe_fetch::ProbeEnv>();
  // Answers from the map alone, without a real lookup; a host it does not hold gives an error. The
  // captured names live in the function object and not in the coroutine, so the guard must outlive
  // a running lookup; the state is handed a shared pointer to it below.
  guard->resolve = [names](std::string host, std::uint16_t) -> boost::asio::awaitable<app_lib::safe_fetch::Resolution> {
    app_lib::safe_fetch::Resolution r;
    auto it = names.find(host);
    if (it == names.end()) r.error = "Name or service not known";
    else r.addresses.push_back(ip::make_address(it->second));
    co_return r;
  };
  guard->allowed = [](const ip::address& a) {
    return a == ip::make_address("127.0.0.1") || app_lib::safe_fetch::is_public_address(a);
  };
  state.set_redirect_guard(guard);

  const std::string port = std::to_string(provider.port());
  struct Case {
    const char* target;
    const char* error;  // nullptr: followed, the kind is done
  } cases[] = {
      {"http://127.0.0.2:{}/end", "BLOCKED:redirect to a non-public address"},
      {"http://localhost:{}/end", "BLOCKED:redirect to a non-public address"},
      {"http://[::1]:{}/end", "BLOCKED:redirect to a non-public address"},
      {"http://[::ffff:127.0.0.3]:{}/end", "BLOCKED:redirect to a non-public address"},
      {"http://127.0.0.1:{}/end", nullptr},
  };
  provider.route("/end", serve(200, "end"));
  for (const auto& c : cases) {
    std::string target = c.target;
    target.replace(target.find("{}"), 2, port);
    SCOPED_TRACE(target);
    provider.route("/hop", redirect(302, target));
    const std::size_t before = provider.seen().size();
    start(job("p", {kind(kLive, {step("playlist", {candidate(provider.url("/hop"))})})}, true));
    const Json k = first_kind(ended());
    if (c.error) {
      EXPECT_EQ(k["error"], c.error);
      // The one request is the /hop itself: the target was refused before anything reached the
      // provider.
      EXPECT_EQ(provider.seen().size() - before, 1u);
    } else {
      EXPECT_EQ(k["state"], "done") << k.dump();
      EXPECT_EQ(provider.seen().size() - before, 2u);
    }
  }
}

// The origin test that decides it: scheme, host and port, with the schemes'
// default ports filled in.
TEST(SameOrigin, SchemeHostAndPortWithDefaultPorts) {
  // Path, query and user info play no part, and the host is compared without regard to case. An
  // address that is no absolute URL has no origin, so it matches nothing, not even itself:
  // /relative against /relative is false.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"http://h.example/a", "http://h.example/b?x=1", true},
      {"http://h.example/a", "http://h.example:80/b", true},
      {"https://h.example/a", "https://h.example:443/b", true},
      {"http://h.example/a", "https://h.example/a", false},  // the http-to-https hop: 80 against 443
      {"http://h.example:8080/a", "http://h.example/a", false},
      {"http://h.example/a", "http://other.example/a", false},
      {"http://H.Example/a", "http://h.example/a", true},
      {"http://user:pw@h.example/a", "http://h.example/a", true},
      {"http://h.example/a", "not a url", false},
      {"/relative", "/relative", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(app_lib::warmup::same_origin(a, b), same) << a << " ~ " << b;
}

// ---- faults ------------------------------------------------------------------------------------

TEST_F(WarmupTest, FaultsOfOneStepEndTheKindWithTheirTextAndLeaveNoFile) {
  std::uint16_t closed_port;
  {
    // The block destroys the provider at once, which leaves a port number that was just in use and
    // has no listener.
    Provider gone;
    closed_port = gone.port();
  }
  Answer cut;
  cut.parts = {"only part"};
  cut.chunked = true;
  // With chunked set the answer states no length of its own, so this header is the one announced:
  // 100 bytes against the 9 sent.
  cut.headers.emplace_back("Content-Length", "100");
  provider.route("/cut", cut);
  provider.route("/ok", serve(200, "fine"));

  struct Case {
    const char* what;
    WarmupCandidate cand;
    const char* error;  // exact text, or nullptr for any "OTHER:" text of the client
    bool asked;         // whether the provider saw the request
  };
  // The first four are turned down before a request goes out. The two with a line break point at
  // /ok, which would answer 200, so sending them in spite of it would end the kind as done and
  // fail the case.
  const std::vector<Case> cases = {
      {"a line break in the user agent", candidate(provider.url("/ok"), 0, std::nullopt, "UA\r\nX-Injected: 1"),
       "OTHER:invalid header value", false},
      {"a line break in the authorization", candidate(provider.url("/ok"), 0, "Basic x\nX-Injected: 1"),
       "OTHER:invalid header value", false},
      {"not an address", candidate("not an address"), "OTHER:invalid address", false},
      {"not http", candidate("ftp://127.0.0.1/list"), "OTHER:unsupported scheme", false},
      {"nobody listening", candidate("http://127.0.0.1:" + std::to_string(closed_port) + "/x"), nullptr, false},
      {"a body shorter than announced", candidate(provider.url("/cut")), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = provider.seen().size();
    const std::string id = start(job("p", {kind(kLive, {step("streams", {c.cand}, true)})}, true))["jobId"];
    const Json k = first_kind(ended());
    EXPECT_EQ(k["state"], "error");
    const std::string error = k["error"];
    if (c.error) EXPECT_EQ(error, c.error);
    else EXPECT_TRUE(error.rfind("OTHER:", 0) == 0 && error.size() > 6) << error;
    EXPECT_EQ(provider.seen().size() - before, c.asked ? 1u : 0u);
    EXPECT_EQ(names_in(job_dir(id)), std::vector<std::string>{});
  }
}

// Two waits are told apart: /silent sends no head, /stalls sends a head and 10 bytes and then
// nothing. Both end by the clock of the fixture, with a text of their own.
TEST_F(WarmupTest, AnswerThatNeverStartsOrStallsTimesOutAfterTheJobsTimeOut) {
  Answer silent;
  silent.no_head = true;
  Answer stalls;
  stalls.parts = {"first part"};
  stalls.stall_after = true;
  stalls.chunked = true;  // no length, so the body is not complete
  provider.route("/silent", silent);
  provider.route("/stalls", stalls);
  const std::pair<const char*, const char*> cases[] = {
      {"/silent", "OTHER:timed out waiting for the response"},
      {"/stalls", "OTHER:timed out waiting for more of the response"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    const std::string id = start(job("p", {kind(kLive, {step("streams", {candidate(provider.url(path))}, true)})}, true))["jobId"];
    // The first 10 bytes have to be counted before the clock moves, or the time-out could strike
    // during the wait for the head and give the other text.
    if (std::string(path) == "/stalls")
      ASSERT_TRUE(until([&] { return first_kind(status())["bytes"] == 10; }));
    // Nothing ends on its own while the clock stands still.
    std::this_thread::sleep_for(50ms);
    // The sleep is real time, which must not count: the job's limits run on the fixture's clock.
    EXPECT_EQ(job_state(), "running");
    time_out();
    const Json k = first_kind(ended());
    EXPECT_EQ(k["error"], error);
    EXPECT_EQ(names_in(job_dir(id)), std::vector<std::string>{});
  }
}

TEST_F(WarmupTest, AnAnswerLargerThanTheCapIsRefusedAndRemoved) {
  // 256 KiB is 262144, the number in the error text.
  state.set_max_staged_bytes(256 * 1024);
  // This answer has no end, so the kind can finish only if the arriving bytes are counted against
  // the cap.
  Answer endless;
  endless.endless = true;
  Answer announced;
  announced.parts = {std::string(300 * 1024, 'y')};
  // The cap is inclusive: an answer of exactly 262144 bytes is kept, while one of 307200 is
  // refused.
  Answer at_cap;
  at_cap.parts = {std::string(256 * 1024, 'z')};
  provider.route("/endless", endless);
  provider.route("/announced", announced);
  provider.route("/at-cap", at_cap);
  const std::pair<const char*, const char*> cases[] = {
      {"/endless", "TOO_LARGE:upstream answer exceeds 262144 bytes"},
      {"/announced", "TOO_LARGE:upstream answer exceeds 262144 bytes"},
      {"/at-cap", nullptr},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    const std::string id = start(job("p", {kind(kLive, {step("streams", {candidate(provider.url(path))})})}, true))["jobId"];
    const Json k = first_kind(ended());
    if (error) {
      EXPECT_EQ(k["error"], error);
      EXPECT_EQ(names_in(job_dir(id)), std::vector<std::string>{});
    } else {
      EXPECT_EQ(k["state"], "done");
      EXPECT_EQ(fs::file_size(k["stagedFiles"][0]["path"].get<std::string>()), 256u * 1024);
    }
  }
}

// Small pieces are gathered before they are written and large ones go to the
// file as they come: whatever the mix, the file holds the answer's bytes in
// their order.
TEST_F(WarmupTest, TheStagedFileHoldsTheAnswerInOrderWhateverTheSizesOfItsPieces) {
  // The byte values repeat after 251 steps, which lines up with none of the piece sizes in KiB,
  // and the seed shifts the start: seed 10 begins with 310 % 251 = 59, seed 11 with 341 % 251 =
  // 90. Pieces swapped, lost or written twice therefore change the file.
  auto pattern = [](std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) % 251);
    return out;
  };
  const std::vector<std::vector<std::size_t>> layouts = {
      {3, 100 * 1024, 10, 300 * 1024, 5},  // small ones between large ones
      {200 * 1024, 64 * 1024, 1},          // large first, then one at the edge, then a byte
      {60 * 1024, 60 * 1024, 60 * 1024, 60 * 1024, 60 * 1024},  // gathered past the buffer's end
  };
  for (std::size_t n = 0; n < layouts.size(); ++n) {
    SCOPED_TRACE(n);
    Answer parted;
    std::string whole;
    for (std::size_t i = 0; i < layouts[n].size(); ++i) {
      parted.parts.push_back(pattern(layouts[n][i], static_cast<int>(n * 10 + i)));
      whole += parted.parts.back();
    }
    const std::string path = "/parted-" + std::to_string(n);
    provider.route(path, parted);
    start(job("p", {kind(kLive, {step("streams", {candidate(provider.url(path))}, true)})}, true));
    // The provider sends the first piece unasked and holds the next until release(), so five
    // pieces need four releases. Waiting for the running total before releasing keeps the pieces
    // apart: in the first layout 3, then 102403, 102413 and 409613. Without the wait they could
    // arrive joined and the mix of sizes would be lost.
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i + 1 < parted.parts.size(); ++i) {
      sent += parted.parts[i].size();
      ASSERT_TRUE(until([&] { return first_kind(status())["bytes"] == sent; }));
      provider.release();
    }
    const Json k = first_kind(ended());
    ASSERT_EQ(k["state"], "done");
    EXPECT_TRUE(slurp(k["stagedFiles"][0]["path"].get<std::string>()) == whole);
  }
}

// ---- progress -------------------------------------------------------------------------------

TEST_F(WarmupTest, ProgressFollowsEveryPieceInTheStatusAndGoesOutAtMostEvery150ms) {
  // Ten bytes in pieces of 4, 4 and 2; the provider waits for a release between them, so the test
  // can set the clock for each arrival.
  Answer parts;
  parts.parts = {"aaaa", "bbbb", "cc"};
  provider.route("/streams", parts);
  provider.route("/cats", serve(200, "categories"));
  start(job("p", {kind(kLive, {step("categories", {candidate(provider.url("/cats"))}, false),
                               step("streams", {candidate(provider.url("/streams"))}, true)})}));
  auto bytes_are = [&](std::uint64_t n) {
    return until([&] { return first_kind(status())["bytes"] == n; });
  };
  ASSERT_TRUE(bytes_are(4));
  EXPECT_EQ(first_kind(status())["totalBytes"], 10);
  // The second piece arrives 1 ms before the interval is over and sends nothing, though the status
  // already says 8. One more millisecond makes 150, so the third piece sends the event, with 10
  // bytes.
  clock->advance(149ms);
  provider.release();
  ASSERT_TRUE(bytes_are(8));
  EXPECT_TRUE(events_named("nk:warmup-progress").empty());
  clock->advance(1ms);
  provider.release();
  ASSERT_EQ(first_kind(ended())["state"], "done");

  // The categories step reported nothing; the streams step once, at 150 ms,
  // and not again at its end.
  auto progress = events_named("nk:warmup-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload,
            (Json{{"jobId", status()["jobId"]}, {"playlistId", "p"}, {"kind", "live"}, {"bytes", 10}, {"totalBytes", 10}}));
}

// The live kind reports progress and the other does not. Without a length the total stays 0 while
// the bytes count up, 5 and then 8; the step that does not emit leaves its kind's bytes at 0
// although its answer has 10.
TEST_F(WarmupTest, WithoutContentLengthTheTotalIsZeroAndStepsThatDoNotEmitReportNothing) {
  Answer chunked;
  chunked.parts = {"12345", "678"};
  chunked.chunked = true;
  provider.route("/chunked", chunked);
  provider.route("/plain", serve(200, "plain list"));
  start(job("p", {kind(kLive, {step("playlist", {candidate(provider.url("/chunked"))}, true)}),
                  kind(WarmupKind::Vod, {step("streams", {candidate(provider.url("/plain"))}, false)})}));
  ASSERT_TRUE(until([&] { return status()["kinds"][0]["bytes"] == 5; }));
  // 200 ms is past the 150 ms interval, so the second piece sends the one event.
  clock->advance(200ms);
  provider.release();
  const Json end = ended();
  EXPECT_EQ(end["kinds"][0]["state"], "done");
  EXPECT_EQ(end["kinds"][0]["bytes"], 8);
  EXPECT_EQ(end["kinds"][0]["totalBytes"], 0);
  EXPECT_EQ(end["kinds"][1]["state"], "done");
  EXPECT_EQ(end["kinds"][1]["bytes"], 0);
  auto progress = events_named("nk:warmup-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload["kind"], "live");
  EXPECT_EQ(progress[0].payload["bytes"], 8);
  EXPECT_EQ(progress[0].payload["totalBytes"], 0);
}

// ---- cancel -------------------------------------------------------------------------------------

TEST_F(WarmupTest, CancelMidBodyStopsAtOnceRemovesTheFilesAndSettlesTheKind) {
  Answer stalls;
  stalls.parts = {"part of the streams"};
  stalls.stall_after = true;
  stalls.chunked = true;  // no length, so the body is not complete
  provider.route("/cats", serve(200, "categories"));
  provider.route("/streams", stalls);
  const std::string id =
      start(job("p", {kind(kLive, {step("categories", {candidate(provider.url("/cats"))}),
                                   step("streams", {candidate(provider.url("/streams"))}, true)})}))["jobId"];
  // 19 bytes is the whole first part, so by now the categories file is finished and the streams
  // file is begun: the cancel has a complete and a partial file to remove.
  ASSERT_TRUE(until([&] { return first_kind(status())["bytes"] == 19; }));
  EXPECT_EQ(names_in(job_dir(id)), (std::vector<std::string>{"live-categories.dat", "live-streams.dat"}));

  app_lib::warmup::warmup_cancel(state, std::nullopt);
  // The clock stands still: only the cancel itself can end the wait for more.
  const Json end = ended(2s);
  // A cancel marks the job itself as cancelled, unlike a failed kind, after which the job is done.
  EXPECT_EQ(end["state"], "cancelled");
  EXPECT_EQ(first_kind(end)["state"], "error");
  EXPECT_EQ(first_kind(end)["error"], "OTHER:cancelled");
  // The job's directory goes, then the kind's event.
  ASSERT_TRUE(wait_events(1));
  EXPECT_FALSE(fs::exists(job_dir(id)));
  auto all = events();
  std::erase_if(all, [](const Recorded& e) { return e.name == "nk:warmup-progress"; });
  // The kind's error is the one event left: no nk:warmup-done stands beside it, as it would after
  // a job that ran to its end.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "nk:warmup-kind-error");
  EXPECT_EQ(all[0].payload["error"], "OTHER:cancelled");
  EXPECT_EQ(first_kind(all[0].status)["state"], "error");
}

// The cancel lands while the body's read and its watch race each other:
// whichever branch sees it first, the job ends, every time.
TEST_F(WarmupTest, CancelMidBodyEndsTheJobEveryTime) {
  Answer stalls;
  stalls.parts = {"part of the streams"};
  stalls.stall_after = true;
  stalls.chunked = true;
  provider.route("/streams", stalls);
  // The outcome depends on timing, so one round proves little; 200 rounds give either branch its
  // chance to see the cancel first.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id =
        start(job("p", {kind(kLive, {step("streams", {candidate(provider.url("/streams"))}, true)})}, true))["jobId"];
    ASSERT_TRUE(until([&] { return first_kind(status())["bytes"] == 19; }));
    app_lib::warmup::warmup_cancel(state, std::nullopt);
    const Json end = ended(5s);
    ASSERT_EQ(end["state"], "cancelled");
    ASSERT_EQ(first_kind(end)["error"], "OTHER:cancelled");
    // The status says cancelled before the job's cleanup is over. The next round must not start
    // until the job has left the count and its directory is gone, or two jobs could overlap.
    ASSERT_TRUE(until([&] { return state.impl().live_jobs == 0 && !fs::exists(job_dir(id)); }));
  }
}

TEST_F(WarmupTest, CancelWhileWaitingForAnAnswerSettlesTheKindAndAsksNoOtherMirror) {
  Answer silent;
  silent.no_head = true;
  provider.route("/silent", silent);
  provider.route("/vod", serve(200, "vod list"));
  // The second mirror is there to be left alone: a cancel is not a failure that moves on to the
  // next pass.
  start(job("p", {kind(kLive, {step("streams", {candidate(provider.url("/silent")), candidate(provider.url("/x"))})}),
                  kind(WarmupKind::Vod, {step("streams", {candidate(provider.url("/vod"))})})}));
  // The cancel must come when the vod kind has finished and the request for /silent has arrived;
  // with one of them missing, the outcome or the list of paths could differ.
  ASSERT_TRUE(until([&] { return status()["kinds"][1]["state"] == "done" && provider.seen().size() == 2; }));
  app_lib::warmup::warmup_cancel(state, status()["jobId"].get<std::string>());
  const Json end = ended(2s);
  EXPECT_EQ(end["state"], "cancelled");
  EXPECT_EQ(end["kinds"][0]["error"], "OTHER:cancelled");
  // A kind that had finished keeps its outcome; the second mirror was never asked.
  EXPECT_EQ(end["kinds"][1]["state"], "done");
  auto asked = provider.paths();
  // The two kinds run side by side, so their requests can arrive in either order.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/silent", "/vod"}));
}

// ---- names -------------------------------------------------------------------------------------------

TEST(StagedNames, KindThenOneSlugCharacterPerCharacterOfTheStep) {
  using app_lib::warmup::staged_file_name;
  // ASCII letters become lower case, digits stay, and other characters turn into one dash apiece;
  // runs are not joined. The fifth name shows that characters are counted, not bytes: the two-byte
  // letter, the slash, two dots and the second slash give five dashes. A slash in a step name
  // therefore adds no path separator.
  const std::tuple<WarmupKind, const char*, const char*> cases[] = {
      {WarmupKind::Live, "categories", "live-categories.dat"},
      {WarmupKind::Vod, "Live Streams!", "vod-live-streams-.dat"},
      {WarmupKind::Series, "", "series-.dat"},
      {WarmupKind::Live, "a--b  c", "live-a--b--c.dat"},
      {WarmupKind::Live, "caf\xC3\xA9/../x", "live-caf-----x.dat"},
      {WarmupKind::Live, "Step9", "live-step9.dat"},
  };
  for (const auto& [k, name, file] : cases) EXPECT_EQ(staged_file_name(k, name), file) << name;
}

}  // namespace
