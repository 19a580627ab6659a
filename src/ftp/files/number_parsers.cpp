/*
 * Parses numbers and MFMT times and formats UTC times. readDigits is shared by parseSigned64 and
 * parseOctal32, which add range checks and strconv-style errors, and parseSigned32 narrows
 * parseSigned64 and drops its error. parseMfmtTime checks fourteen digits, an optional fraction
 * and calendar ranges before timegm, and formatUtc prints gmtime_r fields through a fixed format.
 */
#include "ftp/files/number_parsers.h"

#include <time.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "common/quote.h"

namespace {
Error numberError(const char* func, std::string_view word, const char* reason) {
  return makeError(std::string("strconv.") + func + ": parsing " + quoteText(word) + ": " + reason);
}

// Digits only (after an optional sign for signed); overflow noted.
struct Digits {
  bool ok = false;
  bool overflow = false;
  bool negative = false;
  uint64_t value = 0;
};

Digits readDigits(std::string_view word, int base, bool allowSign) {
  Digits d;
  if (allowSign && !word.empty() && (word[0] == '+' || word[0] == '-')) {
    d.negative = word[0] == '-';
    word.remove_prefix(1);
  }
  // Nothing after the sign, or empty input, leaves ok false, which means invalid syntax.
  if (word.empty()) return d;
  for (char c : word) {
    // Bases up to 10 only: with base 8, "8" and "9" are rejected.
    if (c < '0' || c >= '0' + base) return d;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Overflow is noted but reading goes on, so a later bad character still makes this invalid
    // syntax rather than out of range.
    if (d.value > (std::numeric_limits<uint64_t>::max() - digit) / static_cast<uint64_t>(base)) d.overflow = true;
    d.value = d.value * static_cast<uint64_t>(base) + digit;
  }
  d.ok = true;
  return d;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

int field(std::string_view s, size_t at, size_t len) {
  int v = 0;
  for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}
}  // namespace

Result<int64_t> parseSigned64(std::string_view word) {
  const Digits d = readDigits(word, 10, true);
  if (!d.ok) return fail(numberError("ParseInt", word, "invalid syntax"));
  // The magnitude limit is 2^63 for a negative number and 2^63-1 otherwise, so
  // "-9223372036854775808" passes and "9223372036854775808" fails.
  const uint64_t limit = d.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (d.overflow || d.value > limit) return fail(numberError("ParseInt", word, "value out of range"));
  return d.negative ? static_cast<int64_t>(0 - d.value) : static_cast<int64_t>(d.value);
}

Result<uint32_t> parseOctal32(std::string_view word) {
  const Digits d = readDigits(word, 8, false);
  if (!d.ok) return fail(numberError("ParseUint", word, "invalid syntax"));
  if (d.overflow || d.value > std::numeric_limits<uint32_t>::max()) {
    return fail(numberError("ParseUint", word, "value out of range"));
  }
  return static_cast<uint32_t>(d.value);
}

std::optional<int32_t> parseSigned32(std::string_view word) {
  auto v = parseSigned64(word);
  // A parse failure and a value outside int32 both give nullopt, with no reason kept.
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

Result<timespec> parseMfmtTime(std::string_view text) {
  auto bad = [&](const std::string& why) { return fail("parsing time " + quoteText(text) + ": " + why); };
  if (text.size() < 14) return bad("too short");
  for (size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return bad("not fourteen digits");
  }
  long nanos = 0;
  if (text.size() > 14) {
    // The fraction separator is '.' or ',' and must be followed by at least one digit.
    if ((text[14] != '.' && text[14] != ',') || text.size() == 15) return bad("extra text after the seconds");
    long scale = 100000000;
    for (size_t i = 15; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return bad("extra text after the seconds");
      // ".5" gives 500000000 ns; after nine digits scale reaches 0, so further digits are checked
      // but add nothing.
      nanos += scale * (text[i] - '0');
      scale /= 10;
    }
  }
  const int year = field(text, 0, 4), month = field(text, 4, 2), day = field(text, 6, 2);
  const int hour = field(text, 8, 2), minute = field(text, 10, 2), second = field(text, 12, 2);
  if (month < 1 || month > 12) return bad("month out of range");
  // A year divisible by 100 but not by 400, such as 1900, gives February 28 days, so day 29 fails.
  if (day < 1 || day > daysIn(year, month)) return bad("day out of range");
  // Fields are built from digits only, so none can be negative; a leap second of 60 is rejected
  // below.
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  std::tm parts{};
  parts.tm_year = year - 1900, parts.tm_mon = month - 1, parts.tm_mday = day;
  parts.tm_hour = hour, parts.tm_min = minute, parts.tm_sec = second;
  // timegm reads the fields as UTC, so the server's time zone plays no part.
  return timespec{timegm(&parts), nanos};
}

namespace {
std::string formatUtc(const timespec& t, const char* format) {
  std::tm parts{};
  gmtime_r(&t.tv_sec, &parts);
  char buf[64];
  std::snprintf(buf, sizeof buf, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return buf;
}
}  // namespace

std::string rfc3339Utc(const timespec& t) { return formatUtc(t, "%04d-%02d-%02dT%02d:%02d:%02dZ"); }

std::string fourteenDigitsUtc(const timespec& t) { return formatUtc(t, "%04d%02d%02d%02d%02d%02d"); }
