/*
 * Checks parseCidr, parseIpAddress and cidrContains together: each containment case parses a block
 * and an address, then asks whether the address lies under the block's prefix. Two more lists hold
 * texts that each parser must turn down.
 */
#include "access/cidr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CidrTest, ContainsAddressesOfItsOwnFamilyUnderThePrefix) {
  struct Case {
    const char* block;
    const char* ip;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.5/32", "10.0.0.5", true},
      {"10.0.0.5/32", "10.0.0.6", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"10.1.2.3/8", "10.200.0.1", true},  // host bits of the base do not count
      {"10.0.0.0/08", "10.9.9.9", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:1::5", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:0db8:0000::0001/128", "2001:db8::1", true},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::/0", "10.1.2.3", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},
      {"::ffff:10.0.0.0/104", "11.1.2.3", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"::ffff:0.0.0.0/95", "10.1.2.3", false},
  };
  for (const Case& c : cases) {
    auto block = parseCidr(c.block);
    auto ip = parseIpAddress(c.ip);
    ASSERT_TRUE(block.has_value()) << c.block;
    ASSERT_TRUE(ip.has_value()) << c.ip;
    EXPECT_EQ(c.inside, cidrContains(*block, *ip)) << c.block << " " << c.ip;
  }
}

// Turned down: a missing or empty length, a length over 32 or 128, a sign, a leading zero in an
// octet, three octets, a second slash, spaces, a zone suffix, brackets, a host name, and a length
// too large for an integer.
TEST(CidrTest, RejectsMalformedBlocks) {
  for (const char* text : {"10.0.0.0", "10.0.0.0/", "/8", "10.0.0.0/33", "10.0.0.0/+8", "10.0.0.0/-1",
                           "010.0.0.0/8", "10.0.0/8", "10.0.0.0/8/9", "10.0.0.0 /8", "10.0.0.0/ 8",
                           "2001:db8::/129", "fe80::1%eth0/64", "[2001:db8::]/32", "host.example/24",
                           "10.0.0.0/99999999999999999999"}) {
    EXPECT_FALSE(parseCidr(text).has_value()) << text;
  }
}

TEST(CidrTest, RejectsMalformedAddresses) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, "10.0.0.256"s, "1.2.3"s, "01.2.3.4"s, " 1.2.3.4"s, "1.2.3.4 "s, "2001:db8::1%eth0"s,
                                  "[::1]"s, "1.2.3.4:21"s, "1.2.3.4\0"s}) {
    EXPECT_FALSE(parseIpAddress(text).has_value()) << text;
  }
}

}  // namespace
