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

  std::vector<UpstreamRequest> requests() const { return up_.requests(); }
  // Requests whose Range header is exactly `range`.
  std::size_t count(const std::string& range) const;

  // "bytes=a-b" of [a, b] or "bytes=a-" / "bytes=-n"; none when it does not parse.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& v, std::uint64_t size);

private:
  struct Hold {
    std::size_t offset = 0;
    std::shared_ptr<Gate> gate;
  };
  void serve(UpstreamConn& c, const UpstreamRequest& r);

  std::shared_ptr<const std::string> body_;
  std::atomic<Mode> mode_{Mode::ranges};
  std::atomic<long long> delay_ms_{0};
  std::atomic<std::uint64_t> rate_{0};
  mutable std::mutex mu_;
  std::map<std::string, Hold> holds_;
  Upstream up_;
};

}  // namespace nk::test
