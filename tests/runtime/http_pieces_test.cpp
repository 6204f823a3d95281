// How the HTTP client hands a body to its reader: the network's small pieces
// joined into large ones while the reader is behind, pieces the reader gives
// back filled again without a byte of an earlier piece showing through, and
// no large buffer for a small answer. The origin is a loopback server.
#include "runtime/http.hpp"
#include "runtime/loopback.hpp"
#include "runtime/rt_test_helpers.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace lb = nk::rt::loopback;
namespace http = nk::rt::http;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using nk::test::wait_until;

namespace {

// Byte i of every body: a pattern that differs from piece to piece, so a
// reused buffer holding bytes of another piece shows.
char pattern_at(std::uint64_t i) { return static_cast<char>((i * 2654435761u) >> 11); }

template <class T>
T run(nk::rt::Runtime& rt, asio::awaitable<T> aw) {
  auto f = asio::co_spawn(asio::make_strand(rt.io()), std::move(aw), asio::use_future);
  if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

class HttpPieces : public ::testing::Test {
protected:
  void SetUp() override {
    server_ = lb::Server::start(rt_, lb::Options(), [](lb::Exchange& ex) -> asio::awaitable<void> {
      const std::uint64_t size = std::stoull(std::string(ex.path().substr(1)));
      lb::Headers headers;
      headers.emplace_back("Content-Length", std::to_string(size));
      if (!co_await ex.start_stream(200, std::move(headers))) co_return;
      // Written in small pieces, the way a server may send them.
      std::string piece;
      for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(8 * 1024, size - at);
        piece.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) piece[i] = pattern_at(at + i);
        if (!co_await ex.write(piece)) co_return;
        at += n;
      }
      co_await ex.finish();
    });
  }

  http::Request get(std::uint64_t size) {
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + std::to_string(size);
    return r;
  }

  nk::rt::Runtime rt_{2, 1};
  std::unique_ptr<lb::Server> server_;
};

// The first byte that differs from the pattern at `offset`, or -1.
long long first_wrong(const std::string& piece, std::uint64_t offset) {
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != pattern_at(offset + i)) return static_cast<long long>(i);
  return -1;
}

TEST_F(HttpPieces, AReaderBehindGetsLargePiecesAndRecycledOnesCarryOnlyTheirOwnBytes) {
  constexpr std::uint64_t kSize = 24u << 20;
  auto req = get(kSize);
  req.buffer_limit = 2u << 20;
  auto stream = run(rt_, http::open(req));
  ASSERT_EQ(stream->head().status, 200);

  struct Seen {
    std::uint64_t total = 0;
    std::size_t largest = 0;
    long long wrong_at = -1;  // body offset of the first wrong byte
    int stalls = 0;
  } seen;
  // Reads a few pieces, recycling each, then lets the client fill up again:
  // every piece after a stall is read while the reader is behind.
  auto read_some = [&]() -> asio::awaitable<bool> {
    for (int i = 0; i < 6; ++i) {
      auto piece = co_await stream->read();
      if (!piece) co_return false;
      if (seen.wrong_at < 0) {
        const long long at = first_wrong(*piece, seen.total);
        if (at >= 0) seen.wrong_at = static_cast<long long>(seen.total) + at;
      }
      seen.total += piece->size();
      seen.largest = std::max(seen.largest, piece->size());
      stream->recycle(std::move(*piece));
    }
    co_return true;
  };
  for (;;) {
    // The client holds at about its limit (or has the whole rest) when the
    // reader comes back.
    const std::uint64_t rest = kSize - seen.total;
    ASSERT_TRUE(wait_until([&] { return stream->buffered() >= std::min<std::uint64_t>(rest, 1u << 20); }, 10s));
    ++seen.stalls;
    if (!run(rt_, read_some())) break;
  }
  EXPECT_EQ(seen.total, kSize);
  EXPECT_EQ(seen.wrong_at, -1);
  EXPECT_GT(seen.stalls, 4);
  // Joined: far more than the 16 KiB curl hands over at a time (the server
  // writes 8 KiB at a time), and bounded, so a piece never holds the whole
  // buffer.
  EXPECT_GE(seen.largest, 128u * 1024);
  EXPECT_LE(seen.largest, 512u * 1024);
}

TEST_F(HttpPieces, ASmallAnswerHoldsNoLargeBuffer) {
  for (std::uint64_t size : {1ull, 100ull, 5000ull}) {
    SCOPED_TRACE(size);
    auto stream = run(rt_, http::open(get(size)));
    ASSERT_TRUE(wait_until([&] { return stream->buffered() == size; }));
    auto piece = run(rt_, stream->read());
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->size(), size);
    EXPECT_EQ(first_wrong(*piece, 0), -1);
    EXPECT_LT(piece->capacity(), 16u * 1024);
    EXPECT_FALSE(run(rt_, stream->read()));
  }
}

}  // namespace
