/*
 * Checks placeLargeNumbers, which swaps each well-formed number literal with an exponent, and a
 * 19-digit integer, for a placeholder of equal length ("0e" then zeros) and records the literal's
 * text under its byte offset. An 18-digit integer, the contents of strings and malformed literals
 * stay as written.
 */
#include "common/json_large_numbers.h"

#include <gtest/gtest.h>

namespace {

TEST(PlaceLargeNumbers, SwapsExponentsAndLongLiteralsOutsideStrings) {
  const std::string digits19 = "1234567890123456789";
  struct Case {
    std::string in, text;
    // Keys are the offsets of each literal's first byte. In {"a": 1e400} the 1 sits at offset 6,
    // and in the malformed case "1e5" at offset 16 is swapped while its trailing x stays.
    std::map<size_t, std::string> originals;
  } cases[] = {
      {R"({"a": 2121, "b": -12.5})", R"({"a": 2121, "b": -12.5})", {}},
      {R"({"a": 1e400})", R"({"a": 0e000})", {{6, "1e400"}}},
      {R"([-1.5E+999,7])", R"([0e0000000,7])", {{1, "-1.5E+999"}}},
      {"[" + digits19 + "]", "[0e" + std::string(17, '0') + "]", {{1, digits19}}},
      {"[123456789012345678]", "[123456789012345678]", {}},
      // Strings, escaped quotes included, are left alone.
      {R"({"1e400": "x\"1e400"})", R"({"1e400": "x\"1e400"})", {}},
      // Malformed literals are the parser's to refuse.
      {"[1e, 01e5, -e5, 1e5x]", "[1e, 01e5, -e5, 0e0x]", {{16, "1e5"}}},
  };
  for (const auto& c : cases) {
    const JsonWithPlaceholders got = placeLargeNumbers(c.in);
    EXPECT_EQ(c.text, got.text) << c.in;
    EXPECT_EQ(c.originals, got.originals) << c.in;
  }
}

}  // namespace
