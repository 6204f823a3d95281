// The pages' HTTP client against a loopback server: a large body arrives whole
// in bounded pieces, redirects stay inside the scope, and the request checks
// refuse what must not be sent.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/common.hpp"
#include "framework/plugins/plugins.hpp"
#include "runtime/loopback.hpp"

#include <boost/asio/awaitable.hpp>

namespace nk::test {
namespace {

using fw::Json;
namespace lb = rt::loopback;
namespace d = fw::plugins::detail;

// 50 MiB, or 52,428,800 bytes. The suffix keeps the arithmetic in 64 bits.
constexpr std::uint64_t kBig = 50ull * 1024 * 1024;

// The byte at an offset, so that server and test can work out the same body without storing it.
// The product is taken first, then shifted by 13 and cut to its low 8 bits: offset 0 gives 0,
// offset 1 gives 187. The values repeat only after 2 MiB, so neighbouring pieces that changed
// places would not match.
char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 2654435761u >> 13) & 0xFF); }

// The routes of the test server.GCC 12 trips over string
// literals in lambda coroutines.)
boost::asio::awaitable<void> serve(lb::Exchange& ex, lb::Notify& release) {
  // No string literal appears inside a co_await expression: GCC 12 fails to
  // compile those ("array used as initializer").
  const std::string path(ex.path()), text_type = "text/plain";
  if (path == "/big") {
    lb::Headers head;
    // The announced length has to equal what the loop writes: 200 pieces of 256 KiB make exactly
    // 50 MiB, so no shorter last piece is needed.
    head.emplace_back("Content-Length", std::to_string(kBig));
    head.emplace_back("X-Kind", "pattern");
    if (!co_await ex.start_stream(200, head)) co_return;
    std::string piece(256 * 1024, '\0');
    for (std::uint64_t off = 0; off < kBig; off += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = pattern_byte(off + i);
      // A failed write ends the route at once, without finish(), so a client that stops reading
      // early does not keep the loop running.
      if (!co_await ex.write(piece)) co_return;
    }
    co_await ex.finish();
    co_return;
  }
  int status = 200;
  std::string body;
  lb::Headers head;
  if (path == "/ok/redirect-out" || path == "/ok/redirect-in") {
    status = 302;
    // Both routes start under /ok and so pass the narrow scope at first. They differ in where they
    // lead: /ok/landed is inside it, /secret is not.
    head.emplace_back("Location", path == "/ok/redirect-out" ? "/secret" : "/ok/landed");
  } else if (path == "/ok/landed") {
    body = "landed";
  } else if (path == "/agent") {
    body = std::string(ex.header("User-Agent").value_or(""));
  } else if (path == "/hang") {
    // Holds the answer back until the fixture's TearDown notifies, which keeps a request pending
    // for as long as a test needs.
    co_await release.wait();
    body = "late";
  } else {
    status = 404;
    body = "not found";
  }
  co_await ex.respond(status, body, head, text_type);
}

class HttpTest : public ::testing::Test {
protected:
  void SetUp() override {
    app.ctx.scopes = program_scopes();
    // A narrow scope for the redirect checks: only addresses under /ok.
    fw::AccessScope narrow;
    // The port is a wildcard because the server's port is known only once it runs. The path part
    // admits /ok/landed and refuses /secret and /agent.
    narrow.allow.push_back(Json{{"url", "http://127.0.0.1:*/ok*"}});
    app.ctx.scopes[100] = narrow;

    lb::Options opt;
    // The handler uses the fixture's release through this, so the server must be gone before that
    // member is. Declaring server after release gives this order on destruction too.
    server = lb::Server::start(app.runtime(), opt, [this](lb::Exchange& ex) { return serve(ex, release); });
  }
  void TearDown() override {
    // Notifying comes first, so that a route still waiting in /hang can finish before the server
    // is taken down.
    release.notify();
    server.reset();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->port()) + path; }

  // First step of a request: it checks the configuration and replies with an id. The answer's
  // status and headers come from send(), and the body from read(), both under that id.
  Reply fetch(Json cfg, std::vector<std::uint64_t> scopes = {1}) {
    return call(plugin, app, "fetch", {{"clientConfig", std::move(cfg)}}, std::move(scopes));
  }
  Reply send(std::uint64_t rid, std::uint64_t scope = 3) { return call(plugin, app, "fetch_send", {{"rid", rid}}, {scope}); }
  Reply read(std::uint64_t rid) { return call(plugin, app, "fetch_read_body", {{"rid", rid}}, {4}); }

  // The whole body, piece by piece, checking each piece's size.
  std::string read_all(std::uint64_t rid, std::size_t* pieces = nullptr) {
    std::string body;
    for (;;) {
      auto r = read(rid);
      EXPECT_TRUE(r.ok) << r.error;
      // A failed read ends the loop, since it brings no "done" flag and asking again could go on
      // for ever.
      if (!r.ok) break;
      auto bytes = d::base64_decode(r.value["data"].get<std::string>());
      EXPECT_TRUE(bytes);
      // The limit of 1 MiB applies to the decoded bytes; the Base64 text in the reply is about a
      // third longer.
      EXPECT_LE(bytes->size(), 1024u * 1024u);
      body += *bytes;
      if (pieces) ++*pieces;
      // The flag is looked at after the data is added, because a reply carries both and the last
      // one may still hold bytes.
      if (r.value["done"].get<bool>()) break;
    }
    return body;
  }

  FakeApp app;
  fw::Plugin plugin = fw::plugins::http();
  lb::Notify release;
  std::unique_ptr<lb::Server> server;
};

