/*
 * Checks the address guard from both sides: one table holds addresses it must refuse, the other
 * addresses just outside those ranges or in forms it must let through. Each row is parsed by
 * make_address first, so a malformed literal throws instead of reaching the guard.
 */
#include "safe_fetch/safe_fetch.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::safe_fetch::is_public_address;
using boost::asio::ip::make_address;

TEST(PublicAddressGuard, RefusesTheLocalAndSpecialRanges) {
  // In the 2002: rows the two words after the prefix are the IPv4 address: a00:1 is 0x0a00 0x0001,
  // or 10.0.0.1. In the same way 64:ff9b::7f00:1 ends in 127.0.0.1.
  const char* not_public[] = {
      // IPv4, the refused ranges and their edges
      "0.0.0.0", "0.1.2.3", "10.255.255.255", "100.64.0.0", "100.127.255.255", "127.0.0.1", "169.254.1.1",
      "172.16.0.1", "172.31.255.255", "192.168.0.1", "198.18.0.1", "198.19.255.255", "224.0.0.1",
      "239.255.255.255", "240.0.0.1", "255.255.255.255",
      // IPv6
      "192.0.0.0", "192.0.0.255",
      // IPv6
      "::", "::1", "ff02::1", "fc00::1", "fd12:3456::1", "fe80::1", "febf::1", "fec0::1", "feff::1",
      // IPv4 inside the forms that are looked into
      "::ffff:127.0.0.1", "::ffff:10.0.0.1", "64:ff9b::192.168.1.1", "64:ff9b::7f00:1", "::10.0.0.1", "::2",
      "::ffff:0:10.0.0.1", "::ffff:0:127.0.0.1", "::ffff:0:192.0.0.8",
      "2002:a00:1::1", "2002:7f00:1::", "2002:c0a8:101:1::1", "2002:a9fe:1::1", "2002:0:1::1",
  };
  for (const char* a : not_public) EXPECT_FALSE(is_public_address(make_address(a))) << a;
}

TEST(PublicAddressGuard, PassesEverythingElse) {
  const char* public_[] = {
      "5.6.7.8", "100.63.255.255", "100.128.0.0", "169.253.255.255", "172.15.255.255", "172.32.0.0",
      "192.0.2.1", "192.167.255.255", "198.17.255.255", "198.20.0.0", "198.51.100.1", "203.0.113.1",
      "223.255.255.255", "192.0.1.0", "191.255.255.255", "192.88.99.1",
      "fbff::1", "fe7f::1", "2001:db8::1", "2a00:1::1", "100::1", "2001::a00:1", "64:ff9b:1::a00:1",
      "::ffff:5.6.7.8", "::ffff:0:5.6.7.8", "64:ff9b::5.6.7.8", "::5.6.7.8", "2002:506:708::1",
      // Not the translated form: a different word before the address.
      "::fffe:0:10.0.0.1",
  };
  for (const char* a : public_) EXPECT_TRUE(is_public_address(make_address(a))) << a;
}

}  // namespace
