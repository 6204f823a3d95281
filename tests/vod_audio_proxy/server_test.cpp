// The remux's loopback server: the refusals of both routes, the forward route
// that carries the user's headers and ffmpeg's ranges to the origin, and the
// live route's hand-over between players.
#include "vod_audio_proxy/fixture.hpp"

using namespace nk::test;

namespace {

// Each case registers a session, then calls the loopback server itself, as the player on
// path_of(reg) or in ffmpeg's place on forward_path(reg). What the Upstream recorded shows what
// was really sent on to the origin.
class RemuxServerTest : public RemuxTest {
protected:
  // A session whose ffmpeg writes a little and then waits: the routes are
  // what is looked at.
  nlohmann::json start(const std::string& url, std::optional<std::string> auth = std::string("Bearer secret")) {
    Reg r;
    r.url = url;
    // The exec puts sleep in the shell's own process, so a kill of the noted program ends it and
    // leaves no child behind. The ten minutes keep the session alive for as long as a case looks
    // at its routes.
    r.ffmpeg = standin("idle", "printf x\nexec /bin/sleep 600\n");
    r.authorization = std::move(auth);
    return register_ok(r);
  }
  // The requests the origin saw for one path.
  static std::vector<UpstreamRequest> seen(const Upstream& up, const std::string& target) {
    std::vector<UpstreamRequest> out;
    // The order of up.requests() is kept, so a size taken earlier serves as the index of the first
    // newer request.
    for (auto& r : up.requests())
      if (r.target == target) out.push_back(r);
    return out;
  }
};

TEST_F(RemuxServerTest, RefusalsOfBothRoutes) {
  // None of the refusals has the body "title", so a request that wrongly got through to the origin
  // would show in the comparison.
  Upstream up([](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "title"); });
  auto reg = start(forwarded_url(up, "/t.mkv"));
  const auto port = port_of(reg);
  const std::string host = host_of(reg);
  struct Case {
    std::string method, target;
    std::optional<std::string> host;
    int status;
    std::string body;
    // A refusal for a bad Host or an unknown session carries the CORS header; an unknown path or a
    // wrong method does not.
    bool cors;
  } cases[] = {
      {"GET", path_of(reg), std::nullopt, 403, "forbidden", true},
      {"GET", path_of(reg), "localhost:" + std::to_string(port), 403, "forbidden", true},
      {"GET", forward_path(reg), "127.0.0.1:" + std::to_string(port + 1), 403, "forbidden", true},
      {"GET", forward_path(reg), std::string("127.0.0.1"), 403, "forbidden", true},
      {"GET", "/live/00000000000000000000000000000000", host, 404, "unknown session", true},
      {"GET", "/forward/00000000000000000000000000000000/stream", host, 404, "unknown session", true},
      {"GET", "/forward/" + reg["sessionId"].get<std::string>() + "/other", host, 404, "", false},
      {"GET", "/elsewhere", host, 404, "", false},
      {"POST", path_of(reg), host, 405, "", false},
      {"OPTIONS", forward_path(reg), host, 405, "", false},
  };
  for (const auto& c : cases) {
    auto r = simple_request(port, c.method, c.target, c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), c.cors ? 1u : 0u) << c.method << " " << c.target;
  }
  // The preflight looks at neither Host nor session.
  auto pre = simple_request(port, "OPTIONS", "/live/00000000000000000000000000000000", std::nullopt);
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(pre.headers["access-control-allow-methods"], "GET, OPTIONS");
}

