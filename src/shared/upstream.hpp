#pragma once
// Fetching a remote stream for a local server with the user's headers:
// redirects are followed by hand, so that the Authorization the user gave
// goes to the origin it was given for and to no host a redirect names.
#include "runtime/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

// Same scheme, host and port (a default port counts as written).
bool is_same_origin(std::string_view a, std::string_view b);

struct UpstreamTarget {
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;
  // Sent on every hop as they are (a Range, say).
  nk::rt::http::Headers extra;
  int max_redirects = 5;
};

// The request for one hop to `current` (where the redirects of `t` have led so
// far). It has no time limit of its own: an upstream that connects slowly or
// stalls shows up as ffmpeg's silence, and the owner's watch is what reports it.
nk::rt::http::Request upstream_request(const UpstreamTarget& t, const std::string& current);

// Opens `t.url`, following up to max_redirects redirects whose Location is
// usable; any other answer (a 3xx past the limit too) is the one returned.
// `current` ends as the address of the last hop tried, also when it throws
// nk::rt::http::Error.
boost::asio::awaitable<std::unique_ptr<nk::rt::http::Stream>> open_upstream(const UpstreamTarget& t,
                                                                            std::string& current);

}  // namespace app_lib
