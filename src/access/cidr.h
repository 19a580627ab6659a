// IP addresses and CIDR blocks as the allow and block lists write them,
// with a containment test.
//
// An address written in IPv4-mapped IPv6 form (::ffff:a.b.c.d) is the IPv4
// address a.b.c.d, and a block written that way with a prefix of at least
// 96 bits is the IPv4 block of the remaining bits; so both forms of one
// IPv4 address meet the same rows. Otherwise an IPv4 address lies in no
// IPv6 block and an IPv6 address in no IPv4 block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct IpAddress {
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first four
};

struct CidrBlock {
  IpAddress base;
  int prefixLength = 0;  // 0..32 for IPv4, 0..128 for IPv6
};

// A dotted-decimal IPv4 address (no leading zeros) or an IPv6 address in any
// text form inet_pton accepts; no zone, no brackets, no surrounding spaces.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// "address/prefix" with a decimal prefix no larger than the address's bit count.
std::optional<CidrBlock> parseCidr(std::string_view text);

bool cidrContains(const CidrBlock& block, const IpAddress& ip);