TEST_F(HttpTest, FiftyMegabyteBodyArrivesIntactInBoundedPieces) {
  auto f = fetch({{"url", url("/big")}});
  ASSERT_TRUE(f.ok) << f.error;
  auto head = send(f.value.get<std::uint64_t>());
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], url("/big"));
  bool kind = false;
  for (const auto& h : head.value["headers"])
    if (h[0] == "X-Kind" && h[1] == "pattern") kind = true;
  EXPECT_TRUE(kind) << head.value["headers"].dump();

  std::size_t pieces = 0;
  std::string body = read_all(head.value["rid"].get<std::uint64_t>(), &pieces);
  ASSERT_EQ(body.size(), kBig);
  // Follows from the size limit: 50 MiB in pieces of at most 1 MiB takes 50 of them or more.
  EXPECT_GE(pieces, 50u);
  // Mismatches are counted and checked once, as an expectation for every byte could print millions
  // of failures.
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < kBig; ++i)
    if (body[i] != pattern_byte(i)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  // Finished bodies leave nothing behind.
  EXPECT_EQ(d::resources(app).size(), 0u);
}

TEST_F(HttpTest, PageMaySetItsOwnUserAgent) {
  auto f = fetch({{"url", url("/agent")}, {"headers", Json::array({Json::array({"User-Agent", "PeluTest/1"})})}});
  ASSERT_TRUE(f.ok) << f.error;
  auto head = send(f.value.get<std::uint64_t>());
  ASSERT_TRUE(head.ok) << head.error;
  // The body is read under the id that fetch gave, which stays valid after send. The route echoes
  // the header it received, so the body shows what was really sent.
  EXPECT_EQ(read_all(f.value.get<std::uint64_t>()), "PeluTest/1");
}

TEST_F(HttpTest, RefusesLineBreaksInHeaderValues) {
  struct Case {
    Json headers;
    const char* error;
  } cases[] = {
      {Json::array({Json::array({"X-A", "one\r\nX-Injected: yes"})}), "header X-A must not contain CR or LF"},
      {Json::array({Json::array({"X-A", "one\nX-Injected: yes"})}), "header X-A must not contain CR or LF"},
      {Json{{"X-B", "two\rthree"}}, "header X-B must not contain CR or LF"},
      {Json::array({Json::array({"Bad Name", "v"})}), "invalid header name: Bad Name"},
  };
  for (const auto& c : cases) {
    // The refusal comes from fetch itself, before send is called, so nothing reaches the server.
    // Headers may be a list of pairs or an object, and both forms are checked.
    auto r = fetch({{"url", url("/agent")}, {"headers", c.headers}});
    EXPECT_FALSE(r.ok) << c.headers.dump();
    EXPECT_EQ(r.error, c.error);
  }
  // A refused request must not leave an id behind in the table of resources.
  EXPECT_EQ(d::resources(app).size(), 0u);
}

TEST_F(HttpTest, RefusesEverySchemeButHttpAndHttps) {
  // Patterns this wide keep the scope from being the reason, so what refuses the address is the
  // rule on schemes, as the text checked below shows.
  fw::AccessScope anything;
  anything.allow.push_back(Json{{"url", "*://**"}});
  anything.allow.push_back(Json{{"url", "*:*"}});
  app.ctx.scopes[101] = anything;
  for (const char* u : {"ftp://127.0.0.1/x", "file:///etc/passwd", "data:text/plain,hi", "ws://127.0.0.1:1/"}) {
    auto r = fetch({{"url", u}}, {101});
    EXPECT_FALSE(r.ok) << u;
    EXPECT_NE(r.error.find("is not allowed: only http and https are"), std::string::npos) << r.error;
  }
}

TEST_F(HttpTest, RefusesAddressesOutsideTheScopeWithTheScopeText) {
  std::string target = url("/agent");
  auto none = fetch({{"url", target}}, {});
  EXPECT_EQ(none.error, "url not allowed on the configured scope: " + target);
  auto narrow = fetch({{"url", target}}, {100});
  EXPECT_EQ(narrow.error, "url not allowed on the configured scope: " + target);
  // An address without a host gets the same text as one outside the scope, even under scope 1,
  // which admits web addresses on any host.
  auto garbage = fetch({{"url", "http://"}});
  EXPECT_EQ(garbage.error, "url not allowed on the configured scope: http://");
}

