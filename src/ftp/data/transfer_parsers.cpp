/*
 * Parses the TYPE code into a transfer type and the REST argument into a signed 64-bit offset,
 * with error texts in the strconv style.
 */
#include "ftp/data/transfer_parsers.h"

#include <string>

#include "common/quote.h"

std::optional<TransferType> parseTransferType(std::string_view arg) {
  std::string code;
  for (char c : arg) {
    // Spaces anywhere are dropped, so "a n" becomes "AN".
    if (c == ' ') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (code == "A" || code == "AN" || code == "L7") return TransferType::Ascii;
  if (code == "I" || code == "L8") return TransferType::Binary;
  return std::nullopt;
}

Result<int64_t> parseRestOffset(std::string_view arg) {
  auto numberError = [arg](const char* why) {
    return fail("strconv.ParseInt: parsing " + quoteText(arg) + ": " + why);
  };
  std::string_view digits = arg;
  // A lone "-" or "+" leaves no digits and fails as invalid syntax; only one sign is removed, so
  // "+-5" fails too.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return numberError("invalid syntax");
  // Left to right, so whichever comes first decides the error: a bad
  // character or the overflow.
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of INT64_MIN
  uint64_t value = 0;
  bool tooLarge = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return numberError("invalid syntax");
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so value never wraps; the loop stops at the first overflow.
    if (value > (UINT64_MAX - digit) / 10) {
      tooLarge = true;
      break;
    }
    value = value * 10 + digit;
  }
  // "9223372036854775808" (2^63) is accepted only as "-9223372036854775808", giving INT64_MIN;
  // without the minus it is out of range.
  if (tooLarge || value > kLimit || (!negative && value == kLimit)) return numberError("value out of range");
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}
