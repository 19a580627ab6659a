#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StringCase {
  const char* name;
  std::string text;
  std::string json;
};

class JsonStringTest : public testing::TestWithParam<StringCase> {};

// Runs once for each StringCase in the instantiation below, where the lambda turns each case's
// name field into its test name.
TEST_P(JsonStringTest, EscapesExactly) { EXPECT_EQ(GetParam().json, jsonString(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    testing::Values(
        StringCase{"empty", "", R"("")"},
        StringCase{"plain", "ann", R"("ann")"},
        StringCase{"quoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
        StringCase{"shortControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        StringCase{"otherControls", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        StringCase{"deleteIsItself", "\x7f", "\"\x7f\""},
        StringCase{"htmlCharacters", "<b>&", R"("\u003cb\u003e\u0026")"},
        StringCase{"lineAndParagraphSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        StringCase{"otherUnicodeAsItself", "é€\u2027\u202a", "\"é€\u2027\u202a\""},
        StringCase{"emojiAsItself", "\xf0\x9f\x9a\xab ok", "\"\xf0\x9f\x9a\xab ok\""},
        StringCase{"loneContinuationByte", "a\x80z", R"("a\ufffdz")"},
        StringCase{"invalidLeadBytes", "\xc0\xaf\xff", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"truncatedSequenceEachByte", "\xe2\x82", R"("\ufffd\ufffd")"},
        StringCase{"truncatedThenValid", "\xe2\x82\xe2\x82\xac", "\"\\ufffd\\ufffd\xe2\x82\xac\""},
        StringCase{"encodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"overlongNul", "\xc0\x80", R"("\ufffd\ufffd")"}),
    [](const testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

// Byte order puts "B" (0x42) before "a" (0x61) and the multi-byte key last; an empty list gives
// "{}".
TEST(JsonObjectTest, KeysInByteOrderWithoutSpaces) {
  EXPECT_EQ("{}", jsonObject({}));
  EXPECT_EQ(R"({"B":"2","a":"1","z":"3","é":"4"})",
            jsonObject({{"z", "3"}, {"é", "4"}, {"a", "1"}, {"B", "2"}}));
}

// An empty ip is written as "" rather than the key being left out.
TEST(JsonObjectTest, ActivityEntryKeepsEmptyIp) {
  EXPECT_EQ(R"({"ip":"","message":"User 'ann' listed directory: /","type":"FTP"})",
            activityEntryJson("FTP", "", "User 'ann' listed directory: /"));
}

// The brackets and colons of the address pass through, and only the quote, < and & in the message
// are escaped.
TEST(JsonObjectTest, ActivityEntryEscapesClientText) {
  EXPECT_EQ(R"({"ip":"[2001:db8::7]:51234","message":"Login attempt by 'a\"\u003cb\u0026'","type":"FTP"})",
            activityEntryJson("FTP", "[2001:db8::7]:51234", R"(Login attempt by 'a"<b&')"));
}

// Both line feeds become \n while the multi-byte sequences stay raw; the keys come out as message,
// notify_type, username.
TEST(JsonObjectTest, NotificationWithEmojiAndLineBreaks) {
  const std::string message =
      "\xe2\x9c\x85 *FTP Login Success*\n\xf0\x9f\x91\xa4 User: `ann` (Virtual Account)\n"
      "\xf0\x9f\x8c\x90 IP: `192.0.2.7:51234`";
  EXPECT_EQ(
      "{\"message\":\"\xe2\x9c\x85 *FTP Login Success*\\n\xf0\x9f\x91\xa4 User: `ann` (Virtual Account)\\n"
      "\xf0\x9f\x8c\x90 IP: `192.0.2.7:51234`\",\"notify_type\":\"login_ftp\",\"username\":\"owner\"}",
      notificationJson("owner", message, "login_ftp"));
}

}  // namespace
