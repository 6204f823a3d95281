// The loopback server helper: request checks, preflight, streamed answers,
// and the queue and wake-ups its sessions are built from.
#include "audio_proxy/support.hpp"
#include "runtime/loopback.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace lb = nk::rt::loopback;
namespace asio = boost::asio;
using namespace nk::test;

namespace {

// The queue carries shared pointers to immutable strings, so passing a chunk along does not copy
// its bytes.
lb::Chunk chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

class LoopbackTest : public ::testing::Test {
protected:
  nk::rt::Runtime rt{2, 1};
};

TEST(LoopbackHost, OnlyTheExactAuthorityPasses) {
  struct Case {
    std::optional<std::string> host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {std::nullopt, false},
      {"", false},
      {"localhost:8080", false},
      {"127.0.0.1", false},
      {"127.0.0.1:8081", false},
      {"127.0.0.1:80800", false},
      {"127.0.0.1:8080 ", false},
      {std::string("127.0.0.1:8080\0", 15), false},
      {"127.0.0.1:8080\xc3\xa9", false},
      {"evil.example:8080", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    if (c.host) h = *c.host;
    EXPECT_EQ(lb::host_allowed(h, 8080), c.ok) << (c.host ? *c.host : "<none>");
  }
}

TEST_F(LoopbackTest, NotifyKeepsOneWakeUpAndWakesWaiters) {
  lb::Notify n;
  n.notify();
  n.notify();  // still one stored wake-up
  EXPECT_TRUE(n.pending());
  // The lambda is called here and its temporary lives until the full expression ends. That is long
  // enough for the captures because run_sync does not return before the coroutine has its result.
  run_sync(rt, [&]() -> asio::awaitable<int> {
    co_await n.wait();
    co_return 0;
  }());
  EXPECT_FALSE(n.pending());

  // A waiter parked first is woken by a later notify.
  auto waiting = std::make_shared<std::promise<void>>();
  auto done = waiting->get_future();
  // Here the lambda itself is passed, not its result, so co_spawn keeps it and its captures alive
  // for the detached coroutine. The shared promise is owned by that coroutine as well as by the
  // test.
  asio::co_spawn(rt.io(), [&n, waiting]() -> asio::awaitable<void> {
    co_await n.wait();
    waiting->set_value();
  }, asio::detached);
  // The timeout shows that the earlier double notify left no second wake-up behind.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  n.notify();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST_F(LoopbackTest, NotifyWaitIsCancellable) {
  using namespace asio::experimental::awaitable_operators;
  lb::Notify never, other;
  other.notify();
  int won = run_sync(rt, [&]() -> asio::awaitable<int> {
    // The operator finishes with the first wait to complete and cancels the other. Only the second
    // has a stored wake-up, so the index is 1. Had the cancelled wait stayed registered, the later
    // notify would go to it and pending() would be false.
    auto r = co_await (never.wait() || other.wait());
    co_return static_cast<int>(r.index());
  }());
  EXPECT_EQ(won, 1);
  // The cancelled wait left nothing behind: a later notify is stored, not lost.
  never.notify();
  EXPECT_TRUE(never.pending());
}

TEST_F(LoopbackTest, QueueHoldsItsCapacityAndEndsAfterTheLastSender) {
  auto [tx, rx] = lb::make_chunk_queue(2);
  EXPECT_TRUE(tx.try_send(chunk("a")));
  EXPECT_TRUE(tx.try_send(chunk("b")));
  EXPECT_FALSE(tx.try_send(chunk("c")));  // full
  {
    // A copy is another sender on the same queue. It is gone at the end of this block, which makes
    // tx the last one when it is cleared below.
    lb::ChunkSender copy = tx;
    EXPECT_TRUE(copy.same_queue(tx));
  }
  tx = {};  // the last sender goes: the queued chunks still arrive, then the end
  auto got = run_sync(rt, [&]() -> asio::awaitable<std::string> {
    std::string all;
    while (auto c = co_await rx.receive()) all += **c;
    co_return all;
  }());
  EXPECT_EQ(got, "ab");
}

TEST_F(LoopbackTest, SendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = lb::make_chunk_queue(1);
  ASSERT_TRUE(tx.try_send(chunk("1")));
  auto sent = std::make_shared<std::promise<bool>>();
  auto f = sent->get_future();
  // The coroutine holds its own copy of the sender. The single slot is taken by "1", so this send
  // has to suspend until the receive below frees it.
  asio::co_spawn(rt.io(), [tx = tx, sent]() mutable -> asio::awaitable<void> {
    sent->set_value(co_await tx.send(chunk("2")));
  }, asio::detached);
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);  // waiting for room
  auto first = run_sync(rt, [&]() -> asio::awaitable<std::string> { co_return **co_await rx.receive(); }());
  EXPECT_EQ(first, "1");
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());

