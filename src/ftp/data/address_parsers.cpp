/*
 * Turns PORT and EPRT arguments into socket addresses. PORT takes six comma-separated decimal
 * fields: four address bytes, then the port as high and low byte. EPRT takes "|family|host|port|"
 * with family 1 or 2, and the host is tried as IPv4 and then as IPv6. Shape errors fail with the
 * bad-format text, while a PORT address or port out of range fails as a wrapped network error.
 */
#include "ftp/data/address_parsers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string>
#include <vector>

namespace {
constexpr const char* kBadFormat = "remote address has a bad format";

// Keeps empty fields: "a,,b" gives three parts and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int toInt(std::string_view s) {
  int v = 0;
  // Callers pass only digit strings of at most five digits, so the value always fits in an int.
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A dotted IPv4 address as written: each part 0..255 without leading zeros.
bool strictIpv4(const std::vector<std::string_view>& parts) {
  for (size_t i = 0; i < 4; ++i) {
    // "0" and "255" pass, while "01" and "256" fail.
    if (parts[i].size() > 1 && parts[i][0] == '0') return false;
    if (toInt(parts[i]) > 255) return false;
  }
  return true;
}
}  // namespace

Result<sockaddr_storage> parsePortArgument(std::string_view arg) {
  const auto parts = split(arg, ',');
  bool shaped = parts.size() == 6;
  // Each field must have one to three digits, so "999" still passes here and is range-checked
  // below.
  for (std::string_view p : parts) shaped = shaped && allDigits(p) && p.size() <= 3;
  if (!shaped) return fail("could not parse " + std::string(arg) + ": " + kBadFormat);
  const std::string host = std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]) + "." +
                           std::string(parts[3]);
  // High byte times 256 plus low: "19,136" gives 19*256+136 = 5000. Fields up to 999 can push this
  // past 65535.
  const int port = toInt(parts[4]) * 256 + toInt(parts[5]);
  sockaddr_storage ss{};
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  std::string reason;
  if (!strictIpv4(parts) || inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
    reason = "address " + host + ": invalid IP address";
  } else if (port > 65535) {
    reason = "address " + std::to_string(port) + ": invalid port";
  }
  if (!reason.empty()) {
    Error cause = makeError(reason);
    return fail(wrapError("network error: could not resolve " + std::string(arg), cause, ErrorKind::Network));
  }
  a->sin_port = htons(static_cast<uint16_t>(port));
  return ss;
}

Result<sockaddr_storage> parseEprtArgument(std::string_view arg) {
  const auto fields = split(arg, '|');
  if (fields.size() != 5 || !fields[0].empty() || !fields[4].empty()) return fail(kBadFormat);
  if (fields[1] != "1" && fields[1] != "2") return fail(kBadFormat);
  if (!allDigits(fields[3])) return fail(kBadFormat);
  // Leading zeros are allowed; anything past 65535 is out of range.
  std::string_view digits = fields[3];
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // After the leading zeros are stripped ("0005000" becomes "5000"), more than five digits is
  // always past 65535.
  if (digits.size() > 5) return fail(kBadFormat);
  const int port = toInt(digits);
  // Port 0 is refused.
  if (port < 1 || port > 65535) return fail(kBadFormat);
  const std::string host(fields[2]);
  sockaddr_storage ss{};
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss); inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    return ss;
  }
  if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss); inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    return ss;
  }
  return fail(kBadFormat);
}
