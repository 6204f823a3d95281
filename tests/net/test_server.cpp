#include "net/test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace nk::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A gzip member holding "hello gzip".
const unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0x48,
                               0xcd, 0xc9, 0xc9, 0x57, 0x48, 0xaf, 0xca, 0x2c, 0x00, 0x00, 0x19, 0x6a,
                               0xd2, 0xdf, 0x0a, 0x00, 0x00, 0x00};

std::string head(int status, const std::string& extra) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra + "\r\n";
}

asio::awaitable<void> write(tcp::socket& s, const std::string& data) {
  co_await asio::async_write(s, asio::buffer(data), asio::use_awaitable);
}

// Waits until the client closes its end.
asio::awaitable<void> wait_for_close(tcp::socket& s) {
  char sink[256];
  error_code ec;
  while (!ec) co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> send_pattern(tcp::socket& s, std::uint64_t size, std::atomic<std::uint64_t>* sent) {
  std::string piece(64 * 1024, '\0');
  for (std::uint64_t off = 0; off < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - off));
    pattern_bytes(off, piece.data(), n);
    co_await asio::async_write(s, asio::buffer(piece.data(), n), asio::use_awaitable);
    off += n;
    if (sent) *sent = off;
  }
}

asio::awaitable<void> session(tcp::socket s, TestServer* server) {
  try {
    std::string req;
    std::size_t end = co_await asio::async_read_until(s, asio::dynamic_buffer(req), "\r\n\r\n", asio::use_awaitable);
    std::string request_head = req.substr(0, end);
    std::string body = req.substr(end);
    // The request body, when Content-Length announces one.
    auto cl = request_head.find("Content-Length: ");
    if (cl != std::string::npos) {
      std::size_t len = std::stoul(request_head.substr(cl + 16));
      if (body.size() < len) {
        std::size_t have = body.size();
        body.resize(len);
        co_await asio::async_read(s, asio::buffer(body.data() + have, len - have), asio::use_awaitable);
      }
    }
    auto sp1 = request_head.find(' ');
    auto sp2 = request_head.find(' ', sp1 + 1);
    std::string path = request_head.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));

    if (path == "/big") {
      server->big_sent = 0;
      co_await write(s, head(200, "Content-Length: " + std::to_string(kBigSize) + "\r\n"));
      co_await send_pattern(s, kBigSize, &server->big_sent);
    } else if (path.rfind("/sized/", 0) == 0) {
      std::uint64_t n = std::stoull(path.substr(7));
      co_await write(s, head(200, "Content-Length: " + std::to_string(n) + "\r\n"));
      co_await send_pattern(s, n, nullptr);
    } else if (path == "/chunked") {
      co_await write(s, head(200, "Transfer-Encoding: chunked\r\nX-Route: Chunked\r\n") +
                            "5\r\nalpha\r\n4\r\nbeta\r\n5\r\ngamma\r\n0\r\n\r\n");
    } else if (path == "/slow-head") {
      co_await wait_for_close(s);
      ++server->waiting_ended;
    } else if (path == "/slow-body") {
      co_await write(s, head(200, "Content-Length: 1000\r\n"));
      co_await wait_for_close(s);
      ++server->waiting_ended;
    } else if (path == "/endless") {
      co_await write(s, head(200, ""));
      std::string piece(16 * 1024, 'e');
      error_code ec;
      while (!ec) co_await asio::async_write(s, asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
      ++server->waiting_ended;
    } else if (path.rfind("/redirect/", 0) == 0) {
      int n = std::stoi(path.substr(10));
      if (n == 0)
        co_await write(s, head(200, "Content-Length: 6\r\n") + "landed");
      else
        co_await write(s, head(302, "Location: /redirect/" + std::to_string(n - 1) + "\r\nContent-Length: 0\r\n"));
    } else if (path == "/redirect-ftp") {
      co_await write(s, head(302, "Location: ftp://127.0.0.1/file\r\nContent-Length: 0\r\n"));
    } else if (path == "/status/404") {
      co_await write(s, head(404, "Content-Length: 9\r\n") + "not found");
    } else if (path == "/echo") {
      std::string echoed = request_head + body;
      co_await write(s, head(200, "Content-Length: " + std::to_string(echoed.size()) + "\r\n") + echoed);
    } else if (path == "/gzip") {
      co_await write(s, head(200, "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(sizeof kGzip) + "\r\n") +
                            std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip));
    } else if (path == "/truncated") {
      co_await write(s, head(200, "Content-Length: 100\r\n") + "0123456789");
    } else {
      co_await write(s, head(404, "Content-Length: 0\r\n"));
    }
    error_code ec;
    s.shutdown(tcp::socket::shutdown_send, ec);
    // Lets the client read everything before the socket goes away.
    co_await wait_for_close(s);
  } catch (const std::exception&) {
    // The client went away; nothing to tell.
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, TestServer* server) {
  for (;;) {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), session(std::move(s), server), asio::detached);
  }
}

