/*
 * Checks two parsers with table cases: decodeBlockedEntry turns a JSON value into an expiry
 * instant and a scope, and parseRfc3339 turns a timestamp text into an Instant of seconds and
 * nanoseconds. Each parser gets a table of texts that must give an exact result and a list of
 * texts that must give no value at all. The expiry cases reuse instants from the timestamp table,
 * for example {1909051200, 0} for 2030-06-30T12:00:00Z.
 */
#include "access/blocked_entry.h"

#include <gtest/gtest.h>

namespace {

// Member names match in any case, and a later duplicate replaces an earlier one ("a" then
// "SCOPE":"b" gives b). A null member keeps the earlier or zero value, so expiry stays set after
// "expiry":null. Unknown members are ignored, even a number too large for a double. A null
// document decodes to zero values.
TEST(BlockedEntryTest, DecodesExpiryAndScope) {
  struct Case {
    const char* json;
    Instant expiry;
    const char* scope;
  } cases[] = {
      {R"({"expiry":"2030-06-30T12:00:00Z","scope":"SYSTEM"})", {1909051200, 0}, "SYSTEM"},
      {R"({"scope":"SYSTEM"})", kZeroInstant, "SYSTEM"},
      {R"({"expiry":null,"scope":null})", kZeroInstant, ""},
      {R"({"EXPIRY":"2030-06-30T12:00:00Z","Scope":"web","reason":5,"extra":{"a":[1]}})", {1909051200, 0}, "web"},
      {R"({"scope":"a","SCOPE":"b"})", kZeroInstant, "b"},
      {R"({"expiry":"2030-06-30T12:00:00Z","expiry":null})", {1909051200, 0}, ""},
      {"{\"\xC5\xBF""cope\":\"SYSTEM\"}", kZeroInstant, "SYSTEM"},  // long s folds to s
      {"null", kZeroInstant, ""},
      {" {} ", kZeroInstant, ""},
      {R"({"scope":"SYSTEM","hits":1e400})", kZeroInstant, "SYSTEM"},
  };
  for (const Case& c : cases) {
    auto entry = decodeBlockedEntry(c.json);
    // ASSERT ends the whole test at the first case that fails to decode, so the cases after it are
    // not checked until it passes.
    ASSERT_TRUE(entry.has_value()) << c.json;
    EXPECT_EQ(c.expiry, entry->expiry) << c.json;
    EXPECT_EQ(c.scope, entry->scope) << c.json;
  }
}

// Rejected: empty or non-JSON text; JSON that is an array, string or number; trailing text or a
// trailing comma; an expiry that is a number, a bare date, a boolean, an object or free text; and
// a scope that is not a string.
TEST(BlockedEntryTest, RejectsValuesThatDoNotDecode) {
  for (const char* json : {"", "not json", "[]", "\"SYSTEM\"", "5", R"({"scope":"SYSTEM"} x)",
                           R"({"scope":"SYSTEM",})", R"({"expiry":1900000000,"scope":"SYSTEM"})",
                           R"({"expiry":"2030-06-30","scope":"SYSTEM"})", R"({"expiry":true})",
                           R"({"expiry":{}})", R"({"scope":1})", R"({"scope":["SYSTEM"]})",
                           R"({"expiry":"soon","scope":"SYSTEM"})"}) {
    EXPECT_FALSE(decodeBlockedEntry(json).has_value()) << json;
  }
}

// Offsets are taken off to reach UTC, so 14:30+02:30 and 09:00-03:00 both give 12:00Z, 1909051200.
// Digits after the ninth fraction digit are cut off, so .123456789123 gives 123456789 ns. Year 1
// maps to kZeroInstant, also when an offset lands on it. Times before 1970 give negative seconds.
TEST(Rfc3339Test, ParsesToTheInstant) {
  struct Case {
    const char* text;
    Instant at;
  } cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"2030-06-30T12:00:00Z", {1909051200, 0}},
      {"2030-06-30T14:30:00+02:30", {1909051200, 0}},
      {"2030-06-30T09:00:00-03:00", {1909051200, 0}},
      {"2030-06-30T12:00:00.5Z", {1909051200, 500000000}},
      {"2030-06-30T12:00:00.123456789123Z", {1909051200, 123456789}},
      {"0001-01-01T00:00:00Z", kZeroInstant},
      {"0001-01-01T01:00:00+01:00", kZeroInstant},
      {"2024-02-29T00:00:00Z", {1709164800, 0}},
      {"1969-12-31T23:59:59Z", {-1, 0}},
      {"9999-12-31T23:59:59Z", {253402300799, 0}},
  };
  for (const Case& c : cases) {
    auto at = parseRfc3339(c.text);
    ASSERT_TRUE(at.has_value()) << c.text;
    EXPECT_EQ(c.at, *at) << c.text;
  }
}

// Only the strict form passes. T and Z must be upper case and every field has two digits. Seconds
// and a colon in the offset are required, and a fraction needs a dot and a digit. The date must be
// real, so no 2023-02-29, month 13 or June 31. Hour, minute, second and offset must be in range.
// The year has exactly four digits, with nothing before or after.
TEST(Rfc3339Test, RejectsOtherForms) {
  for (const char* text : {"", "2030-06-30", "2030-06-30 12:00:00Z", "2030-06-30t12:00:00Z", "2030-06-30T12:00:00z",
                           "2030-06-30T12:00:00", "2030-06-30T12:00Z", "2030-6-30T12:00:00Z", "2030-06-30T1:00:00Z",
                           "2023-02-29T00:00:00Z", "2030-13-01T00:00:00Z", "2030-06-31T00:00:00Z",
                           "2030-06-30T24:00:00Z", "2030-06-30T12:60:00Z", "2030-06-30T12:00:60Z",
                           "2030-06-30T12:00:00,5Z", "2030-06-30T12:00:00.Z", "2030-06-30T12:00:00+0200",
                           "2030-06-30T12:00:00+24:00", "2030-06-30T12:00:00+02:60", "2030-06-30T12:00:00Z ",
                           "+2030-06-30T12:00:00Z", "20300-06-30T12:00:00Z"}) {
    EXPECT_FALSE(parseRfc3339(text).has_value()) << text;
  }
}

}  // namespace
