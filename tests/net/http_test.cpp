// The HTTP client against a loopback server: bodies, back-pressure, redirects,
// time limits, cancellation, request checks and the texts of its errors.
#include "net/test_server.hpp"
#include "runtime/clock.hpp"
#include "runtime/http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace http = nk::rt::http;
using namespace std::chrono_literals;
using namespace std::string_literals;
using http::Error;
using Kind = http::Error::Kind;
using nk::test::TestServer;

// Runs one task to its end on a fresh io_context with `threads` threads.
template <class T>
T run(asio::awaitable<T> task, unsigned threads = 1) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  std::vector<std::thread> extra;
  for (unsigned i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  return result.get();
}

// Polls a condition that another thread makes true, for at most five seconds.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// The client's error from `task`, or a failure when it succeeds.
template <class T>
Error error_of(asio::awaitable<T> task) {
  try {
    run(std::move(task));
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error(Kind::Other, "");
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Response {
  int status = 0;
  http::ResponseHead head;
  std::string body;
};

asio::awaitable<Response> fetch(http::Request r) {
  auto s = co_await http::open(std::move(r));
  Response out;
  out.status = s->head().status;
  out.head = s->head();
  // Separate statements: GCC 12 mishandles co_await inside braced initialisers.
  out.body = co_await s->read_all();
  co_return out;
}

http::Request get(const std::string& url) {
  http::Request r;
  r.url = url;
  return r;
}

class Sha256 {
public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void add(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  std::string hex() {
    unsigned char md[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += "0123456789abcdef"[md[i] >> 4], out += "0123456789abcdef"[md[i] & 15];
    return out;
  }

private:
  EVP_MD_CTX* ctx_;
};

std::string pattern_hash(std::uint64_t size) {
  Sha256 h;
  std::string piece(1 << 20, '\0');
  for (std::uint64_t off = 0; off < size; off += piece.size()) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - off));
    nk::test::pattern_bytes(off, piece.data(), n);
    h.add(std::string_view(piece.data(), n));
  }
  return h.hex();
}

class Http : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new TestServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer* server_;
};
TestServer* Http::server_ = nullptr;

// ---- bodies -------------------------------------------------------------------

TEST_F(Http, LargeBodyArrivesIntactWhileASlowReaderKeepsTheBufferBounded) {
  constexpr std::size_t kLimit = 1 << 20;
  struct Seen {
    std::uint64_t total = 0;
    std::size_t peak = 0;
    bool filled = false;
    std::uint64_t sent_while_stalled = 0;
    std::string hash;
  };
  auto r = get(server_->url("/big"));
  r.buffer_limit = kLimit;
  Seen seen = run([&]() -> asio::awaitable<Seen> {
    Seen s;
    auto stream = co_await http::open(r);
    Sha256 h;
    std::uint64_t next_stall = 1 << 20;
    auto take = [&](const std::string& chunk) {
      h.add(chunk);
      s.total += chunk.size();
      s.peak = std::max(s.peak, stream->buffered());
    };
    while (auto chunk = co_await stream->read()) {
      take(*chunk);
      if (s.total < next_stall) continue;
      next_stall += 10 << 20;
      // A client held at its limit takes bytes again only once the reader has
      // brought it down to half; a stall that began above that would wait on
      // a transfer that is rightly still held. Read on while it stays held
      // (the buffer shrinks by exactly what was read).
      for (std::size_t before = stream->buffered(); before > kLimit / 2;) {
        auto more = co_await stream->read();
        if (!more) break;
        take(*more);
        const std::size_t now = stream->buffered();
        if (now + more->size() != before) break;
        before = now;
      }
      // Stop reading until the client has buffered its limit, then a little
      // longer: it must hold there, not keep taking the server's bytes.
      // (Bounded generously: on a loaded machine the server and curl threads
      // may wait seconds for a turn.)
      for (int i = 0; i < 5000 && stream->buffered() < kLimit; ++i) co_await pause(2ms);
      s.filled = s.filled || stream->buffered() >= kLimit;
      co_await pause(30ms);
      s.peak = std::max(s.peak, stream->buffered());
      if (!s.sent_while_stalled) s.sent_while_stalled = server_->big_sent;
    }
    s.hash = h.hex();
    co_return s;
  }());
  EXPECT_EQ(seen.total, nk::test::kBigSize);
  EXPECT_EQ(seen.hash, pattern_hash(nk::test::kBigSize));
  EXPECT_TRUE(seen.filled);
  // At most one network read past the limit.
  EXPECT_LE(seen.peak, kLimit + 64 * 1024);
  // The server was held back by TCP while the reader stalled.
  EXPECT_LT(seen.sent_while_stalled, nk::test::kBigSize);
}

