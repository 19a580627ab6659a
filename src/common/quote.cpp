/*
 * Turns arbitrary bytes into a double-quoted, escaped string. quoteText walks the text one UTF-8
 * sequence at a time with decodeUtf8 and keeps a character as it is when isPrintableRune allows
 * it; anything else becomes an escape.
 */
#include "common/quote.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

// s must not be empty: s[0] is read before any size check. quoteText calls it only while i <
// text.size().
int32_t decodeUtf8(std::string_view s, size_t& width) {
  width = 1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int len;
  int32_t r;
  int32_t min;
  // C0 and C1 are left out because they could only start overlong two-byte forms, and F5 and above
  // would encode values past 0x10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() < static_cast<size_t>(len)) return -1;
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Every continuation byte must have the form 10xxxxxx; only its low six bits go into the code
    // point.
    if ((b & 0xC0) != 0x80) return -1;
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800 and so invalid. UTF-16
  // surrogates are not characters and are also refused.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  // width is set only on success, so an invalid sequence consumes just its first byte and decoding
  // starts again at the next one.
  width = static_cast<size_t>(len);
  return r;
}

bool isPrintableRune(int32_t r) {
  if (r < 0x7F) return r >= 0x20;
  struct Range {
    int32_t lo, hi;
  };
  static constexpr Range unprintable[] = {
#include "common/unprintable_ranges.inc"
  };
  // upper_bound finds the first range that starts above r, which needs the ranges sorted by lo.
  // Only the range just before it can contain r, and r is printable unless r <= that range's hi.
  const Range* after = std::upper_bound(std::begin(unprintable), std::end(unprintable), r,
                                        [](int32_t v, const Range& range) { return v < range.lo; });
  return after == std::begin(unprintable) || r > std::prev(after)->hi;
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  size_t i = 0;
  while (i < text.size()) {
    size_t width;
    const int32_t r = decodeUtf8(text.substr(i), width);
    if (r < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintableRune(r)) {
      out.append(text.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Controls without a named escape, and DEL, become two hex digits; 0x1B becomes \x1b.
          if (r < 0x20 || r == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          }
          out += buf;
      }
    }
    i += width;
  }
  out += '"';
  return out;
}