TEST_F(RemuxServerTest, ForwardCarriesRangeAndTheUsersHeadersAndPassesTheAnswerOn) {
  std::string title(5000, 'm');
  // The byte at offset i is 'a' + i % 26, so a body cut at a slightly wrong place differs: offset
  // 10 starts with 'k', offset 1000 with 'm' (1000 = 38 * 26 + 12).
  for (std::size_t i = 0; i < title.size(); ++i) title[i] = static_cast<char>('a' + i % 26);
  // The handler holds title by reference, so title has to be declared before the server and
  // outlive it.
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& req) {
    if (req.target == "/gone.mkv") return c.reply(404, "no such title");
    if (req.target == "/packed.mkv") return c.reply(200, "zz", {{"Content-Encoding", "gzip"}, {"X-Other", "1"}});
    serve_title(c, req, title);
  });
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> range;     // sent to the forward route
    // None means that the origin must get no Range at all. The non-ASCII row expects this: the
    // header is dropped and the whole title comes back with 200, where a refusal might be
    // expected.
    std::optional<std::string> upstream;  // what the origin must see
    int status;
    std::string body;
  } cases[] = {
      {"no range", "/t.mkv", std::nullopt, std::nullopt, 200, title},
      {"open range", "/t.mkv", "bytes=1000-", "bytes=1000-", 206, title.substr(1000)},
      {"closed range", "/t.mkv", "bytes=10-19", "bytes=10-19", 206, title.substr(10, 10)},
      {"range not ASCII", "/t.mkv", "bytes=5\xc3\xa9-", std::nullopt, 200, title},
      {"error status", "/gone.mkv", std::nullopt, std::nullopt, 404, "no such title"},
      {"compressed", "/packed.mkv", std::nullopt, std::nullopt, 200, "zz"},
  };
  for (const auto& c : cases) {
    // Each registration replaces the session of the row before, so paths and Host have to be taken
    // from this reg.
    auto reg = start(forwarded_url(up, c.path));
    std::vector<std::pair<std::string, std::string>> extra;
    if (c.range) extra.emplace_back("Range", *c.range);
    // Four rows share /t.mkv; without this mark a request of an earlier row could satisfy a later
    // one.
    const std::size_t before = seen(up, c.path).size();
    LocalClient client(port_of(reg), "GET", forward_path(reg), host_of(reg), extra);
    ASSERT_TRUE(client.read_head()) << c.what;
    EXPECT_EQ(client.status(), c.status) << c.what;
    EXPECT_EQ(client.read_to_end().value_or("<cut>"), c.body) << c.what;
    // Unlike the server's own refusals, an answer passed on from the origin has no CORS header,
    // not even the 404 of /gone.mkv.
    EXPECT_FALSE(client.header("access-control-allow-origin")) << c.what;
    EXPECT_FALSE(client.header("content-encoding")) << c.what;
    // X-Other stands for any header the route does not pass on. Content-Encoding is dropped as
    // well, while the body "zz" arrives unchanged.
    EXPECT_FALSE(client.header("x-other")) << c.what;
    if (c.status == 206) {
      // The start is cut out of the range: in "bytes=1000-" the dash is at 10, so four characters
      // from 6 give "1000". An open range ends at the last byte, hence "bytes 1000-4999/5000"; the
      // closed one gives "bytes 10-19/5000". Only rows with a range reach 206, so c.upstream is
      // set here.
      EXPECT_EQ(client.header("content-range").value_or(""),
                "bytes " + c.upstream->substr(6, c.upstream->find('-') - 6) + "-" +
                    std::to_string(c.path == "/t.mkv" && *c.range == "bytes=10-19" ? 19 : title.size() - 1) + "/" +
                    std::to_string(title.size()))
          << c.what;
      EXPECT_EQ(client.header("content-length").value_or(""), std::to_string(c.body.size())) << c.what;
      EXPECT_EQ(client.header("accept-ranges").value_or(""), "bytes") << c.what;
    }
    // ffmpeg's own request comes and goes too: only this one is looked at.
    auto requests = seen(up, c.path);
    ASSERT_GT(requests.size(), before) << c.what;
    bool found = false;
    for (std::size_t i = before; i < requests.size(); ++i) {
      const auto& r = requests[i];
      // Two empty optionals compare equal, so a row without a range matches only a request that
      // had none.
      if (r.header("range") != c.upstream) continue;
      found = true;
      EXPECT_EQ(r.header("authorization").value_or(""), "Bearer secret") << c.what;
      EXPECT_EQ(r.header("user-agent").value_or(""), "test-agent") << c.what;
      EXPECT_FALSE(r.header("accept-encoding")) << c.what;
    }
    // The loop skips whatever does not match, so without this check a lost or altered Range would
    // pass unnoticed.
    EXPECT_TRUE(found) << c.what;
  }
}

