#pragma once
// The origin of a title for the remux's tests and benchmark: a handler for the
// loopback upstream server that answers ranges, and an address of it that
// ffmpeg does not read directly.
#include "audio_proxy/support.hpp"

namespace nk::test {

// A title on the origin: answers ranges ("bytes=N-" and "bytes=N-M") with 206.
inline void serve_title(UpstreamConn& c, const UpstreamRequest& req, const std::string& bytes) {
  std::size_t from = 0, to = bytes.size() - 1;
  auto range = req.header("range");
  if (range && range->rfind("bytes=", 0) == 0) {
    const std::string spec = range->substr(6);
    const auto dash = spec.find('-');
    from = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size()) to = std::min<std::size_t>(to, std::stoull(spec.substr(dash + 1)));
    if (from >= bytes.size()) {
      c.reply(416, "", {{"Content-Range", "bytes */" + std::to_string(bytes.size())}});
      return;
    }
    c.reply(206, std::string_view(bytes).substr(from, to - from + 1),
            {{"Content-Type", "video/x-matroska"}, {"Accept-Ranges", "bytes"},
             {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                   std::to_string(bytes.size())}});
    return;
  }
  c.reply(200, bytes, {{"Content-Type", "video/x-matroska"}, {"Accept-Ranges", "bytes"}});
}

// An address of the origin that is not read by ffmpeg directly: the IPv6 form
// of 127.0.0.1 goes through the forward route.
inline std::string forwarded_url(const Upstream& up, const std::string& path) {
  return "http://[::ffff:127.0.0.1]:" + std::to_string(up.port()) + path;
}

}  // namespace nk::test
