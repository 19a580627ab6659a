// cleanPath, quoted text, error wrapping and the log line format.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/clean_path.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/quote.h"

namespace {
// cleanPath works on the text alone. An empty path becomes ".", and a ".." above "/" is dropped,
// so "/../../x" gives "/x". The leading ".." of a relative path are kept, so "a/b/../../.." gives
// "..".
TEST(CleanPath, LexicalRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "."},           {"/", "/"},          {"//a//b/", "/a/b"},    {"/a/./b/.", "/a/b"},
      {"/a/../b", "/b"},   {"/..", "/"},        {"/../../x", "/x"},     {"a/..", "."},
      {"../a", "../a"},    {"../../a/..", "../.."}, {"a/b/../../..", ".."}, {"/srv//ftp/ann/", "/srv/ftp/ann"},
      {"./", "."},         {"a/./b", "a/b"},    {"/a/b/..", "/a"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.out, cleanPath(tc.in)) << tc.in;
}

TEST(QuoteText, EscapesLikeQuotedLogValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ann", "\"ann\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff" "a\xc3", "\"\\xffa\\xc3\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
      // Unassigned code points and format characters beyond the common ones.
      {"\xcd\xb8 \xe2\x81\xa5 \xf0\x9d\x85\xb3", "\"\\u0378 \\u2065 \\U0001d173\""},
      {"\xee\x80\x80 \xf3\xa0\x80\x81 \xf4\x8f\xbf\xbf", "\"\\ue000 \\U000e0001 \\U0010ffff\""},
      {"\xe2\x80\x8b\xe3\x80\x80\xe3\x81\x82\xf0\x9f\xab\xa8", "\"\\u200b\\u3000\xe3\x81\x82\xf0\x9f\xab\xa8\""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.out, quoteText(tc.in));
}

// Each wrapError prefixes its message and ": " to the cause's text and keeps the cause. rootCause
// therefore reaches the sysError errno through two levels, and cause is the middle error, of kind
// Network.
TEST(ErrorText, WrappingKeepsTheCauseInspectable) {
  Error inner = sysError("bind", EADDRINUSE);
  EXPECT_EQ("bind: address already in use", inner.text);
  Error outer = wrapError("could not create listener", wrapError("network error: x", inner, ErrorKind::Network));
  EXPECT_EQ("could not create listener: network error: x: bind: address already in use", outer.text);
  EXPECT_EQ(EADDRINUSE, outer.rootCause().sysErrno);
  EXPECT_EQ(ErrorKind::Network, outer.cause->kind);
  EXPECT_EQ("no such file or directory", errnoText(ENOENT));
  EXPECT_EQ("too many levels of symbolic links", errnoText(ELOOP));
}

// The date and time prefix, with its trailing space, is 20 characters, which the logging tests
// strip. A message that already ends in a newline gets no second one.
TEST(LogLine, DateTimePrefixAndOneLineFeed) {
  std::tm t{};
  t.tm_year = 2026 - 1900, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 3, t.tm_sec = 9;
  EXPECT_EQ("2026/01/05 07:03:09 [FTP] hello\n", formatLogLine(t, "[FTP] hello"));
  EXPECT_EQ("2026/01/05 07:03:09 ends\n", formatLogLine(t, "ends\n"));
}
}  // namespace
