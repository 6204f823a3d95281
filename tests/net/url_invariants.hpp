#pragma once
// Properties every parse must keep, for the fuzz target and its seed corpus.
// The data is an input, optionally followed by a line feed and a base.
#include "runtime/url.hpp"

#include <string>
#include <string_view>

namespace nk::test {

// Empty when every property holds; otherwise what broke.
inline std::string url_invariant_failure(std::string_view data) {
  using nk::rt::Url;
  std::optional<Url> url;
  auto nl = data.find('\n');
  if (nl == std::string_view::npos) {
    url = Url::parse(data);
  } else {
    auto base = Url::parse(data.substr(nl + 1));
    url = Url::parse(data.substr(0, nl), base ? &*base : nullptr);
  }
  if (!url) return "";

  const std::string href = url->href();
  for (unsigned char c : href)
    if (c < 0x20 || c >= 0x7F) return "href holds a control or non-ASCII byte: " + href;
  // The serialisation is a fixed point: what we send is what we reasoned about.
  auto again = Url::parse(href);
  if (!again) return "href does not parse again: " + href;
  if (again->href() != href) return "href changes when parsed again: " + href + " -> " + again->href();
  if (href.rfind(url->protocol(), 0) != 0) return "href does not start with the protocol: " + href;
  // search and hash hide an empty "?" or "#"; the raw parts do not.
  std::string tail = url->pathname();
  if (url->query()) tail += "?" + *url->query();
  if (url->fragment()) tail += "#" + *url->fragment();
  if (href.size() < tail.size() || href.compare(href.size() - tail.size(), tail.size(), tail) != 0)
    return "href does not end with path, search and hash: " + href;
  if (url->is_special() && url->scheme() != "file" &&
      url->origin() != url->protocol() + "//" + url->host())
    return "origin disagrees with protocol and host: " + href;
  if (url->is_special() && !url->has_host()) return "special URL without a host: " + href;
  return "";
}

}  // namespace nk::test
