/*
 * Checks that addressText prints IPv4 peers dotted, IPv4-mapped IPv6 peers as their IPv4 address,
 * and any other IPv6 address as lowercase compressed hexadecimal, starting from socket addresses
 * parsed from text.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ftp/control/net_io.h"

namespace {

// Tries IPv4 first, then IPv6, and fails the test if neither parses; the port stays zero.
sockaddr_storage addressOf(const char* text) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else {
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &v6->sin6_addr)) << text;
    v6->sin6_family = AF_INET6;
  }
  return ss;
}

TEST(AddressText, DottedForIPv4AndCompressedHexadecimalForIPv6) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4-mapped: the IPv4 peer itself
      {"::1.2.3.4", "::102:304"},
      {"::0.1.0.0", "::1:0"},
      {"::1", "::1"},
      {"::", "::"},
      {"::0.0.1.2", "::102"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1:2", "fe80::1:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, addressText(addressOf(c.in))) << c.in;
}

}  // namespace