TEST_F(Http, ChunkedBodyAndHeadLookup) {
  auto res = run(fetch(get(server_->url("/chunked"))));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "alphabetagamma");
  EXPECT_EQ(res.head.header("x-route"), "Chunked");
  EXPECT_EQ(res.head.header("TRANSFER-ENCODING"), "chunked");
  EXPECT_FALSE(res.head.header("x-missing"));
  EXPECT_EQ(res.head.effective_url, server_->url("/chunked"));
}

TEST_F(Http, ErrorStatusIsAnAnswerNotAnError) {
  auto res = run(fetch(get(server_->url("/status/404"))));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "not found");
}

TEST_F(Http, BodyIsNotDecompressedUnlessAsked) {
  for (bool decompress : {false, true}) {
    auto r = get(server_->url("/gzip"));
    r.decompress = decompress;
    auto res = run(fetch(r));
    EXPECT_EQ(res.head.header("content-encoding"), "gzip");
    if (decompress) {
      EXPECT_EQ(res.body, "hello gzip");
    } else {
      EXPECT_EQ(res.body.size(), 30u);
      EXPECT_EQ(res.body.substr(0, 2), "\x1f\x8b") << "raw gzip bytes expected";
    }
  }
}

TEST_F(Http, RequestGoesOutAsGiven) {
  struct Row {
    std::string method, body, expect_line;
  };
  const Row rows[] = {
      {"POST", "payload", "POST /echo HTTP/1.1"},
      {"PUT", "payload", "PUT /echo HTTP/1.1"},
      {"GET", "", "GET /echo HTTP/1.1"},
  };
  for (const auto& row : rows) {
    auto r = get(server_->url("/echo"));
    r.method = row.method;
    r.body = row.body;
    r.headers = {{"X-Token", "abc"}, {"X-Empty", ""}};
    auto res = run(fetch(r));
    EXPECT_EQ(res.body.rfind(row.expect_line, 0), 0u) << res.body;
    EXPECT_NE(res.body.find("\r\nX-Token: abc\r\n"), std::string::npos);
    EXPECT_NE(res.body.find("\r\nX-Empty:"), std::string::npos);
    // Nothing the caller did not ask for.
    EXPECT_EQ(res.body.find("Accept-Encoding"), std::string::npos);
    EXPECT_EQ(res.body.find("Expect:"), std::string::npos);
    EXPECT_EQ(res.body.find("Content-Type"), std::string::npos);
    EXPECT_EQ(res.body.substr(res.body.size() - row.body.size()), row.body);
  }
  auto head = get(server_->url("/sized/5000"));
  head.method = "HEAD";
  auto res = run(fetch(head));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
}

// ---- pinned requests --------------------------------------------------------------

