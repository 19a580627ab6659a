// Line-end conversion of ASCII transfers, fed in pieces as the copy reads
// them: "|" in a case's input marks where one piece ends and the next
// begins.
#include <gtest/gtest.h>

#include "ftp/data/ascii_converter.h"

namespace {
std::string convertPieces(AsciiConverter::LineEnd lineEnd, const std::string& input) {
  AsciiConverter converter(lineEnd);
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t bar = input.find('|', start);
    converter.convert(std::string_view(input).substr(start, bar == std::string::npos ? bar : bar - start), out);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  converter.finish(out);
  return out;
}

TEST(AsciiConverter, LineEndsInPieces) {
  struct Case {
    std::string input, download, upload;
  } cases[] = {
      {"", "", ""},
      {"a\nb", "a\r\nb", "a\nb"},
      {"a\r\nb\r\n", "a\r\nb\r\n", "a\nb\n"},
      {"a\rb", "a\rb", "a\rb"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"a\r\n\nb\n", "a\r\n\r\nb\r\n", "a\n\nb\n"},
      {"no line end", "no line end", "no line end"},
      {"ends in cr\r", "ends in cr\r", "ends in cr\r"},
      {"\r\r\n", "\r\r\n", "\r\n"},
      // A CR LF split across two pieces is one line end.
      {"a\r|\nb", "a\r\nb", "a\nb"},
      {"a\r||\nb", "a\r\nb", "a\nb"},
      // A CR at the end of a piece followed by anything else stays.
      {"a\r|b\n", "a\rb\r\n", "a\rb\n"},
      {"a\r|\rb", "a\r\rb", "a\r\rb"},
      {"a\r|\r|\n", "a\r\r\n", "a\r\n"},
      // A line longer than a piece passes through with nothing inserted.
      {"abc|def|gh\n", "abcdefgh\r\n", "abcdefgh\n"},
      {"|\n|", "\r\n", "\n"},
      {"x\n|\ny", "x\r\n\r\ny", "x\n\ny"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.input);
    EXPECT_EQ(tc.download, convertPieces(AsciiConverter::LineEnd::CrLf, tc.input));
    EXPECT_EQ(tc.upload, convertPieces(AsciiConverter::LineEnd::Lf, tc.input));
  }
}
}  // namespace
