#pragma once
// The guarded manifest probe: one GET of a remote address (a stream manifest,
// typically one the page sniffer reported) that reaches only public addresses.
// Every hop's host is resolved here and every address it yields must pass
// the public-address guard; the hop then connects to the checked address only
// (no second resolution, no proxy). Redirects are followed here, at most
// three, with all tests again; one deadline bounds the call and the body is
// capped. Failures are texts of the categories "BLOCKED:", "TIMEOUT:",
// "TOO_LARGE:" and "OTHER:", thrown as CommandError.
#include "runtime/clock.hpp"
#include "shared/module.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::safe_fetch {

inline constexpr std::string_view kLogTarget = "app_lib::safe_fetch";

// Whether the probe may connect to this address: not this network, private,
// shared, protocol-assignment (192.0.0.0/24), loopback, link-local,
// site-local, benchmarking, multicast or reserved, looking into IPv4-mapped,
// IPv4-translated, NAT64, 6to4 and IPv4-compatible IPv6 addresses.
bool is_public_address(const boost::asio::ip::address& address);

// What the system's resolver said of a host name.
struct Resolution {
  std::vector<boost::asio::ip::address> addresses;  // in the resolver's order
  std::optional<std::string> error;                 // the resolver's failure text
};
using Resolver = std::function<boost::asio::awaitable<Resolution>(std::string host, std::uint16_t port)>;

// The system's resolver, run on the runtime's blocking pool.
boost::asio::awaitable<Resolution> system_resolve(std::string host, std::uint16_t port);

// What a probe runs against. The program uses the defaults; tests put a
// resolver and a guard of their own here (loopback is refused by design).
struct ProbeEnv {
  Resolver resolve = system_resolve;
  std::function<bool(const boost::asio::ip::address&)> allowed = is_public_address;
  nk::rt::Clock* clock = nullptr;  // none: the runtime's
};

struct SafeFetchResponse {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;  // UTF-8, invalid sequences replaced by U+FFFD
};
// {status, contentType, body}, in that order.
nlohmann::ordered_json to_json(const SafeFetchResponse& r);

// The probe. timeout_ms is clamped to 500..10,000 and max_bytes to 1..4 MiB.
boost::asio::awaitable<SafeFetchResponse> guarded_fetch(const ProbeEnv& env, std::string url,
                                                        std::optional<std::string> user_agent,
                                                        std::optional<std::string> referer,
                                                        std::uint64_t timeout_ms, std::uint64_t max_bytes);

// The host text as the URL serializes it (a name, a dotted IPv4 address or a
// bracketed IPv6 address) resolved to one checked socket address.
struct CheckedAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
};
boost::asio::awaitable<CheckedAddress> resolve_public_address(const ProbeEnv& env, std::string host,
                                                              std::uint16_t port);

// The command `probe_manifest`.
Module module();

}  // namespace app_lib::safe_fetch
