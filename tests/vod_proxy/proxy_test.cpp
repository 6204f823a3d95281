// Registration, the loopback server and what it passes on, against a loopback
// origin with range support.
#include "vod_proxy/fixture.hpp"

#include "runtime/url.hpp"

namespace {

using namespace nk::test;
using app_lib::vod_proxy::unregister_vod_proxy;

// ---- registration ------------------------------------------------------------------

using RegisterVodProxy = VodProxyTest;

TEST_F(RegisterVodProxy, RefusesWhatIsNotAnHttpAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://127.0.0.1/film.mkv", "OTHER:url must be http or https"},
      {"file:///tmp/film.mkv", "OTHER:url must be http or https"},
      {"film.mkv", "OTHER:relative URL without a base"},
      {"/a:b", "OTHER:relative URL without a base"},
      {"http://", "OTHER:empty host"},
      {"http://127.0.0.1:99999/film.mkv", "OTHER:invalid port number"},
      {"http://[::1/film.mkv", "OTHER:invalid IPv6 address"},
  };
  for (const auto& [url, error] : cases) EXPECT_EQ(register_error(url), error) << url;
  std::lock_guard lock(impl().sessions->mu);
  EXPECT_TRUE(impl().sessions->sessions.empty());
}

TEST_F(RegisterVodProxy, ProxyAddressCarriesTokenAndExtension) {
  RangeOrigin origin("x");
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + "/v/film.mkv?token=abc", "/stream.mkv"},
      {"HTTP://127.0.0.1:" + std::to_string(origin.port()) + "/v/title.webm", "/stream.webm"},
      {base + "/films/Title.2024.MKV", "/stream.MKV"},
      {base + "/watch", "/stream"},
      {base + "/dir.2/movie", "/stream"},
      {base + "/dir/", "/stream"},
      {base + "/v/title#x.mkv", "/stream"},
  };
  const std::regex form(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})(/stream.*))");
  std::optional<std::string> port;
  for (const auto& [url, tail] : cases) {
    SCOPED_TRACE(url);
    auto reg = register_ok(url);
    std::smatch m;
    const std::string proxy = reg["proxyUrl"];
    ASSERT_TRUE(std::regex_match(proxy, m, form)) << proxy;
    EXPECT_EQ(m[2].str(), reg["sessionId"].get<std::string>());
    EXPECT_EQ(m[3].str(), tail);
    // One server for every registration.
    if (port) {
      EXPECT_EQ(m[1].str(), *port);
    }
    port = m[1].str();
  }
}

// The keys of an object, in the order its text gives them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The page reads the registration and the track event as text: their keys
// come in the order the records define, not sorted.
TEST_F(RegisterVodProxy, RegistrationAndTrackEventKeepTheirKeyOrder) {
  using Keys = std::vector<std::string>;
  RangeOrigin origin(synthetic_title().bytes);
  auto reg = run_sync(*rt, app_lib::vod_proxy::register_vod_proxy(*state, origin.url(), std::nullopt));
  ++registered_;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(reg.dump())), (Keys{"sessionId", "proxyUrl"}));

  ASSERT_TRUE(wait_tracks(reg["sessionId"]));
  const auto texts = texts_of(app_lib::vod_proxy::kTracksEvent);
  ASSERT_EQ(texts.size(), 1u);
  const auto tracks = nlohmann::ordered_json::parse(texts[0]);
  EXPECT_EQ(keys_of(tracks), (Keys{"sessionId", "tracks", "audioTracks"}));
  ASSERT_EQ(tracks["tracks"].size(), 2u);
  for (const auto& t : tracks["tracks"]) EXPECT_EQ(keys_of(t), (Keys{"number", "codec", "language", "name"}));
  ASSERT_EQ(tracks["audioTracks"].size(), 1u);
  EXPECT_EQ(keys_of(tracks["audioTracks"][0]), (Keys{"number", "codec", "language", "name", "default"}));
}