// A pinned request goes to its address whatever the name says, and around any
// proxy the environment names; the name still stands in the request.
// What curl offers in its TLS hello decides whether the server may choose
// HTTP/2; a request limited to HTTP/1.1 must not offer it.
TEST_F(Http, AnHttp11OnlyRequestNeverOffersHttp2) {
  const bool curl_has_http2 = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
  struct Row {
    bool http1_only;
    std::vector<std::string> offered;
  };
  const Row rows[] = {
      {true, {"http/1.1"}},
      {false, curl_has_http2 ? std::vector<std::string>{"h2", "http/1.1"} : std::vector<std::string>{"http/1.1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.http1_only);
    server_->note_offered_protocols(std::nullopt);
    auto req = get("https://127.0.0.1:" + std::to_string(server_->not_tls_port()) + "/");
    req.http1_only = row.http1_only;
    EXPECT_EQ(error_of(fetch(req)).kind(), Kind::Tls);
    ASSERT_TRUE(eventually([&] { return server_->offered_protocols().has_value(); }));
    EXPECT_EQ(server_->offered_protocols(), row.offered);
  }
}

TEST_F(Http, PinnedRequestConnectsToItsAddressOnly) {
  const std::string port = std::to_string(server_->port());
  auto pinned = [&](const std::string& url, std::string ip, std::uint16_t to) {
    auto r = get(url);
    r.pin = http::Request::Pin{std::move(ip), to};
    return r;
  };
  // The name cannot resolve at all: nothing looks it up.
  auto res = run(fetch(pinned("http://probe.invalid:" + port + "/echo", "127.0.0.1", server_->port())));
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("\r\nHost: probe.invalid:" + port + "\r\n"), std::string::npos) << res.body;

  // A proxy that does not answer is not used.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  res = run(fetch(pinned("http://probe.invalid:" + port + "/status/404", "127.0.0.1", server_->port())));
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  EXPECT_EQ(res.status, 404);

  // The pin's port wins over the URL's.
  std::uint16_t closed;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  EXPECT_EQ(error_of(http::open(pinned(server_->url("/echo"), "127.0.0.1", closed))).kind(), Kind::Connect);
  for (const char* ip : {"", "probe.invalid", "[::1]", "127.0.0.1:80", "300.1.1.1"})
    EXPECT_EQ(error_of(http::open(pinned(server_->url("/echo"), ip, server_->port()))).kind(), Kind::InvalidRequest)
        << ip;
  EXPECT_EQ(error_of(http::open(pinned(server_->url("/echo"), "127.0.0.1", 0))).kind(), Kind::InvalidRequest);
}

// ---- redirects ------------------------------------------------------------------

TEST_F(Http, Redirects) {
  struct Row {
    std::string path;
    bool follow;
    long max;
    int status;
    std::string body, effective_path;
    std::optional<Kind> error;
  };
  const Row rows[] = {
      {"/redirect/3", false, 5, 302, "", "/redirect/3", {}},
      {"/redirect/3", true, 5, 200, "landed", "/redirect/0", {}},
      {"/redirect/3", true, 3, 200, "landed", "/redirect/0", {}},
      {"/redirect/3", true, 2, 0, "", "", Kind::TooManyRedirects},
      {"/redirect-ftp", false, 5, 302, "", "/redirect-ftp", {}},
      {"/redirect-ftp", true, 5, 0, "", "", Kind::Protocol},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + (row.follow ? " followed" : ""));
    auto r = get(server_->url(row.path));
    r.follow_redirects = row.follow;
    r.max_redirects = row.max;
    if (row.error) {
      EXPECT_EQ(error_of(fetch(r)).kind(), *row.error);
      continue;
    }
    auto res = run(fetch(r));
    EXPECT_EQ(res.status, row.status);
    EXPECT_EQ(res.body, row.body);
    EXPECT_EQ(res.head.effective_url, server_->url(row.effective_path));
    EXPECT_EQ(res.head.header("location").has_value(), !row.follow);
  }
}

// ---- time limits and cancellation ---------------------------------------------

TEST_F(Http, HeadTimeoutRunsOnTheGivenClockAndDropsTheConnection) {
  nk::rt::ManualClock clock;
  auto r = get(server_->url("/slow-head"));
  r.head_timeout = 10s;
  r.clock = &clock;
  const int ended_before = server_->waiting_ended;

  asio::io_context io;
  auto result = asio::co_spawn(io, http::open(r), asio::use_future);
  std::thread worker([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return clock.pending_waits() == 1; }));
  clock.advance(9s);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "ended before its time";
  clock.advance(1s);
  worker.join();
  try {
    result.get();
    ADD_FAILURE() << "open succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Kind::Timeout);
  }
  EXPECT_TRUE(eventually([&] { return server_->waiting_ended > ended_before; }));
}

TEST_F(Http, CancellingTheOpenDropsTheConnection) {
  using namespace asio::experimental::awaitable_operators;
  const int ended_before = server_->waiting_ended;
  auto kind = run([&]() -> asio::awaitable<int> {
    auto first = co_await (http::open(get(server_->url("/slow-head"))) || pause(50ms));
    co_return static_cast<int>(first.index());
  }());
  EXPECT_EQ(kind, 1);
  EXPECT_TRUE(eventually([&] { return server_->waiting_ended > ended_before; }));
}

TEST_F(Http, HeadTimeoutDoesNotCutAStreamThatAnswered) {
  nk::rt::ManualClock clock;
  auto r = get(server_->url("/chunked"));
  r.head_timeout = 10s;
  r.clock = &clock;
  EXPECT_EQ(run(fetch(r)).body, "alphabetagamma");
  EXPECT_EQ(clock.pending_waits(), 0u);
}