TEST_F(RemuxServerTest, HeadIsAnsweredAsGetWithoutABody) {
  Upstream up([](UpstreamConn& c, const UpstreamRequest& req) { serve_title(c, req, "0123456789"); });
  auto reg = start(forwarded_url(up, "/t.mkv"));
  auto r = simple_request(port_of(reg), "HEAD", forward_path(reg), host_of(reg));
  EXPECT_EQ(r.status, 200);
  // The length is that of the ten-byte title, although no body follows.
  EXPECT_EQ(r.headers["content-length"], "10");
  EXPECT_EQ(r.body, "");
}

TEST_F(RemuxServerTest, AuthorizationStaysWithTheOriginItWasGivenFor) {
  // Declared before up, whose handler asks it for its address and so must not outlive it.
  Upstream other([](UpstreamConn& c, const UpstreamRequest& req) { serve_title(c, req, "elsewhere"); });
  Upstream up([&](UpstreamConn& c, const UpstreamRequest& req) {
    // The other server has a port of its own, which makes it another origin: Authorization must be
    // left out there, while the User-Agent still goes along. The relative Location of /near stays
    // on the same origin and keeps both.
    if (req.target == "/away") return c.reply(302, "", {{"Location", other.url("/t.mkv")}});
    if (req.target == "/near") return c.reply(301, "", {{"Location", "/t.mkv"}});
    serve_title(c, req, "here");
  });
  for (const char* path : {"/away", "/near"}) {
    auto reg = start(forwarded_url(up, path));
    LocalClient client(port_of(reg), "GET", forward_path(reg), host_of(reg), {{"Range", "bytes=0-"}});
    ASSERT_TRUE(client.read_head()) << path;
    // A 206 after the redirect shows that the Range was sent again to the new address.
    EXPECT_EQ(client.status(), 206) << path;
    EXPECT_EQ(client.read_to_end().value_or(""), std::string(path) == "/away" ? "elsewhere" : "here");
  }
  for (const auto& r : seen(other, "/t.mkv")) {
    EXPECT_FALSE(r.header("authorization"));
    EXPECT_EQ(r.header("user-agent").value_or(""), "test-agent");
  }
  // The loop above would also pass on an empty list, so the request must be shown to have arrived.
  ASSERT_FALSE(seen(other, "/t.mkv").empty());
  for (const auto& r : seen(up, "/t.mkv")) EXPECT_EQ(r.header("authorization").value_or(""), "Bearer secret");
  ASSERT_FALSE(seen(up, "/t.mkv").empty());
}

TEST_F(RemuxServerTest, AnUnreachableOriginIs502) {
  // Registering succeeds although nothing listens on that port; the failure shows only once the
  // forward route is asked. The 502 is the server's own answer, so it has the CORS header.
  auto reg = start("http://[::ffff:127.0.0.1]:" + std::to_string(unused_port()) + "/t.mkv");
  auto r = simple_request(port_of(reg), "GET", forward_path(reg), host_of(reg));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "upstream request failed");
  EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
}

TEST_F(RemuxServerTest, ANewPlayerTakesOverAndALookDoesNot) {
  Upstream up([](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "unused"); });
  Reg r;
  r.url = forwarded_url(up, "/t.mkv");
  // This output never ends by itself, so when the first player's answer ends below, the takeover
  // has ended it. The idle script of start() would write one byte and leave nothing for a second
  // player.
  r.ffmpeg = standin("steady", "while :; do printf 0123456789; sleep 0.02; done\n");
  auto reg = register_ok(r);

  LocalClient a(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(a.read_head());
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.header("content-type").value_or(""), "video/mp2t");
  EXPECT_EQ(a.header("access-control-allow-origin").value_or(""), "*");
  ASSERT_TRUE(a.read_some());

  // A HEAD gets the status and headers of the live route without taking the stream from the
  // player.
  auto look = simple_request(port_of(reg), "HEAD", path_of(reg), host_of(reg));
  EXPECT_EQ(look.status, 200);
  EXPECT_EQ(look.headers["content-type"], "video/mp2t");
  EXPECT_EQ(look.body, "");
  ASSERT_TRUE(a.read_some());  // still the player's stream

  LocalClient b(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(b.read_head());
  // A value means that the answer was properly finished and not cut off or still open after ten
  // seconds.
  EXPECT_TRUE(a.read_to_end(10s).has_value());  // the first answer ends
  ASSERT_TRUE(b.read_some());
  // The handover is no failure of the session, so nothing is reported for it.
  EXPECT_TRUE(details_for(reg["sessionId"]).empty());
}

}  // namespace