TEST_F(RegisterVodProxy, NinthSessionEvictsTheFirst) {
  RangeOrigin origin(synthetic_title().bytes);
  origin.hold("bytes=500-", 1000);
  auto first = register_ok(origin.url());
  // An answer already streaming for the first session goes on to its end.
  std::optional<SimpleResponse> streaming;
  std::thread reader([&] { streaming = get(first, "bytes=500-"); });
  struct Join {
    RangeOrigin& origin;
    std::thread& reader;
    ~Join() {
      origin.release("bytes=500-");
      if (reader.joinable()) reader.join();
    }
  } join{origin, reader};
  ASSERT_TRUE(eventually([&] { return origin.count("bytes=500-") == 1; }));

  std::vector<nlohmann::json> later;
  for (int i = 0; i < 8; ++i) later.push_back(register_ok(origin.url()));
  EXPECT_EQ(get(first, "bytes=0-9").status, 404);
  EXPECT_EQ(get(first, "bytes=0-9").body, "unknown session");
  for (const auto& reg : later) EXPECT_EQ(get(reg, "bytes=0-9").status, 206);

  origin.release("bytes=500-");
  reader.join();
  ASSERT_TRUE(streaming);
  EXPECT_EQ(streaming->status, 206);
  EXPECT_EQ(streaming->body, origin.body().substr(500));
}

TEST_F(RegisterVodProxy, UnregisterRemovesTheSessionOnce) {
  RangeOrigin origin("0123456789");
  auto reg = register_ok(origin.url());
  const std::string id = reg["sessionId"];
  EXPECT_EQ(get(reg).status, 200);
  EXPECT_TRUE(unregister_vod_proxy(*state, id).is_null());
  EXPECT_TRUE(unregister_vod_proxy(*state, id).is_null());
  EXPECT_TRUE(unregister_vod_proxy(*state, "never-registered").is_null());
  const auto after = get(reg);
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body, "unknown session");
}

// A server that died is replaced at the next registration rather than handed
// out again with a port nobody listens on.
TEST_F(RegisterVodProxy, DeadServerIsRestartedOnTheNextRegistration) {
  RangeOrigin origin("0123456789");
  auto first = register_ok(origin.url());
  {
    std::lock_guard lock(impl().server_mu);
    impl().server->server->shutdown();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl().server_mu);
    return !impl().server->server->running();
  }));
  auto second = register_ok(origin.url());
  EXPECT_NE(port_of(second), port_of(first));
  const auto r = get(second);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
}

// ---- what passes through ----------------------------------------------------------------

using VodProxyPass = VodProxyTest;

TEST_F(VodProxyPass, RefusesEveryOtherHostBeforeAnyWork) {
  RangeOrigin origin("0123456789");
  auto reg = register_ok(origin.url());
  ASSERT_TRUE(wait_tracks(reg["sessionId"]));
  const std::size_t before = origin.requests().size();
  const std::string port = std::to_string(port_of(reg));
  for (std::optional<std::string> host : {std::optional<std::string>("localhost:" + port),
                                          std::optional<std::string>("127.0.0.1"),
                                          std::optional<std::string>("127.0.0.1:" + port + "0"),
                                          std::optional<std::string>(), std::optional<std::string>("evil.example")}) {
    SCOPED_TRACE(host.value_or("(none)"));
    const auto r = raw_get(port_of(reg), path_of(reg), host);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden");
  }
  EXPECT_EQ(origin.requests().size(), before);
}

TEST_F(VodProxyPass, BytesAreTheOriginsAndRangesPassThrough) {
  const Title title = synthetic_title();
  RangeOrigin origin(title.bytes);
  auto reg = register_ok(origin.url());
  ASSERT_TRUE(wait_tracks(reg["sessionId"]));  // the probe's requests are done
  const std::string& body = origin.body();
  const std::string size = std::to_string(body.size());

  struct Case {
    std::optional<std::string> range;
    int status;
    std::string bytes;
    std::optional<std::string> content_range;
  };
  const std::vector<Case> cases = {
      // The answer that reads the title's front passes its text tracks' entries
      // on as Void elements; every other byte is the origin's.
      {std::nullopt, 200, title.voided(), std::nullopt},
      {"bytes=0-99", 206, body.substr(0, 100), "bytes 0-99/" + size},
      {"bytes=1000-", 206, body.substr(1000), "bytes 1000-" + std::to_string(body.size() - 1) + "/" + size},
      {"bytes=-500", 206, body.substr(body.size() - 500),
       "bytes " + std::to_string(body.size() - 500) + "-" + std::to_string(body.size() - 1) + "/" + size},
      {"bytes=300000-300000", 206, body.substr(300000, 1), "bytes 300000-300000/" + size},
      {"bytes=" + size + "-", 416, "", "bytes */" + size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("no range"));
    const auto r = get(reg, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body == c.bytes) << "body differs from the origin's (" << r.body.size() << " vs " << c.bytes.size()
                                   << " bytes)";
    EXPECT_EQ(r.headers.count("content-range") ? std::optional(r.headers.at("content-range")) : std::nullopt,
              c.content_range);
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(c.bytes.size()));
    EXPECT_EQ(r.headers.at("content-type"), "video/x-matroska");
    EXPECT_EQ(r.headers.at("accept-ranges"), "bytes");
    // Nothing else of the origin's answer is passed on.
    EXPECT_EQ(r.headers.count("set-cookie"), 0u);
    EXPECT_EQ(r.headers.count("x-origin-only"), 0u);
    // The origin saw exactly the range the player asked for.
    const auto seen = origin.requests().back();
    EXPECT_EQ(seen.header("range"), c.range);
  }
}