TEST_F(Http, WholeTransferTimeout) {
  auto r = get(server_->url("/slow-body"));
  r.timeout = 300ms;
  auto e = error_of(fetch(r));
  EXPECT_EQ(e.kind(), Kind::Timeout);
  EXPECT_STREQ(e.what(), "timed out");
}

TEST_F(Http, CancelEndsAPendingReadAndTheConnection) {
  const int ended_before = server_->waiting_ended;
  auto kind = run([&]() -> asio::awaitable<Kind> {
    auto s = co_await http::open(get(server_->url("/slow-body")));
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          co_await pause(30ms);
          s->cancel();
        },
        asio::detached);
    try {
      co_await s->read();
    } catch (const Error& e) {
      co_return e.kind();
    }
    co_return Kind::Other;
  }());
  EXPECT_EQ(kind, Kind::Aborted);
  EXPECT_TRUE(eventually([&] { return server_->waiting_ended > ended_before; }));
}

TEST_F(Http, DroppingAnEndlessStreamEndsTheTransfer) {
  const int ended_before = server_->waiting_ended;
  auto got = run([&]() -> asio::awaitable<std::size_t> {
    auto s = co_await http::open(get(server_->url("/endless")));
    std::size_t got = 0;
    while (got < (4u << 20)) got += (co_await s->read())->size();
    co_return got;  // the stream goes out of scope mid-body
  }());
  EXPECT_GE(got, 4u << 20);
  EXPECT_TRUE(eventually([&] { return server_->waiting_ended > ended_before; }));
}

TEST_F(Http, CancelledReadLeavesTheStreamUsable) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = run([&]() -> asio::awaitable<std::string> {
    auto s = co_await http::open(get(server_->url("/slow-body")));
    auto first = co_await (s->read() || pause(50ms));
    if (first.index() != 1) co_return "read won";
    s->cancel();
    try {
      co_await s->read();
    } catch (const Error& e) {
      co_return e.kind() == Kind::Aborted ? "aborted" : e.what();
    }
    co_return "read after cancel succeeded";
  }());
  EXPECT_EQ(outcome, "aborted");
}

// A context stopped and destroyed while one of its coroutines waits for a
// transfer: the coroutine goes with the context (and with it the transfer),
// instead of staying parked for the curl thread to hand to freed memory.
TEST_F(Http, AContextDestroyedMidTransferTakesItsWaitingCoroutineWithIt) {
  struct Sentinel {
    std::atomic<bool>* gone;
    ~Sentinel() { gone->store(true); }
  };
  std::atomic<bool> gone{false}, sent{false};
  const int ended_before = server_->waiting_ended;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          Sentinel sentinel{&gone};
          sent.store(true);
          auto s = co_await http::open(get(server_->url("/slow-head")));
          ADD_FAILURE() << "the head never comes";
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    ASSERT_TRUE(eventually([&] { return sent.load(); }));
    std::this_thread::sleep_for(50ms);  // the request reaches the curl thread
    io.stop();
    runner.join();
    EXPECT_FALSE(gone.load()) << "still parked while the context lives";
  }
  EXPECT_TRUE(gone.load());
  EXPECT_TRUE(eventually([&] { return server_->waiting_ended > ended_before; }));
}

TEST_F(Http, ManyConcurrentStreams) {
  constexpr int kSized = 24, kEndless = 4;
  constexpr std::uint64_t kSize = 1 << 20;
  const std::string expected = pattern_hash(kSize);
  asio::io_context io;
  std::vector<std::future<bool>> done;
  for (int i = 0; i < kSized; ++i)
    done.push_back(asio::co_spawn(io, [&]() -> asio::awaitable<bool> {
      auto s = co_await http::open(get(server_->url("/sized/" + std::to_string(kSize))));
      Sha256 h;
      while (auto chunk = co_await s->read()) h.add(*chunk);
      co_return h.hex() == expected;
    }, asio::use_future));
  for (int i = 0; i < kEndless; ++i)
    done.push_back(asio::co_spawn(io, [&]() -> asio::awaitable<bool> {
      auto s = co_await http::open(get(server_->url("/endless")));
      std::size_t got = 0;
      while (got < kSize) got += (co_await s->read())->size();
      s->cancel();
      co_return true;
    }, asio::use_future));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  for (auto& f : done) EXPECT_TRUE(f.get());
}