TEST_F(HttpTest, FollowsRedirectsOnlyInsideTheScope) {
  auto in = fetch({{"url", url("/ok/redirect-in")}}, {100});
  ASSERT_TRUE(in.ok) << in.error;
  auto head = send(in.value.get<std::uint64_t>(), 100);
  ASSERT_TRUE(head.ok) << head.error;
  // The reply names the address that finally answered, not the one the page asked for.
  EXPECT_EQ(head.value["url"], url("/ok/landed"));
  EXPECT_EQ(read_all(in.value.get<std::uint64_t>()), "landed");

  auto out = fetch({{"url", url("/ok/redirect-out")}}, {100});
  ASSERT_TRUE(out.ok) << out.error;
  // Fetch succeeds because the first address is inside the scope; the refusal can come only here,
  // once the server has named the next one. It gives the full address, although the Location
  // header held just "/secret".
  auto refused = send(out.value.get<std::uint64_t>(), 100);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "url not allowed on the configured scope: " + url("/secret"));

  // Not following leaves the redirect itself to the page.
  auto manual = fetch({{"url", url("/ok/redirect-out")}, {"maxRedirections", 0}}, {100});
  auto redirect = send(manual.value.get<std::uint64_t>(), 100);
  ASSERT_TRUE(redirect.ok) << redirect.error;
  EXPECT_EQ(redirect.value["status"], 302);
}

TEST_F(HttpTest, CancelEndsARequestWaitingForItsAnswer) {
  auto f = fetch({{"url", url("/hang")}});
  ASSERT_TRUE(f.ok);
  auto rid = f.value.get<std::uint64_t>();
  // Built by hand because call() waits for the reply, and here the cancel has to be sent while the
  // first command is still open.
  auto c = std::make_shared<FakeInvocation>(app, "plugin:http|fetch_send", Json{{"rid", rid}},
                                            std::vector<std::uint64_t>{3});
  ASSERT_TRUE(plugin.on_command("fetch_send", c));
  // No reply within 100 ms shows that the request is really waiting, so the cancel below meets a
  // pending one.
  EXPECT_FALSE(c->wait(std::chrono::milliseconds(100)));
  EXPECT_TRUE(call(plugin, app, "fetch_cancel", {{"rid", rid}}, {2}).ok);
  auto r = c->wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error, "request cancelled");
  EXPECT_EQ(d::resources(app).size(), 0u);
  // Cancelling again is harmless.
  EXPECT_TRUE(call(plugin, app, "fetch_cancel", {{"rid", rid}}, {2}).ok);
}

TEST_F(HttpTest, CancelledBodyStopsTheTransferAndFreesItsId) {
  auto f = fetch({{"url", url("/big")}});
  auto rid = f.value.get<std::uint64_t>();
  ASSERT_TRUE(send(rid).ok);
  // One piece of at most 1 MiB has been read out of 50, so the cancel falls in the middle of the
  // transfer.
  ASSERT_TRUE(read(rid).ok);
  EXPECT_TRUE(call(plugin, app, "fetch_cancel_body", {{"rid", rid}}, {5}).ok);
  auto after = read(rid);
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.error, "unknown request id " + std::to_string(rid));
}

TEST_F(HttpTest, WindowThatGoesAwayReleasesItsRequests) {
  auto& w = app.add_window("main");
  // The calls below come from the window "main" by default, the same label as this window's, so
  // the request counts as its own and goes when it is destroyed.
  d::watch_window_resources(app, w);
  auto f = fetch({{"url", url("/big")}});
  ASSERT_TRUE(send(f.value.get<std::uint64_t>()).ok);
  EXPECT_EQ(d::resources(app).size(), 1u);
  w.fire(fw::WindowEventKind::Destroyed);
  EXPECT_EQ(d::resources(app).size(), 0u);
}

TEST_F(HttpTest, RequestBodyIsBase64AndGetCannotCarryOne) {
  auto bad = fetch({{"url", url("/agent")}, {"method", "POST"}, {"data", "not base64!"}});
  EXPECT_EQ(bad.error, "invalid request body: expected Base64");
  // The method is given in small letters and refused as GET, so its case makes no difference.
  auto get = fetch({{"url", url("/agent")}, {"method", "get"}, {"data", d::base64_encode("x")}});
  EXPECT_EQ(get.error, "a GET request cannot have a body");
}

TEST(Base64, RoundTripsEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Steps of 37 run from 0 to 222. As 37 leaves 1 when divided by 3, the lengths pass through all
  // three remainders, and so through no padding, two padding signs and one.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    auto text = d::base64_encode(all.substr(0, n));
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(d::base64_decode(text), all.substr(0, n));
  }
  EXPECT_EQ(d::base64_encode("hello"), "aGVsbG8=");
  // Decoding is strict: a line break inside the text is refused, not skipped, and so is a text
  // whose length is no multiple of four.
  EXPECT_FALSE(d::base64_decode("aGVs\nbG8="));
  EXPECT_FALSE(d::base64_decode("a"));
}

}  // namespace
}  // namespace nk::test
