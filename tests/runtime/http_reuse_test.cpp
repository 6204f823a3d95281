// Which requests of the HTTP client share a connection: one that was read to
// its end is kept for the next request to the same server (a player's first
// request after the probe then skips the connect), while a pinned request
// always gets one of its own and an answer cut off midway leaves nothing
// behind. The origin is a loopback server that keeps connections open; the
// connections it accepted are counted.
#include "runtime/http.hpp"
#include "runtime/loopback.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

namespace lb = nk::rt::loopback;
namespace http = nk::rt::http;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

template <class T>
T run(nk::rt::Runtime& rt, asio::awaitable<T> aw) {
  auto f = asio::co_spawn(asio::make_strand(rt.io()), std::move(aw), asio::use_future);
  if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

class HttpReuse : public ::testing::Test {
protected:
  void start() {
    {
      std::lock_guard lock(mu_);
      asks_ = 0;
    }
    lb::Options opt;
    // Asked before every accept: one call more than the connections accepted.
    opt.accept_fault = [this] {
      {
        std::lock_guard lock(mu_);
        ++asks_;
      }
      asked_.notify_all();
      return 0;
    };
    server_ = lb::Server::start(rt_, std::move(opt), [](lb::Exchange& ex) -> asio::awaitable<void> {
      const std::size_t size = std::stoull(std::string(ex.path().substr(1)));
      co_await ex.respond(200, std::string(size, 'b'), {}, "application/octet-stream");
    });
  }

  // The server asks again only after it has taken the last connection in, which can come after
  // the client's answer: wait for the ask that follows `expected` connections (or more), then
  // count. Fewer connections than expected never bring that ask, and the wait ends unmet.
  int accepted_once_settled(int expected) {
    std::unique_lock lock(mu_);
    asked_.wait_for(lock, 10s, [&] { return asks_ >= expected + 1; });
    return asks_ - 1;
  }

  http::Request get(std::size_t size, bool pinned = false) {
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + std::to_string(size);
    if (pinned) r.pin = http::Request::Pin{"127.0.0.1", server_->port()};
    return r;
  }

  nk::rt::Runtime rt_{2, 1};
  std::mutex mu_;
  std::condition_variable asked_;
  int asks_ = 0;
  std::unique_ptr<lb::Server> server_;
};

// Opens, reads `read_bytes` of the body at most (all of it when SIZE_MAX),
// then drops the stream.
asio::awaitable<std::size_t> fetch(http::Request req, std::size_t read_bytes) {
  auto stream = co_await http::open(std::move(req));
  std::size_t got = 0;
  while (got < read_bytes) {
    auto piece = co_await stream->read();
    if (!piece) break;
    got += piece->size();
  }
  co_return got;
}

TEST_F(HttpReuse, ConnectionsAreKeptOnlyAfterAnAnswerReadToItsEnd) {
  constexpr std::size_t kBig = 8u << 20;
  struct Case {
    const char* name;
    bool pinned;
    std::size_t first_read;  // of the first answer (kBig bytes)
    int connections;         // after it and two more requests
  };
  const Case cases[] = {
      {"read to the end, then the same server again", false, SIZE_MAX, 1},
      {"pinned requests never share", true, SIZE_MAX, 3},
      {"first answer dropped after its first piece", false, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const std::size_t first = run(rt_, fetch(get(kBig, c.pinned), c.first_read));
    if (c.first_read == SIZE_MAX) EXPECT_EQ(first, kBig);
    EXPECT_EQ(run(rt_, fetch(get(100, c.pinned), SIZE_MAX)), 100u);
    // A third request finds the kept connection again too.
    EXPECT_EQ(run(rt_, fetch(get(100, c.pinned), SIZE_MAX)), 100u);
    EXPECT_EQ(accepted_once_settled(c.connections), c.connections);
    server_.reset();
  }
}

}  // namespace
