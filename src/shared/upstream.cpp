/*
 * Opens a remote stream hop by hop: open_upstream gets a newly built request for each address,
 * then either returns the stream or moves `current` to the redirect's target. Since headers are
 * rebuilt per hop, the origin check decides each time whether Authorization goes along. `current`
 * is the loop's state as well as its result, so the caller's string must outlive the coroutine.
 */
#include "shared/upstream.hpp"

#include "runtime/url.hpp"

namespace app_lib {

namespace asio = boost::asio;
namespace http = nk::rt::http;

namespace {

// Bytes are read as unsigned, so 0x80 and above fail too; an empty text passes.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

bool is_same_origin(std::string_view a, std::string_view b) {
  auto ua = nk::rt::Url::parse(a);
  auto ub = nk::rt::Url::parse(b);
  // An address that does not parse matches nothing, not even itself, so Authorization is withheld.
  if (!ua || !ub) return false;
  if (ua->scheme() != ub->scheme()) return false;
  if (ua->has_host() != ub->has_host()) return false;
  if (ua->has_host() && ua->hostname() != ub->hostname()) return false;
  return ua->port_or_default() == ub->port_or_default();
}

http::Request upstream_request(const UpstreamTarget& t, const std::string& current) {
  http::Request req;
  req.url = current;
  req.connect_timeout = std::chrono::milliseconds(0);
  req.timeout.reset();
  req.head_timeout.reset();
  if (t.user_agent) req.headers.emplace_back("User-Agent", *t.user_agent);
  // Compared with the first address, not the previous hop: a chain that comes back to that origin
  // carries the header again.
  if (t.authorization && is_same_origin(t.url, current)) req.headers.emplace_back("Authorization", *t.authorization);
  for (const auto& h : t.extra) req.headers.push_back(h);
  return req;
}

asio::awaitable<std::unique_ptr<http::Stream>> open_upstream(const UpstreamTarget& t, std::string& current) {
  current = t.url;
  int redirects_followed = 0;
  for (;;) {
    http::Request req = upstream_request(t, current);
    std::unique_ptr<http::Stream> stream = co_await http::open(std::move(req));
    const int status = stream->head().status;
    // With max_redirects at 5, a sixth 3xx finds 5 < 5 false and is returned as it is.
    if (status >= 300 && status <= 399 && redirects_followed < t.max_redirects) {
      auto location = stream->head().header("Location");
      if (location && visible_ascii(*location)) {
        if (auto next = nk::rt::Url::parse(*location, current)) {
          current = next->href();
          ++redirects_followed;
          continue;
        }
      }
    }
    co_return stream;
  }
}

}  // namespace app_lib
