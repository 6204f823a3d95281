// Name resolution of one hop, and the guard over everything it yields.
#include "safe_fetch/errors.hpp"
#include "safe_fetch/safe_fetch.hpp"

#include "runtime/runtime.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace app_lib::safe_fetch {

namespace ip = boost::asio::ip;

namespace {

[[noreturn]] void fail_resolve(std::string_view text) { throw CommandError(std::string(text)); }

Resolution lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  Resolution out;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    out.error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return out;
  }
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sa->sin_addr, 4);
      out.addresses.emplace_back(ip::address_v4(b));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, 16);
      out.addresses.emplace_back(ip::address_v6(b, sa->sin6_scope_id));
    }
  }
  ::freeaddrinfo(found);
  return out;
}

// An address literal as the URL serializes it: dotted IPv4, or IPv6 in
// brackets. A bracketed literal is judged as the address it is rather than
// handed to the resolver, whose answer for it no rule fixes; text that only
// looks like one is refused.
std::optional<ip::address> literal(const std::string& host) {
  boost::system::error_code ec;
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') fail_resolve(errors::kNotPublic);
    auto v6 = ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (ec) fail_resolve(errors::kNotPublic);
    return ip::address(v6);
  }
  auto v4 = ip::make_address_v4(host, ec);
  if (!ec) return ip::address(v4);
  auto v6 = ip::make_address_v6(host, ec);
  if (!ec) return ip::address(v6);
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Resolution> system_resolve(std::string host, std::uint16_t port) {
  auto job = [host = std::move(host), port] { return lookup(host, port); };
  co_return co_await nk::rt::Runtime::global().blocking(std::move(job));
}

boost::asio::awaitable<CheckedAddress> resolve_public_address(const ProbeEnv& env, std::string host,
                                                              std::uint16_t port) {
  std::vector<ip::address> addresses;
  if (auto lit = literal(host)) {
    addresses.push_back(*lit);
  } else {
    Resolution found;
    std::optional<std::string> worker_failure;
    try {
      found = co_await env.resolve(host, port);
    } catch (const std::exception& e) {
      worker_failure = e.what();
    }
    if (worker_failure) fail_resolve(errors::dns_worker_failed(*worker_failure));
    if (found.error) fail_resolve(errors::dns_failed(*found.error));
    addresses = std::move(found.addresses);
  }
  if (addresses.empty()) fail_resolve(errors::kNoAddress);
  // One address that is not public refuses the host, whatever the others are:
  // the connection must never be able to land on it.
  for (const auto& a : addresses)
    if (!env.allowed(a)) fail_resolve(errors::kNotPublic);
  co_return CheckedAddress{addresses.front(), port};
}

}  // namespace app_lib::safe_fetch