// ---- request checks and error texts -------------------------------------------------

TEST(HttpRequest, RefusedBeforeAnythingIsSent) {
  std::vector<http::Request> bad;
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)",
                          "gopher://h/", "ws://h/", "not a url", "", "http://"})
    bad.push_back(get(url));
  const std::pair<std::string, std::string> headers[] = {
      {"Bad Name", "v"}, {"Bad:Name", "v"}, {"", "v"}, {"X-A\r\nX-B", "v"}, {"X-A\0"s, "v"},
      {"X-A", "v\r\nInjected: 1"}, {"X-A", "v\nx"}, {"X-A", "v\rx"}, {"X-A", "v\0x"s},
  };
  for (const auto& h : headers) {
    bad.push_back(get("http://127.0.0.1:9/"));
    bad.back().headers = {{"X-Ok", "fine"}, h};
  }
  for (const char* method : {"GE T", "GET\r\n", ""}) {
    bad.push_back(get("http://127.0.0.1:9/"));
    bad.back().method = method;
  }
  for (const auto& r : bad) {
    SCOPED_TRACE(r.url + " " + r.method);
    EXPECT_EQ(error_of(http::open(r)).kind(), Kind::InvalidRequest);
  }

  EXPECT_TRUE(http::valid_header_name("X-Custom_1.a~"));
  EXPECT_FALSE(http::valid_header_name("X\tA"));
  EXPECT_TRUE(http::valid_header_value("Bearer a=b; c \t d"));
  EXPECT_FALSE(http::valid_header_value("a\0b"s));
}

TEST_F(Http, ErrorTextsNeverCarryTheAddress) {
  // A port that nothing listens on.
  std::uint16_t closed;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  const std::string secret_parts[] = {"alice", "s3cret", "127.0.0.1", "private", "tok123", "no-such-host",
                                      std::to_string(closed), std::to_string(server_->port()),
                                      std::to_string(server_->not_tls_port())};
  auto with_creds = [](const std::string& host_port, const std::string& path) {
    return "http://alice:s3cret@" + host_port + path + "?token=tok123";
  };
  const std::string local = "127.0.0.1:" + std::to_string(server_->port());
  struct Row {
    http::Request request;
    Kind kind;
    std::string text;  // empty: any
  };
  std::vector<Row> rows;
  rows.push_back({get(with_creds("127.0.0.1:" + std::to_string(closed), "/private")), Kind::Connect,
                  "connection refused"});
  rows.push_back({get(with_creds("no-such-host.invalid", "/private")), Kind::Connect, ""});
  rows.back().request.connect_timeout = 2s;
  rows.push_back({get(with_creds(local, "/truncated")), Kind::Protocol,
                  "connection closed before the body ended"});
  rows.push_back({get(with_creds(local, "/redirect/3")), Kind::TooManyRedirects, "too many redirects"});
  rows.back().request.follow_redirects = true;
  rows.back().request.max_redirects = 1;
  rows.push_back({get("https://alice:s3cret@127.0.0.1:" + std::to_string(server_->not_tls_port()) +
                      "/private?token=tok123"),
                  Kind::Tls, "TLS handshake failed"});
  rows.push_back({get("ftp://alice:s3cret@127.0.0.1/private?token=tok123"), Kind::InvalidRequest,
                  "unsupported scheme"});
  rows.push_back({get(with_creds(local, "/x")), Kind::InvalidRequest, "invalid header value"});
  rows.back().request.headers = {{"X-A", "tok123\r\n"}};

  for (const auto& row : rows) {
    SCOPED_TRACE(row.request.url);
    Error e = error_of(fetch(row.request));
    if (row.kind == Kind::Connect && row.text.empty()) {
      // Without a name server the lookup may time out instead of failing.
      EXPECT_TRUE(e.kind() == Kind::Connect || e.kind() == Kind::Timeout) << e.what();
    } else {
      EXPECT_EQ(e.kind(), row.kind) << e.what();
    }
    if (!row.text.empty()) {
      EXPECT_STREQ(e.what(), row.text.c_str());
    }
    for (const auto& part : secret_parts)
      EXPECT_EQ(std::string(e.what()).find(part), std::string::npos) << e.what() << " carries " << part;
  }
}

}  // namespace
