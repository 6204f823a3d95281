#pragma once
// URL parsing after the WHATWG URL standard, as browsers do it: the special
// schemes (http, https, ws, wss, ftp, file) in full, other schemes with an
// opaque host or an opaque path ("mailto:", "tel:", "ms-windows-store:").
// Component getters answer what a page's `URL` object answers.
//
// Deliberately not handled: setters and state overrides, and non-UTF-8 query
// encodings.
// International domain names go through ICU's UTS #46 processing with the
// options the standard asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nk::rt {

class Url {
public:
  // Parses `input`, relative to `base` when given. None when the input is not a
  // valid URL (or the base text is not one).
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);
  // The same, naming the reason of a failure in the words of the standard's
  // validation errors: "relative URL without a base", "empty host", "invalid
  // port number", "invalid IPv4 address", "invalid IPv6 address", "invalid
  // domain character", "invalid international domain name".
  static std::optional<Url> parse(std::string_view input, const Url* base, std::string& failure);

  // The serialisation: always ASCII, ready for a request line.
  std::string href() const;
  // "scheme://host[:port]" for the special schemes except file; "null" otherwise.
  std::string origin() const;
  std::string protocol() const;  // "https:"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname and ":port" when a port is kept
  std::string hostname() const;  // "" when there is no host; IPv6 in brackets
  std::string port() const;      // "" when absent or the scheme's default
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // The scheme without its colon, lowercase.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The port written in the URL (never the scheme's default, which the parser drops).
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The port a connection would use: the written one or the scheme's default.
  std::optional<std::uint16_t> port_or_default() const;
  // The serialisation without "#fragment".
  std::string href_without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
  friend class UrlParser;
  Url() = default;
  std::string path_text() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised; "" is the empty host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;                // the path when opaque
  std::vector<std::string> segments_;  // the path otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// 80, 443, 21 ... for the special schemes that have one; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace nk::rt
