#pragma once
// A title's origin on the loopback interface: one body, served with range
// requests (206 with Content-Range, 416 past the end) the way a stream server
// does, with fault modes for the probe's cases and holds that stop an answer
// at a chosen byte until the test lets it go on.
#include "audio_proxy/support.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nk::test {

class RangeOrigin {
public:
  enum class Mode {
    ranges,      // 206 for the asked range
    whole,       // 200 with the whole body, whatever was asked
    to_the_end,  // 206 from the asked start to the end of the body, ignoring the asked end
  };

  explicit RangeOrigin(std::string body);

  std::string url(const std::string& path = "/films/title.mkv") const { return up_.url(path); }
  std::uint16_t port() const { return up_.port(); }
  const std::string& body() const { return *body_; }
  void set_mode(Mode m) { mode_.store(m); }
  // Like a remote server: the head after `delay`, the body at `bytes_per_s`
  // (0: as fast as the socket takes it).
  void set_pace(std::chrono::milliseconds delay, std::uint64_t bytes_per_s) {
    delay_ms_.store(delay.count());
    rate_.store(bytes_per_s);
  }

  // The answer to a request whose Range header is exactly `range` ("" for a
  // request without one) stops after `offset` body bytes until release().
  void hold(const std::string& range, std::size_t offset = 0);
  void release(const std::string& range);

  // Every request, in arrival order, and the connections they came on.
  std::vector<UpstreamRequest> requests() const;
  std::size_t connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // Connections the proxy holds open to the origin right now.
  std::size_t open_connections() const { return open_.load(); }
  // Whether a connection stays open for the next request once an answer is
  // complete (the default, as with most servers) or every answer closes it.
  void set_keep_alive(bool on) { keep_alive_.store(on); }
  // Requests whose Range header is exactly `range`.
  std::size_t count(const std::string& range) const;

  // "bytes=a-b" of [a, b] or "bytes=a-" / "bytes=-n"; none when it does not parse.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& v, std::uint64_t size);

private:
  struct Hold {
    std::size_t offset = 0;
    std::shared_ptr<Gate> gate;
  };
  void serve(UpstreamConn& c, const UpstreamRequest& first);
  // False when the connection cannot carry another answer.
  bool answer(UpstreamConn& c, const UpstreamRequest& r);
  bool send_head(UpstreamConn& c, int status, const std::vector<std::pair<std::string, std::string>>& headers);

  std::shared_ptr<const std::string> body_;
  std::atomic<Mode> mode_{Mode::ranges};
  std::atomic<long long> delay_ms_{0};
  std::atomic<std::uint64_t> rate_{0};
  std::atomic<bool> keep_alive_{true};
  mutable std::mutex mu_;
  std::map<std::string, Hold> holds_;
  std::vector<UpstreamRequest> requests_;
  std::size_t connections_ = 0;
  std::atomic<std::size_t> open_{0};
  Upstream up_;
};

}  // namespace nk::test
