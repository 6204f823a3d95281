// The public-address guard. Its rule set is its own and deliberately short:
// documentation ranges and most IPv6 transition prefixes count as public.
// The IPv6 forms that carry an IPv4 address a router or the system itself
// may hand to that IPv4 host (mapped, translated, compatible, NAT64, 6to4)
// are judged by that address.
#include "safe_fetch/safe_fetch.hpp"

#include <array>

namespace app_lib::safe_fetch {

namespace {

bool is_public_v4(const std::array<unsigned char, 4>& o) {
  const unsigned a = o[0], b = o[1];
  if (a == 0) return false;                           // this network
  if (a == 10) return false;                          // private
  if (a == 100 && b >= 64 && b <= 127) return false;  // shared address space
  if (a == 127) return false;                         // loopback
  if (a == 169 && b == 254) return false;             // link-local
  if (a == 172 && b >= 16 && b <= 31) return false;   // private
  if (a == 192 && b == 0 && o[2] == 0) return false;  // protocol assignments
  if (a == 192 && b == 168) return false;             // private
  if (a == 198 && (b == 18 || b == 19)) return false; // benchmarking
  if (a >= 224) return false;                         // multicast, reserved, broadcast
  return true;
}

bool is_public_v6(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  const bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (first_five_zero && g[5] == 0 && g[6] == 0 && (g[7] == 0 || g[7] == 1)) return false;  // ::, ::1

  const bool mapped = first_five_zero && g[5] == 0xffff;
  const bool translated = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0xffff && g[5] == 0;
  const bool nat64 = g[0] == 0x0064 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0;
  const bool compatible = first_five_zero && g[5] == 0;
  if (mapped || translated || nat64 || compatible) return is_public_v4({bytes[12], bytes[13], bytes[14], bytes[15]});
  if (g[0] == 0x2002) return is_public_v4({bytes[2], bytes[3], bytes[4], bytes[5]});  // 6to4

  if (g[0] >= 0xff00) return false;             // multicast
  if ((g[0] & ~0x1ffu) == 0xfc00) return false;  // unique local
  if ((g[0] & ~0x3fu) == 0xfe80) return false;   // link-local
  if ((g[0] & ~0x3fu) == 0xfec0) return false;   // site-local, deprecated but still routed inside sites
  return true;
}

}  // namespace

bool is_public_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_public_v4(address.to_v4().to_bytes());
  return is_public_v6(address.to_v6().to_bytes());
}

}  // namespace app_lib::safe_fetch
