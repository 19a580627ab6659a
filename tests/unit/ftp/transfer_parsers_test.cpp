// The TYPE and REST argument parsers.
#include <gtest/gtest.h>

#include "ftp/data/transfer_parsers.h"

namespace {
TEST(TransferParsers, TransferTypeCodes) {
  struct Case {
    std::string arg;
    std::optional<TransferType> type;
  } cases[] = {
      {"A", TransferType::Ascii},   {"a n", TransferType::Ascii},  {"AN", TransferType::Ascii},
      {"L7", TransferType::Ascii},  {" l 7 ", TransferType::Ascii}, {"I", TransferType::Binary},
      {"i", TransferType::Binary},  {"L 8", TransferType::Binary}, {"", std::nullopt},
      {"E", std::nullopt},          {"A T", std::nullopt},         {"L", std::nullopt},
      {"I N", std::nullopt},        {"A\t", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    EXPECT_EQ(tc.type, parseTransferType(tc.arg));
  }
}

// A single optional sign is followed by decimal digits only, and leading zeros are allowed.
// Spaces, underscores and a hex prefix are syntax errors, and a control byte is escaped as \x01 in
// the message. The last three cases pin the order of checks: "99999999999999999999x" is out of
// range, yet "18446744073709551615x" is a syntax error although its digits also exceed INT64_MAX.
TEST(TransferParsers, RestOffsets) {
  struct Case {
    std::string arg;
    int64_t value;
    std::string error;
  } cases[] = {
      {"0", 0, ""},
      {"100", 100, ""},
      {"+7", 7, ""},
      {"-5", -5, ""},
      {"007", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"+-1", 0, "strconv.ParseInt: parsing \"+-1\": invalid syntax"},
      {" 1", 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"1 ", 0, "strconv.ParseInt: parsing \"1 \": invalid syntax"},
      {"1_000", 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"0x10", 0, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"1\x01", 0, "strconv.ParseInt: parsing \"1\\x01\": invalid syntax"},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999", 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      // Left to right: the overflow comes before the bad character, or after it.
      {"99999999999999999999x", 0, "strconv.ParseInt: parsing \"99999999999999999999x\": value out of range"},
      {"18446744073709551615x", 0, "strconv.ParseInt: parsing \"18446744073709551615x\": invalid syntax"},
      {"1x99999999999999999999", 0, "strconv.ParseInt: parsing \"1x99999999999999999999\": invalid syntax"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.arg);
    auto got = parseRestOffset(tc.arg);
    if (tc.error.empty()) {
      // The message is built only when the assertion fails, so got.error() is read only when got
      // holds an error. The same holds for *got in the other branch.
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(tc.value, *got);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(tc.error, got.error().text);
    }
  }
}
}  // namespace