// The player's requests go over the connection the probe opened, as long as
// the origin keeps it: the first answer then starts without a connect. An
// origin that closes every connection still gets each request on a new one.
TEST_F(VodProxyPass, RequestsReuseTheOriginsKeptConnection) {
  const Title title = synthetic_title();
  struct Case {
    bool keep_alive;
    bool one_connection;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.keep_alive ? "origin keeps connections" : "origin closes every connection");
    RangeOrigin origin(title.bytes);
    origin.set_keep_alive(c.keep_alive);
    auto reg = register_ok(origin.url());
    ASSERT_TRUE(wait_tracks(reg["sessionId"]));
    struct Ask {
      const char* range;
      std::size_t from, length;
    };
    for (const Ask a : {Ask{"bytes=0-99", 0, 100}, Ask{"bytes=1000-", 1000, std::string::npos}, Ask{"bytes=5-9", 5, 5}}) {
      SCOPED_TRACE(a.range);
      const auto r = get(reg, std::string(a.range));
      EXPECT_EQ(r.status, 206);
      EXPECT_TRUE(r.body == title.bytes.substr(a.from, a.length));
    }
    const std::size_t requests = origin.requests().size();
    EXPECT_GE(requests, 4u);  // the probe's and the player's three
    EXPECT_EQ(origin.connections(), c.one_connection ? 1u : requests);
  }
}

TEST_F(VodProxyPass, OnlyRangeAndTheSessionsUserAgentAreSent) {
  RangeOrigin origin("0123456789");
  auto with_agent = register_ok(origin.url(), std::string("Agent/1.0 (session)"));
  auto without = register_ok(origin.url(), std::nullopt);
  ASSERT_TRUE(wait_tracks(with_agent["sessionId"]));
  ASSERT_TRUE(wait_tracks(without["sessionId"]));

  const std::string secrets = "Cookie: a=b\r\nAuthorization: Bearer x\r\nReferer: http://page/\r\nRange: bytes=2-\r\n";
  raw_get(port_of(with_agent), path_of(with_agent), host_of(with_agent), secrets);
  auto seen = origin.requests().back();
  EXPECT_EQ(seen.header("user-agent"), "Agent/1.0 (session)");
  EXPECT_EQ(seen.header("range"), "bytes=2-");
  for (const char* h : {"cookie", "authorization", "referer", "accept-encoding", "x-ignore"})
    EXPECT_FALSE(seen.header(h)) << h;

  raw_get(port_of(without), path_of(without), host_of(without), secrets);
  seen = origin.requests().back();
  // No User-Agent of the player's: the client's own default (it has none).
  EXPECT_FALSE(seen.header("user-agent"));
}

TEST_F(VodProxyPass, AnyRestOfThePathServesTheSession) {
  RangeOrigin origin("0123456789");
  auto reg = register_ok(origin.url());
  const std::string token = reg["sessionId"];
  EXPECT_EQ(raw_get(port_of(reg), "/" + token + "/anything/else.mkv", host_of(reg)).body, "0123456789");
  EXPECT_EQ(raw_get(port_of(reg), "/" + token + "/stream.mkv?x=1", host_of(reg)).body, "0123456789");
  EXPECT_EQ(raw_get(port_of(reg), "/" + token, host_of(reg)).status, 404);
  EXPECT_EQ(raw_get(port_of(reg), "/0123/stream.mkv", host_of(reg)).body, "unknown session");
}

