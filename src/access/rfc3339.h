// RFC 3339 date-times as the product's services write them into store
// values, and instants to compare them with.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

// A moment in UTC: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds after them. Covers the years 0000 to 9999.
struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;  // 0..999999999
  auto operator<=>(const Instant&) const = default;
};

// 0001-01-01T00:00:00Z, which the writers use for "no date-time".
inline constexpr Instant kZeroInstant{-62135596800, 0};

Instant toInstant(std::chrono::system_clock::time_point t);

// "YYYY-MM-DDTHH:MM:SS", an optional "." and one or more digits (the
// first nine count), then "Z" or "+HH:MM" / "-HH:MM". Upper-case T and Z
// only; every field is range-checked, the day against its month.
std::optional<Instant> parseRfc3339(std::string_view text);