  // Chunk "2" still fills the only slot at this point, so the next send must fail because the
  // receiver is gone rather than wait for room.
  rx.close();
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(run_sync(rt, [&]() -> asio::awaitable<bool> { co_return co_await tx.send(chunk("3")); }()));
}

TEST_F(LoopbackTest, OneShotSeesFiredAndDropped) {
  auto [tx, rx] = lb::make_one_shot();
  // Fired before anyone waits, so the signal has to be kept for the later wait. The second pair is
  // destroyed without firing, and its receiver must see closed instead of hanging.
  tx.fire();
  EXPECT_EQ(run_sync(rt, rx.wait()), lb::OneShotReceiver::Outcome::fired);
  auto [tx2, rx2] = lb::make_one_shot();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(run_sync(rt, rx2.wait()), lb::OneShotReceiver::Outcome::closed);
}

// A server whose route "/stream" streams the chunks a test pushes, and "/text"
// answers plainly; everything else falls to the defaults.
class LoopbackServerTest : public LoopbackTest {
protected:
  void SetUp() override {
    lb::Options opt;
    opt.log_target = "test";
    opt.log_tag = "[test]";
    opt.preflight_methods = "GET, OPTIONS";
    // A prefix match, so "/stream" and anything that continues it gets a preflight answer, while
    // OPTIONS on "/text" falls through to 405.
    opt.preflight_paths = [](std::string_view p) { return p.rfind("/stream", 0) == 0; };
    server = lb::Server::start(rt, opt, [this](lb::Exchange& ex) -> asio::awaitable<void> {
      if (ex.path() == "/text") {
        co_await ex.respond(200, "hello", {}, "text/plain; charset=utf-8");
      } else if (ex.path() == "/stream") {
        auto [tx, rx] = lb::make_chunk_queue(4);
        {
          std::lock_guard lock(mu);
          sender = tx;
        }
        // Drops the handler's own sender before streaming. The coroutine stays suspended in
        // stream() until the queue ends, so a sender kept here would stop the answer from ever
        // ending when the test lets go of its copy.
        tx = {};
        attached.notify_all();
        lb::Headers h;
        h.emplace_back("Content-Type", "video/mp2t");
        co_await ex.stream(200, std::move(h), std::move(rx));
      } else if (ex.path() == "/pieces" || ex.path() == "/pieces-sized") {
        // Pieces written together, empty ones among them, in either framing.
        static const std::string big(300'000, 'b');
        // In chunked framing a zero-length chunk marks the end of the body, so an empty piece must
        // not go out as a chunk of its own or the rest would be cut off.
        const std::string_view pieces[] = {"one ", "", big, " two", ""};
        lb::Headers h;
        // 12 is three pieces of 4 bytes: "one " and " two" from the first write, and "one " again
        // from the second, which sends just the first two pieces. The total is 300012.
        if (ex.path() == "/pieces-sized") h.emplace_back("Content-Length", std::to_string(12 + big.size()));
        if (co_await ex.start_stream(200, std::move(h))) {
          co_await ex.write_pieces(pieces);
          co_await ex.write_pieces(std::span<const std::string_view>(pieces, 2));
          co_await ex.finish();
        }
      }
    });
    port = server->port();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  lb::ChunkSender wait_sender() {
    std::unique_lock lock(mu);
    attached.wait_for(lock, 5s, [&] { return bool(sender); });
    // Moves the sender out and leaves the member empty, so the test alone decides when the stream
    // ends. If no request arrives within 5 s, the result is an empty sender, which callers can
    // test for.
    return std::exchange(sender, {});
  }

  std::unique_ptr<lb::Server> server;
  std::uint16_t port = 0;
  std::mutex mu;
  std::condition_variable attached;
  lb::ChunkSender sender;
};

TEST_F(LoopbackServerTest, RequestChecksComeBeforeTheRoute) {
  struct Case {
    std::string method, target;
    std::optional<std::string> host;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/text", host(), 200, "hello"},
      {"GET", "/text", std::nullopt, 403, "forbidden"},
      {"GET", "/text", "localhost:" + std::to_string(port), 403, "forbidden"},
      {"GET", "/nothing-here", host(), 404, ""},
      {"POST", "/text", host(), 405, ""},
      {"OPTIONS", "/text", host(), 405, ""},   // no preflight outside the streaming route
      {"OPTIONS", "/stream", std::nullopt, 204, ""},  // preflight needs no Host
  };
  // The 404 case reaches the route handler, which returns without answering, and the server fills
  // in the default. The 403 cases have a valid path, so the host check alone refuses them.
  for (const auto& c : cases) {
    auto r = simple_request(port, c.method, c.target, c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    if (c.status == 403) {
      EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    }
    if (c.status == 204) {
      EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
      EXPECT_EQ(r.headers["access-control-allow-methods"], "GET, OPTIONS");
    }
  }
}

TEST_F(LoopbackServerTest, StreamsChunksAndNoticesAClientThatLeaves) {
  // Held by pointer so that the test can close the connection in mid-stream with reset().
  auto c = std::make_unique<LocalClient>(port, "GET", "/stream", host());
  auto tx = wait_sender();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(c->read_head());
  EXPECT_EQ(c->status(), 200);
  EXPECT_EQ(c->header("transfer-encoding").value_or(""), "chunked");
  ASSERT_TRUE(tx.try_send(chunk("abc")));
  EXPECT_EQ(c->read_some().value_or(""), "abc");

  // The player closes its connection while nothing is being sent: the queue
  // learns of it without waiting for the next chunk.
  c.reset();
  EXPECT_TRUE(eventually([&] { return tx.receiver_gone(); }, 5s));
}

TEST_F(LoopbackServerTest, PiecesWrittenTogetherArriveInOrderInEitherFraming) {
  const std::string want = "one " + std::string(300'000, 'b') + " two" + "one ";
  for (const std::string path : {"/pieces", "/pieces-sized"}) {
    LocalClient c(port, "GET", path, host());
    ASSERT_TRUE(c.read_head()) << path;
    // A declared Content-Length replaces chunked framing, so the header must be present for
    // "/pieces" and absent for the sized route.
    EXPECT_EQ(c.header("transfer-encoding").has_value(), path == "/pieces") << path;
    const std::string body = c.read_to_end(5s).value_or("<cut>");
    // Compared as a bool so that a mismatch prints the body's size instead of two 300 KB strings.
    EXPECT_TRUE(body == want) << path << " " << body.size();
  }
}

TEST_F(LoopbackServerTest, TheAnswerEndsWhenTheLastSenderGoes) {
  LocalClient c(port, "GET", "/stream", host());
  auto tx = wait_sender();
  ASSERT_TRUE(c.read_head());
  ASSERT_TRUE(tx.try_send(chunk("x")));
  ASSERT_TRUE(tx.try_send(chunk("y")));
  // Both chunks may still be queued when the last sender goes; they must reach the client before
  // the end. "<cut>" stands for a body that did not finish properly.
  tx = {};
  EXPECT_EQ(c.read_to_end(5s).value_or("<cut>"), "xy");
}

TEST_F(LoopbackServerTest, ShutdownStopsAccepting) {
  EXPECT_TRUE(server->running());
  server->shutdown();
  // The stop is polled for, so the test does not depend on it being complete when shutdown()
  // returns.
  EXPECT_TRUE(eventually([&] { return !server->running(); }, 5s));
  LocalClient c(port, "GET", "/text", host());
  EXPECT_FALSE(c.read_head(1s));
}

}  // namespace