TEST_F(VodProxyPass, UpstreamFailuresAndErrorsReachThePlayer) {
  auto dead = register_ok("http://127.0.0.1:" + std::to_string(unused_port()) + "/film.mkv");
  const auto r = get(dead);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "upstream request failed");

  Upstream missing([](UpstreamConn& c, const UpstreamRequest&) { c.reply(404, "no such title"); });
  auto reg = register_ok(missing.url("/gone.mkv"));
  const auto gone = get(reg);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "no such title");
}

// A burst of requests in flight at once opens as many upstream connections;
// once the answers are done, no more than the client's bound stay open.
TEST_F(VodProxyPass, ABurstLeavesABoundedNumberOfIdleUpstreamConnections) {
  constexpr std::size_t kBurst = 200;
  static_assert(kBurst > 2 * nk::rt::http::kMaxKeptConnections);
  RangeOrigin origin(synthetic_title().bytes);
  auto reg = register_ok(origin.url());
  ASSERT_TRUE(wait_tracks(reg["sessionId"]));
  origin.hold("bytes=0-9", 0);
  std::vector<std::unique_ptr<LocalClient>> players;
  for (std::size_t i = 0; i < kBurst; ++i)
    players.push_back(std::make_unique<LocalClient>(
        port_of(reg), "GET", path_of(reg) + " HTTP/1.1\r\nHost: " + host_of(reg) + "\r\nRange: bytes=0-9\r\nX-Ignore:",
        std::nullopt));
  ASSERT_TRUE(eventually([&] { return origin.count("bytes=0-9") == kBurst; }, 30s));
  EXPECT_GE(origin.open_connections(), kBurst);
  origin.release("bytes=0-9");
  for (auto& p : players) {
    ASSERT_TRUE(p->read_head());
    EXPECT_EQ(p->status(), 206);
    EXPECT_EQ(p->read_to_end(), origin.body().substr(0, 10));
  }
  EXPECT_TRUE(eventually([&] { return origin.open_connections() <= nk::rt::http::kMaxKeptConnections; }))
      << origin.open_connections() << " connections still open";
}

// A look at the title gets the head a GET would, and no body.
TEST_F(VodProxyPass, HeadIsAnsweredAsGetWithoutABody) {
  const Title title = synthetic_title();
  RangeOrigin origin(title.bytes);
  auto reg = register_ok(origin.url());
  ASSERT_TRUE(wait_tracks(reg["sessionId"]));
  LocalClient c(port_of(reg), "HEAD",
                path_of(reg) + " HTTP/1.1\r\nHost: " + host_of(reg) + "\r\nRange: bytes=0-99\r\nX-Ignore:",
                std::nullopt);
  ASSERT_TRUE(c.read_head());
  EXPECT_EQ(c.status(), 206);
  EXPECT_EQ(c.header("content-length"), "100");
  EXPECT_EQ(c.header("content-range"), "bytes 0-99/" + std::to_string(title.bytes.size()));
  EXPECT_EQ(c.header("content-type"), "video/x-matroska");
  EXPECT_EQ(c.read_some(5s), std::nullopt);  // the connection ends with the head
  const auto seen = origin.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("range"), "bytes=0-99");
}

// The origin gets as long to accept as the system's connect allows, and as
// long to send: no time limit of the proxy's own.
TEST(VodProxyUpstream, RequestsCarryNoTimeLimitOfTheirOwn) {
  auto req = app_lib::vod_proxy::UpstreamClient::request("http://origin.example/t.mkv", {});
  EXPECT_EQ(req.connect_timeout.count(), 0);
  EXPECT_FALSE(req.timeout);
  EXPECT_FALSE(req.head_timeout);
  EXPECT_TRUE(req.follow_redirects);
  EXPECT_FALSE(req.decompress);
}

// An origin that breaks off mid-body: the player gets a broken answer, not a
// short one that looks complete.
TEST_F(VodProxyPass, BrokenUpstreamBodyBreaksTheAnswer) {
  Upstream cut([](UpstreamConn& c, const UpstreamRequest&) {
    if (c.send_head(200, {{"Content-Type", "video/webm"}, {"Transfer-Encoding", "chunked"}})) c.send("5\r\nhello\r\n");
  });
  auto reg = register_ok(cut.url("/t.webm"));
  LocalClient c(port_of(reg), "GET", path_of(reg), host_of(reg));
  ASSERT_TRUE(c.read_head());
  EXPECT_EQ(c.status(), 200);
  EXPECT_EQ(c.read_to_end(), std::nullopt);
}

}  // namespace
