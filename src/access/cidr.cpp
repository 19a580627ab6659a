/*
 * Turns address and block text into IpAddress and CidrBlock values and tests containment byte by
 * byte. Both parsers share parseLiteral, which tries IPv4 before IPv6. parseIpAddress folds a
 * mapped address to IPv4, and parseCidr folds a mapped base only when its prefix covers the 96
 * mapping bits.
 */
#include "access/cidr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The address as written, IPv4-mapped IPv6 left as IPv6.
std::optional<IpAddress> parseLiteral(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);  // inet_pton needs the terminating NUL
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool isMapped(const IpAddress& ip) { return !ip.v4 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.bytes.begin()); }

IpAddress unmap(const IpAddress& ip) {
  IpAddress v4;
  v4.v4 = true;
  std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.bytes.begin());
  return v4;
}

// A non-empty run of decimal digits; none when it has anything else or
// exceeds max.
std::optional<int> parsePrefixLength(std::string_view text, int max) {
  if (text.empty()) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checked after each digit, so a long digit run stops before n can overflow int.
    if (n > max) return std::nullopt;
  }
  return n;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  auto ip = parseLiteral(text);
  if (ip && isMapped(*ip)) return unmap(*ip);
  return ip;
}

std::optional<CidrBlock> parseCidr(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto base = parseLiteral(text.substr(0, slash));
  if (!base) return std::nullopt;
  auto prefix = parsePrefixLength(text.substr(slash + 1), base->v4 ? 32 : 128);
  if (!prefix) return std::nullopt;
  if (isMapped(*base) && *prefix >= 96) return CidrBlock{unmap(*base), *prefix - 96};
  return CidrBlock{*base, *prefix};
}

bool cidrContains(const CidrBlock& block, const IpAddress& ip) {
  if (block.base.v4 != ip.v4) return false;
  const int whole = block.prefixLength / 8;
  if (!std::equal(ip.bytes.begin(), ip.bytes.begin() + whole, block.base.bytes.begin())) return false;
  const int rest = block.prefixLength % 8;
  if (rest == 0) return true;
  // Keeps the top rest bits of the partial byte: prefix 20 gives whole 2, rest 4 and mask 0xf0 on
  // byte 2.
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[whole] & mask) == (block.base.bytes[whole] & mask);
}
