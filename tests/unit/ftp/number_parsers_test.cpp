// Number and time parsers of command arguments.
#include <gtest/gtest.h>

#include "ftp/files/number_parsers.h"

namespace {
// Each case holds either an expected value or the exact error text, never both. Overflow is
// reported as out of range whether the word is one past INT64_MAX or many digits longer. A leading
// space, a lone sign or an exponent is a syntax error.
TEST(ParseSigned64, DecimalWithOptionalSign) {
  struct Case {
    std::string word;
    std::optional<int64_t> value;
    std::string error;
  } cases[] = {
      {"1000", 1000, ""},
      {"-5", -5, ""},
      {"+7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", {}, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"99999999999999999999999", {}, "strconv.ParseInt: parsing \"99999999999999999999999\": value out of range"},
      {"x", {}, "strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"", {}, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", {}, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {" 1", {}, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"1e3", {}, "strconv.ParseInt: parsing \"1e3\": invalid syntax"},
  };
  for (const auto& tc : cases) {
    auto got = parseSigned64(tc.word);
    // An engaged value selects the success branch. Otherwise only the error text is compared, so a
    // case with a value must leave its error empty.
    if (tc.value) {
      ASSERT_TRUE(got.has_value()) << tc.word;
      EXPECT_EQ(*tc.value, *got);
    } else {
      ASSERT_FALSE(got.has_value()) << tc.word;
      // got.error() is read only after the assertion above has proved that got holds no value.
      EXPECT_EQ(tc.error, got.error().text);
    }
  }
}

// Eleven octal digits can pass 32 bits. 37777777777 is a 3 (2 bits) and ten 7s (30 bits), all 32
// bits set, so it is the largest value that fits. 40000000000 is 4·8^10 = 2^32 and is out of
// range. The word of 9s is reported as invalid syntax rather than out of range, and a minus sign
// is refused by the unsigned parse.
TEST(ParseOctal32, AtMostThirtyTwoBits) {
  EXPECT_EQ(0644u, *parseOctal32("644"));
  EXPECT_EQ(0xFFFFFFFFu, *parseOctal32("37777777777"));
  EXPECT_EQ("strconv.ParseUint: parsing \"40000000000\": value out of range", parseOctal32("40000000000").error().text);
  EXPECT_EQ("strconv.ParseUint: parsing \"99999999999\": invalid syntax", parseOctal32("99999999999").error().text);
  EXPECT_EQ("strconv.ParseUint: parsing \"9\": invalid syntax", parseOctal32("9").error().text);
  EXPECT_EQ("strconv.ParseUint: parsing \"-1\": invalid syntax", parseOctal32("-1").error().text);
}

// Worked number: 20240102030405 is 2024-01-02 03:04:05 UTC, which is 1704164645 seconds. A
// fraction after '.' or ',' becomes nanoseconds, so ".5" gives 500000000. 2024-02-29 is 1709164800
// because 2024 is a leap year, while 2023-02-29 and Feb 30 fail. Hour 24, minute 60 and second 60
// are refused, as are 13 or 15 digits and a separator with nothing after it.
TEST(ParseMfmtTime, FourteenDigitsOptionalFractionCalendarRanges) {
  struct Case {
    std::string text;
    bool ok;
    time_t seconds;
    long nanos;
  } cases[] = {
      {"20240102030405", true, 1704164645, 0},
      {"20240102030405.5", true, 1704164645, 500000000},
      {"20240102030405,123456789", true, 1704164645, 123456789},
      {"20240229000000", true, 1709164800, 0},
      {"20230229000000", false, 0, 0},
      {"20240230000000", false, 0, 0},
      {"2024010203040", false, 0, 0},
      {"202401020304056", false, 0, 0},
      {"20240102030405.", false, 0, 0},
      {"20241302030405", false, 0, 0},
      {"20240102240405", false, 0, 0},
      {"20240102036005", false, 0, 0},
      {"20240102030460", false, 0, 0},
      {"2024010203040x", false, 0, 0},
      {"abcdefghijklmn", false, 0, 0},
  };
  for (const auto& tc : cases) {
    auto got = parseMfmtTime(tc.text);
    ASSERT_EQ(tc.ok, got.has_value()) << tc.text;
    if (!tc.ok) {
      // Failures are matched only by prefix: the message must quote the whole input, and any cause
      // may follow.
      EXPECT_TRUE(got.error().text.starts_with("parsing time \"" + tc.text + "\": ")) << got.error().text;
      continue;
    }
    EXPECT_EQ(tc.seconds, got->tv_sec) << tc.text;
    EXPECT_EQ(tc.nanos, got->tv_nsec) << tc.text;
  }
}

// This is the same instant as the first MFMT case. Both formatters drop the nanoseconds, and the
// RFC 3339 form marks UTC with a trailing Z.
TEST(TimeTexts, Rfc3339AndFourteenDigitsInUtc) {
  const timespec t{1704164645, 500000000};
  EXPECT_EQ("2024-01-02T03:04:05Z", rfc3339Utc(t));
  EXPECT_EQ("20240102030405", fourteenDigitsUtc(t));
}
}  // namespace
