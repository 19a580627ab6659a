/*
 * Parses RFC 3339 date-times into UTC Instants and converts clock readings to the same form.
 * parseRfc3339 checks the fixed separators first, then reads each field with a range-checked digit
 * reader. It adds an optional fraction and subtracts the zone offset from the local seconds that
 * daysFromCivil yields.
 */
#include "access/rfc3339.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number in text when it is all digits and within [min, max].
std::optional<int> number(std::string_view text, int min, int max) {
  int n = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

bool isLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so the leap day ends the year; era and day-of-era then split the
  // 400-year cycle. Example: 2000-03-01 gives era 5, doe 0, so 730485 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Nanoseconds from the digits after the decimal point; digits past the
// ninth are ignored.
int32_t fractionNanos(std::string_view digits) {
  int32_t ns = 0;
  // Pads to nine digits: ".5" gives 500000000, and ".123456789012" gives 123456789.
  for (size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  return ns;
}

}  // namespace

Instant toInstant(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t seconds = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 would get negative nanos; this borrows a
  // second. Example: -1.5 s becomes seconds -2 and nanos 500000000.
  if (nanos < 0) nanos += 1000000000, seconds -= 1;
  return Instant{seconds, static_cast<int32_t>(nanos)};
}

std::optional<Instant> parseRfc3339(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto year = number(s.substr(0, 4), 0, 9999);
  const auto month = number(s.substr(5, 2), 1, 12);
  if (!year || !month) return std::nullopt;
  // The day bound depends on year and month, hence this separate check: 2023-02-29 fails,
  // 2024-02-29 passes.
  const auto day = number(s.substr(8, 2), 1, daysInMonth(*year, *month));
  const auto hour = number(s.substr(11, 2), 0, 23);
  const auto minute = number(s.substr(14, 2), 0, 59);
  const auto second = number(s.substr(17, 2), 0, 59);
  if (!day || !hour || !minute || !second) return std::nullopt;
  s.remove_prefix(19);

  int32_t nanos = 0;
  if (s.size() >= 2 && s[0] == '.' && isDigit(s[1])) {
    size_t n = 1;
    while (n < s.size() && isDigit(s[n])) ++n;
    nanos = fractionNanos(s.substr(1, n - 1));
    s.remove_prefix(n);
  }

  int offsetSeconds = 0;
  if (s != "Z") {
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
    const auto offHours = number(s.substr(1, 2), 0, 23);
    const auto offMinutes = number(s.substr(4, 2), 0, 59);
    if (!offHours || !offMinutes) return std::nullopt;
    // The offset is subtracted below, so 12:00 at "+02:00" becomes 10:00 UTC.
    offsetSeconds = (*offHours * 60 + *offMinutes) * 60 * (s[0] == '-' ? -1 : 1);
  }
  const int64_t local = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  return Instant{local - offsetSeconds, nanos};
}
