// The probe against a loopback server. Loopback is refused by design, so the
// hops go through a test resolver (names of the test's own) and a guard that
// lets 127.0.0.1 through on top of the real one; the literal and localhost
// cases run against the real guard.
#include "audio_proxy/support.hpp"
#include "safe_fetch/safe_fetch.hpp"

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

namespace sf = app_lib::safe_fetch;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using nk::test::Upstream;
using nk::test::UpstreamConn;
using nk::test::UpstreamRequest;

using app_lib::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What one probe came to: a response with an empty error, or no response and the text of the
// exception.
struct Outcome {
  std::optional<sf::SafeFetchResponse> response;
  std::string error;
};

// Holds a connection open, sending nothing, until the client goes away.
void wait_for_client_close(int fd, const Upstream& up) {
  char buf[256];
  while (!up.stopping()) {
    // The 20 ms limit brings the loop back to stopping(), so a client that never closes can't hold
    // the handler for good. Bytes that do arrive are read and dropped; a result of 0 or less from
    // recv ends the wait.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Fixture that runs guarded_fetch against a local server. The resolver, guard and clock in env are
// the test's own, so a test can change where a name leads, which addresses pass and how much time
// has gone by without touching the network's DNS.
class Probe : public ::testing::Test {
protected:
  void SetUp() override {
    env.resolve = [this](std::string host, std::uint16_t) -> boost::asio::awaitable<sf::Resolution> {
      ++lookups;
      // The hook runs before the lock is taken, so it may call serve(), which locks the same
      // non-recursive mutex.
      if (on_lookup) on_lookup(host);
      sf::Resolution r;
      std::lock_guard lock(mu);
      auto it = names.find(host);
      // An unknown name is an error, which differs from a name that resolves to an empty list: the
      // probe reports the two with different texts.
      if (it == names.end()) r.error = "Name or service not known";
      else
        for (const auto& a : it->second) r.addresses.push_back(ip::make_address(a));
      co_return r;
    };
    env.allowed = [](const ip::address& a) { return a == ip::make_address("127.0.0.1") || sf::is_public_address(a); };
    env.clock = &clock;
    names["probe.test"] = {"127.0.0.1"};
    names["private.test"] = {"10.0.0.1"};
  }

  // The server's answer to each request, set by the test.
  void serve(std::function<void(UpstreamConn&, const UpstreamRequest&)> h) {
    std::lock_guard lock(mu);
    handler = std::move(h);
  }
  std::string at(const std::string& path) const { return "http://probe.test:" + std::to_string(up.port()) + path; }

  // Runs one fetch to its end on the global runtime and blocks the test meanwhile. The defaults
  // leave 5 s and a 1 MiB body cap, so tests that don't concern limits stay clear of them.
  Outcome probe(const std::string& url, std::uint64_t timeout_ms = 5000, std::uint64_t max_bytes = 1 << 20,
                std::optional<std::string> user_agent = std::nullopt, std::optional<std::string> referer = std::nullopt) {
    try {
      auto r = nk::test::run_sync(nk::rt::Runtime::global(),
                                  sf::guarded_fetch(env, url, user_agent, referer, timeout_ms, max_bytes));
      return {std::move(r), ""};
    } catch (const std::runtime_error& e) {
      return {std::nullopt, e.what()};
    }
  }

  // Guards names and handler where the resolver and the server callback read them while a probe
  // runs.
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> names;
  // Read without the lock, so it must be set or cleared only between probes.
  std::function<void(const std::string&)> on_lookup;
  std::atomic<int> lookups{0};
  nk::rt::ManualClock clock;
  sf::ProbeEnv env;
  std::function<void(UpstreamConn&, const UpstreamRequest&)> handler;
  // Declared last and therefore destroyed first, while mu and handler, which its callback uses,
  // still exist. Keep it below them.
  Upstream up{[this](UpstreamConn& c, const UpstreamRequest& r) {
    std::function<void(UpstreamConn&, const UpstreamRequest&)> h;
    {
      // The handler is copied under the lock and called outside it, so one that blocks for a long
      // time doesn't hold up serve() or the resolver.
      std::lock_guard lock(mu);
      h = handler;
    }
    if (h) h(c, r);
  }};
};

// Log records of the probe, written to a file for the test to read.
class Records {
public:
  Records() {
    nk::rt::LogConfig cfg;
    cfg.to_stdout = false;
    cfg.dir = dir_.path();
    cfg.file_names = {"probe"};
    nk::rt::init_logging(cfg);
  }
  // Logging is shut down in the destructor body, before dir_ is destroyed, so the log is finished
  // while its directory still exists.
  ~Records() { nk::rt::shutdown_logging(); }
  std::string text() const { return nk::test::read_file(dir_ / "probe.log"); }

private:
  nk::test::TempDir dir_;
};

TEST_F(Probe, AnswersWithStatusTypeAndTextFromThePinnedAddress) {
  serve([](UpstreamConn& c, const UpstreamRequest&) {
    c.reply(200, "#EXTM3U\n", {{"Content-Type", "application/vnd.apple.mpegurl"}});
  });
  // probe.test exists only in the test resolver: the client never looks it up.
  auto out = probe(at("/live/m.m3u8?x=1#frag"), 5000, 1 << 20, "UA/1", "https://site/page");
  // Ends the test here on a failed probe, since the lines below dereference the optional; the
  // error text is printed with the failure.
  ASSERT_TRUE(out.response) << out.error;
  // The page reads the keys in this order.
  EXPECT_EQ(sf::to_json(*out.response).dump(),
            R"({"status":200,"contentType":"application/vnd.apple.mpegurl","body":"#EXTM3U\n"})");
  auto seen = up.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The query stays in the request target and the fragment is cut off.
  EXPECT_EQ(seen[0].target, "/live/m.m3u8?x=1");
  EXPECT_EQ(seen[0].header("host"), "probe.test:" + std::to_string(up.port()));
  EXPECT_EQ(seen[0].header("user-agent"), "UA/1");
  EXPECT_EQ(seen[0].header("referer"), "https://site/page");

  // Empty values send nothing; an error status is an answer like any other.
  serve([](UpstreamConn& c, const UpstreamRequest&) { c.reply(404, "gone"); });
  out = probe(at("/missing"), 5000, 1 << 20, "", "");
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->status, 404);
  EXPECT_EQ(out.response->body, "gone");
  EXPECT_EQ(out.response->content_type, std::nullopt);
  EXPECT_EQ(up.requests()[1].header("user-agent"), std::nullopt);
  EXPECT_EQ(up.requests()[1].header("referer"), std::nullopt);
}

TEST_F(Probe, ContentTypeOnlyAsVisibleTextAndTheBodyDecodedLossily) {
  struct Row {
    std::optional<std::string> sent;
    std::optional<std::string> seen;
  };
  // A tab counts as visible text, while the two bytes of a UTF-8 "é" make the whole header read as
  // absent rather than being decoded.
  const Row rows[] = {
      {"text/plain; charset=x", "text/plain; charset=x"},
      {"text/caf\xC3\xA9", std::nullopt},
      {"a\tb", "a\tb"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    serve([&](UpstreamConn& c, const UpstreamRequest&) {
      Headers h;
      if (row.sent) h.emplace_back("Content-Type", *row.sent);
      c.reply(200, "\xEF\xBB\xBF" "ok\xFF\xC3", h);
    });
    auto out = probe(at("/t"));
    ASSERT_TRUE(out.response) << out.error;
    EXPECT_EQ(out.response->content_type, row.seen);
    // The byte order mark is kept. 0xFF can't occur in UTF-8 and the final 0xC3 lacks its second
    // byte, so each becomes one U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(out.response->body, "\xEF\xBB\xBF" "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  }
}

TEST_F(Probe, FollowsAtMostThreeRedirectsTestingEveryHop) {
  // /hop/N redirects N times; /to?loc=... answers with that Location as sent.
  serve([](UpstreamConn& c, const UpstreamRequest& r) {
    // /hop/3 leads through /hop/2 and /hop/1 to /hop/0: three redirects, four requests. For /hop/4
    // the fourth request, /hop/1, still answers 302, and that fourth redirect is the one refused.
    if (r.target.rfind("/hop/", 0) == 0) {
      int n = std::stoi(r.target.substr(5));
      if (n == 0) c.reply(200, "landed");
      else c.reply(302, "", {{"Location", "/hop/" + std::to_string(n - 1)}});
    } else if (r.target == "/relative/start") {
      c.reply(301, "", {{"Location", "next"}});
    } else if (r.target == "/relative/next") {
      c.reply(200, "relative");
    } else if (r.target.rfind("/empty", 0) == 0) {
      c.reply(307, "", {{"Location", ""}});
    } else if (r.target == "/304") {
      c.reply(304, "");
    } else if (r.target == "/high") {
      c.reply(300, "", {{"Location", "/caf\xC3\xA9"}});
    } else if (r.target == "/ftp") {
      c.reply(302, "", {{"Location", "ftp://probe.test/x"}});
    } else if (r.target == "/private") {
      c.reply(302, "", {{"Location", "http://private.test/x"}});
    } else if (r.target == "/bad-v6") {
      c.reply(302, "", {{"Location", "http://[::1/x"}});
    } else if (r.target == "/bad-port") {
      c.reply(302, "", {{"Location", "http://probe.test:99999/x"}});
    }
  });
  struct Row {
    std::string path;
    std::string error;  // empty: the body
    std::string body;
    std::size_t requests;
  };
  // In the rows with one request the first answer is fetched and its redirect refused, so the
  // second address is never contacted. A Location with non-ASCII bytes and a 304 without one give
  // the same error.
  const Row rows[] = {
      {"/hop/3", "", "landed", 4},
      {"/hop/4", "OTHER:too many redirects", "", 4},
      {"/relative/start", "", "relative", 2},
      // An empty Location is the same address again, and one more redirect.
      {"/empty?q#f", "OTHER:too many redirects", "", 4},
      {"/304", "OTHER:redirect missing location", "", 1},
      {"/high", "OTHER:redirect missing location", "", 1},
      {"/ftp", "BLOCKED:url must be http or https", "", 1},
      {"/private", "BLOCKED:hostname resolves to a non-public address", "", 1},
      {"/bad-v6", "OTHER:invalid IPv6 address", "", 1},
      {"/bad-port", "OTHER:invalid port number", "", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The server's list of requests grows through the whole test, so each row counts only what it
    // added.
    const auto before = up.requests().size();
    auto out = probe(at(row.path));
    EXPECT_EQ(out.error, row.error);
    if (row.error.empty() && out.response) {
      EXPECT_EQ(out.response->body, row.body);
    }
    EXPECT_EQ(up.requests().size() - before, row.requests);
    // The fragment never goes out.
    if (row.path == "/empty?q#f") {
      EXPECT_EQ(up.requests().back().target, "/empty?q");
    }
  }
}

TEST_F(Probe, BodyCapCountsDeclaredAndReceivedBytes) {
  const std::size_t four_mib = 4 * 1024 * 1024;
  struct Row {
    std::uint64_t max_bytes;
    std::size_t size;
    bool declared;  // with Content-Length, else read until the connection closes
    std::string error;
  };
  // The cap is clamped at both ends. A cap of 0 acts as 1 byte, so one byte passes and two fail;
  // 10 MiB acts as 4 MiB, so 4194304 bytes pass and one more fails. The declared flag decides
  // which check catches it: the header's length or the count of bytes read.
  const Row rows[] = {
      {0, 1, true, ""},
      {0, 2, false, "TOO_LARGE:body exceeded cap"},
      {0, 2, true, "TOO_LARGE:content-length exceeds cap"},
      {10 << 20, four_mib, true, ""},
      {10 << 20, four_mib + 1, false, "TOO_LARGE:body exceeded cap"},
      {10 << 20, four_mib + 1, true, "TOO_LARGE:content-length exceeds cap"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.max_bytes) + " " + std::to_string(row.size));
    serve([&](UpstreamConn& c, const UpstreamRequest&) {
      std::string body(row.size, 'x');
      if (row.declared) c.reply(200, body);
      else if (c.send_head(200)) c.send(body);
    });
    auto out = probe(at("/body"), 5000, row.max_bytes);
    EXPECT_EQ(out.error, row.error);
    if (row.error.empty() && out.response) {
      EXPECT_EQ(out.response->body.size(), row.size);
    }
  }
}

// The budget is clamped to between 500 ms and 10 s, and a deadline reached exactly counts as
// passed: with a timeout of 0, 250 ms spent is fine and 500 ms is too late.
TEST_F(Probe, OneDeadlineFromTheClampedBudget) {
  serve([](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "ok"); });
  struct Row {
    std::uint64_t timeout_ms;
    std::chrono::milliseconds spent_resolving;
    std::string error;
  };
  // What is left after the resolution is the request's own real-time limit,
  // so the passing rows leave it room.
  const Row rows[] = {
      {0, 250ms, ""},
      {0, 500ms, "TIMEOUT:deadline exceeded"},
      {60'000, 9'750ms, ""},
      {60'000, 10'000ms, "TIMEOUT:deadline exceeded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.timeout_ms) + " " + std::to_string(row.spent_resolving.count()));
    // Advancing the manual clock inside the lookup spends the budget without real waiting. The
    // clock isn't reset between rows, so each probe's deadline has to count from its own start.
    on_lookup = [&](const std::string&) { clock.advance(row.spent_resolving); };
    EXPECT_EQ(probe(at("/ok"), row.timeout_ms).error, row.error);
  }
  // The lambda refers to the loop's row, which no longer exists here; left in place, the next
  // lookup would read it.
  on_lookup = nullptr;

  // Spent inside a hop of a redirect chain: the next hop's first test fails.
  serve([&](UpstreamConn& c, const UpstreamRequest& r) {
    if (r.target == "/slow-hop") {
      // 6 s pass inside a 5 s budget while this hop is being answered, so the redirect to /ok is
      // never requested and /slow-hop stays the last target seen.
      clock.advance(6s);
      c.reply(302, "", {{"Location", "/ok"}});
    } else {
      c.reply(200, "ok");
    }
  });
  EXPECT_EQ(probe(at("/slow-hop"), 5000).error, "TIMEOUT:deadline exceeded");
  EXPECT_EQ(up.requests().back().target, "/slow-hop");
}

TEST_F(Probe, AServerSlowerThanTheTimeLeftTimesOutWithAWarning) {
  Records records;
  // Accepts the request but never answers it, so only the client's own time limit can end the
  // probe.
  serve([this](UpstreamConn& c, const UpstreamRequest&) { wait_for_client_close(c.fd(), up); });
  const auto started = std::chrono::steady_clock::now();
  // A timeout of 0 is raised to 500 ms. The URL carries a user, a password and a token so that the
  // log can be searched for them afterwards.
  auto out = probe("http://user:pw@probe.test:" + std::to_string(up.port()) + "/slow?token=tok", 0);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.error.rfind("TIMEOUT:", 0), 0u) << out.error;
  // The manual clock stands still here, so the error has to come from the request's real-time
  // limit and not from the deadline test made between steps.
  EXPECT_NE(out.error, "TIMEOUT:deadline exceeded");
  // The lower bound leaves 50 ms of slack under the 500 ms limit; the upper one is wide enough for
  // a busy machine.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  const std::string log = records.text();
  EXPECT_NE(log.find("[app_lib::safe_fetch][WARN] [safe-fetch] request failed: "), std::string::npos) << log;
  for (const char* secret : {"probe.test", "user", "pw", "token", "tok", "/slow"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

TEST_F(Probe, RequestFailuresAreTheClientsTextsWithoutTheAddress) {
  Records records;
  std::uint16_t closed;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, which
    // leaves a port number with no listener and so a refused connection.
    ip::tcp::acceptor a(io, {ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  names["secret.test"] = {"127.0.0.1"};
  auto out = probe("http://alice:pw@secret.test:" + std::to_string(closed) + "/path?token=tok");
  EXPECT_EQ(out.error, "OTHER:connection refused");

  serve([](UpstreamConn& c, const UpstreamRequest&) { c.reply(200, "ok"); });
  // The literals are split after the hex escapes because "\x01b" would be read as one longer
  // escape that takes in the b.
  for (const char* agent : {"a\nb", "a\rb", "a\x01" "b", "a\x7f" "b"})
    EXPECT_EQ(probe(at("/ua"), 5000, 100, agent).error, "OTHER:invalid header value") << agent;
  EXPECT_EQ(probe(at("/ua"), 5000, 100, "tab\tok").error, "");
  // Only the agent with a tab reached the server; the four with other control characters failed
  // before a request went out.
  EXPECT_EQ(up.requests().size(), 1u);

  const std::string log = records.text();
  EXPECT_NE(log.find("[safe-fetch] request failed: connection refused"), std::string::npos) << log;
  EXPECT_NE(log.find("[safe-fetch] request failed: invalid header value"), std::string::npos) << log;
  for (const char* secret : {"secret", "alice", "tok", "/path"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST_F(Probe, ResolutionOutcomes) {
  // empty.test matches no branch and so returns neither an error nor an address, which is an
  // outcome of its own.
  env.resolve = [](std::string host, std::uint16_t) -> boost::asio::awaitable<sf::Resolution> {
    sf::Resolution r;
    if (host == "fails.test") r.error = "Name or service not known";
    // The exception comes out where the probe awaits the resolver, and it must be reported apart
    // from a lookup that returned an error.
    if (host == "worker.test") throw std::runtime_error("task cancelled");
    // The first address would pass the guard alone. One refused address among the results is
    // enough to refuse the whole name, in whatever order they come.
    if (host == "mixed.test") r.addresses = {ip::make_address("5.6.7.8"), ip::make_address("10.0.0.1")};
    if (host == "v6.test") r.addresses = {ip::make_address("2001:db8::1"), ip::make_address("::1")};
    co_return r;
  };
  const std::pair<const char*, const char*> rows[] = {
      {"http://fails.test/", "OTHER:dns resolution failed: Name or service not known"},
      {"http://worker.test/", "OTHER:dns worker failed: task cancelled"},
      {"http://empty.test/", "BLOCKED:hostname did not resolve to any address"},
      {"http://mixed.test/", "BLOCKED:hostname resolves to a non-public address"},
      {"https://v6.test/", "BLOCKED:hostname resolves to a non-public address"},
  };
  for (const auto& [url, error] : rows) EXPECT_EQ(probe(url).error, error) << url;
}

// Addresses written in the URL are judged as they are, without a lookup, by
// the real guard; so are the forms the URL parser turns into them.
TEST_F(Probe, LiteralsAndLocalNamesAreRefusedByTheRealGuard) {
  env.allowed = sf::is_public_address;
  const char* literals[] = {
      "http://127.0.0.1/m.m3u8", "http://2130706433/m.m3u8", "http://0x7f000001/m.m3u8", "http://[::1]/m.m3u8",
      "http://[::ffff:127.0.0.1]/m.m3u8", "http://10.1.2.3:8080/", "https://[fe80::1]/", "http://192.168.1.1/",
      "http://[64:ff9b::a00:1]/",
  };
  for (const char* url : literals)
    EXPECT_EQ(probe(url).error, "BLOCKED:hostname resolves to a non-public address") << url;
  // The count belongs to the fixture's resolver, so it has to be read before env.resolve is
  // replaced below.
  EXPECT_EQ(lookups.load(), 0);

  // localhost through the system's resolver (its hosts file: no network).
  env.resolve = sf::system_resolve;
  EXPECT_EQ(probe("http://localhost:" + std::to_string(up.port()) + "/").error,
            "BLOCKED:hostname resolves to a non-public address");
  // The server does listen on that port, so an empty list shows that the refusal came before any
  // request was sent.
  EXPECT_TRUE(up.requests().empty());
}

TEST_F(Probe, AddressesThatAreNotHttpNeverLeave) {
  // Each of these fails on the URL alone: 99999 is above the highest port, 65535, and the ftp row
  // names a host the resolver knows, so its scheme is what stops it.
  const std::pair<const char*, const char*> rows[] = {
      {"m.m3u8", "OTHER:relative URL without a base"},
      {"http://", "OTHER:empty host"},
      {"http://h:99999/", "OTHER:invalid port number"},
      {"ftp://probe.test/m.m3u8", "BLOCKED:url must be http or https"},
      {"file:///etc/passwd", "BLOCKED:url must be http or https"},
      {"data:text/plain,x", "BLOCKED:url must be http or https"},
  };
  for (const auto& [url, error] : rows) EXPECT_EQ(probe(url).error, error) << url;
  // No row got as far as a name lookup.
  EXPECT_EQ(lookups.load(), 0);
}

}  // namespace
