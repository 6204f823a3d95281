#pragma once
// A loopback HTTP/1.1 server for the client's tests, on 127.0.0.1 and a port
// of the system's choosing, running its own io_context in a thread. Every
// answer closes its connection. Routes:
//   /big            50 MiB of pattern bytes (see pattern_bytes), Content-Length
//   /chunked        a chunked body: "alpha" "beta" "gamma"
//   /slow-head      never answers; waits for the client to go away
//   /slow-body      sends a head, then nothing until the client goes away
//   /endless        a body that never ends
//   /redirect/N     302 to /redirect/N-1 (relative); /redirect/0 answers "landed"
//   /redirect-ftp   302 to an ftp address
//   /status/404     404 "not found"
//   /echo           200 with the request head and body as its body
//   /gzip           a gzip-encoded "hello gzip" with Content-Encoding
//   /truncated      promises 100 bytes, sends 10, closes
//   /sized/N        N pattern bytes
// A second port reads the first TLS record a client sends (its hello), notes
// the protocols it offers (ALPN), then answers with a plain-text HTTP error,
// which a TLS client takes for a failed handshake.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nk::test {

constexpr std::uint64_t kBigSize = 50ull * 1024 * 1024;

// The byte at each offset of the pattern bodies, computed piece by piece.
void pattern_bytes(std::uint64_t offset, char* out, std::size_t len);

class TestServer {
public:
  TestServer();
  ~TestServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::uint16_t not_tls_port() const { return not_tls_port_; }
  // The protocols the last hello on that port offered, in its order; none
  // when no hello could be read (an empty list: no ALPN extension).
  std::optional<std::vector<std::string>> offered_protocols() const;
  void note_offered_protocols(std::optional<std::vector<std::string>> protocols);

  // Bytes of /big written into the socket so far (the last transfer's).
  std::atomic<std::uint64_t> big_sent{0};
  // Connections of /slow-head, /slow-body and /endless that have ended.
  std::atomic<int> waiting_ended{0};

private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> offered_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::acceptor not_tls_acceptor_;
  std::uint16_t port_ = 0;
  std::uint16_t not_tls_port_ = 0;
  std::thread thread_;
};

}  // namespace nk::test