// The ALPN protocol names of a TLS ClientHello record, or none when the
// bytes are not one.
std::optional<std::vector<std::string>> alpn_of(std::string_view rec) {
  std::size_t at = 0;
  bool bad = false;
  auto take = [&](std::size_t n) {
    if (bad || rec.size() - at < n) {
      bad = true;
      return std::string_view();
    }
    auto out = rec.substr(at, n);
    at += n;
    return out;
  };
  auto number = [&](std::size_t n) {
    std::size_t v = 0;
    for (unsigned char c : take(n)) v = v << 8 | c;
    return v;
  };
  // Record header (handshake, version, length), then the hello's own header.
  if (number(1) != 22) return std::nullopt;
  take(4);
  if (number(1) != 1) return std::nullopt;
  take(3 + 2 + 32);  // length, version, random
  take(number(1));   // session id
  take(number(2));   // cipher suites
  take(number(1));   // compression methods
  std::vector<std::string> protocols;
  const std::size_t extensions_length = number(2);
  const std::size_t extensions_end = at + extensions_length;
  while (!bad && at < extensions_end) {
    const std::size_t type = number(2);
    const std::string_view data = take(number(2));
    if (type != 16) continue;  // application_layer_protocol_negotiation
    std::string_view list = data.substr(std::min<std::size_t>(2, data.size()));
    while (!list.empty()) {
      const std::size_t n = static_cast<unsigned char>(list.front());
      if (list.size() < 1 + n) return std::nullopt;
      protocols.emplace_back(list.substr(1, n));
      list.remove_prefix(1 + n);
    }
  }
  if (bad) return std::nullopt;
  return protocols;
}

asio::awaitable<void> not_tls_loop(tcp::acceptor& acceptor, TestServer* server) {
  for (;;) {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    error_code ec;
    // The whole first record: its five-byte header gives the length.
    std::string rec(5, '\0');
    co_await asio::async_read(s, asio::buffer(rec), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      const std::size_t len = static_cast<unsigned char>(rec[3]) << 8 | static_cast<unsigned char>(rec[4]);
      rec.resize(5 + len);
      co_await asio::async_read(s, asio::buffer(rec.data() + 5, len), asio::redirect_error(asio::use_awaitable, ec));
    }
    server->note_offered_protocols(ec ? std::nullopt : alpn_of(rec));
    asio::write(s, asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")), ec);
    s.close(ec);
  }
}

}  // namespace

void pattern_bytes(std::uint64_t offset, char* out, std::size_t len) {
  // Each 8-byte block is one splitmix value of its index, little end first.
  std::size_t i = 0;
  while (i < len) {
    const std::uint64_t pos = offset + i;
    const std::uint64_t word = splitmix(pos / 8);
    for (unsigned b = pos % 8; b < 8 && i < len; ++b, ++i) out[i] = static_cast<char>(word >> (b * 8));
  }
}

TestServer::TestServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      not_tls_acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  not_tls_port_ = not_tls_acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(acceptor_, this), asio::detached);
  asio::co_spawn(io_, not_tls_loop(not_tls_acceptor_, this), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestServer::~TestServer() {
  io_.stop();
  thread_.join();
}

std::optional<std::vector<std::string>> TestServer::offered_protocols() const {
  std::lock_guard lock(mu_);
  return offered_;
}

void TestServer::note_offered_protocols(std::optional<std::vector<std::string>> protocols) {
  std::lock_guard lock(mu_);
  offered_ = std::move(protocols);
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace nk::test
