// Pure parts of the control connection: command-line parsing, the reply
// wire format, the duration text and the line reader's limit.
#include <gtest/gtest.h>

#include <cstring>

#include "ftp/control/command_line.h"
#include "ftp/control/command_table.h"
#include "ftp/control/line_reader.h"
#include "ftp/control/reply_format.h"

namespace {
// The word is everything before the first space, upper-cased, and the argument is everything after
// that one space, unchanged: "PASS  two spaces " gives " two spaces ". A tab does not split, so
// "STAT\targ" is one word, and a leading space leaves the word empty. High bytes are left as they
// are while ASCII letters are upper-cased.
TEST(ParseCommandLine, SplitsAtTheFirstSpaceOnly) {
  struct Case {
    std::string line, word, arg;
  } cases[] = {
      {"quit", "QUIT", ""},
      {"RETR My File.txt", "RETR", "My File.txt"},
      {"PASS  two spaces ", "PASS", " two spaces "},
      {" NOOP", "", "NOOP"},
      {"STAT\targ", "STAT\tARG", ""},
      {"", "", ""},
      {"cwd ", "CWD", ""},
      {"\xe9t\xe9 x", "\xe9T\xe9", "x"},
  };
  for (const auto& tc : cases) {
    const CommandLine got = parseCommandLine(tc.line);
    EXPECT_EQ(tc.word, got.word) << tc.line;
    EXPECT_EQ(tc.arg, got.arg) << tc.line;
  }
}

// Every line but the last is written as "code-" and the last as "code ", each ending in CR LF. A
// trailing LF or CR LF adds no empty final line, but an empty inner line still gets its own "211-"
// line. Empty text still yields "500 \r\n".
TEST(FormatReply, SplitsLinesWithHyphenUntilTheLast) {
  struct Case {
    int code;
    std::string text, wire;
  } cases[] = {
      {200, "OK", "200 OK\r\n"},
      {500, "", "500 \r\n"},
      {200, "first\nsecond", "200-first\r\n200 second\r\n"},
      {200, "first\r\nsecond\r\n", "200-first\r\n200 second\r\n"},
      {211, "a\n\nb", "211-a\r\n211-\r\n211 b\r\n"},
      {221, "bye\n", "221 bye\r\n"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.wire, formatReply(tc.code, tc.text)) << tc.text;
}

// Hours appear from 3600 s and minutes from 60 s, and once a larger unit is shown the smaller ones
// follow even when zero: 3605 gives 1h0m5s.
TEST(FormatDuration, HoursAndMinutesOnlyWhenNeeded) {
  struct Case {
    int64_t seconds;
    std::string text;
  } cases[] = {{0, "0s"}, {45, "45s"}, {120, "2m0s"}, {3605, "1h0m5s"}, {86399, "23h59m59s"}, {3600, "1h0m0s"}};
  for (const auto& tc : cases) EXPECT_EQ(tc.text, formatDuration(tc.seconds));
}

// Names match exactly and only in upper case, so "retr" is unknown. Words ending in ABOR, STAT or
// QUIT, including ABOR after a run of high bytes, resolve to that command. HELP, MODE and STOU are
// not in the table.
TEST(CommandTable, HoldsAllCommandsAndTheSuffixRule) {
  const CommandTable& t = standardCommandTable();
  EXPECT_EQ(53u, t.commands().size());
  struct Case {
    std::string word;
    const char* found;  // null: unknown
  } cases[] = {
      {"RETR", "RETR"}, {"XABOR", "ABOR"}, {"\xff\xf4\xff\xf2" "ABOR", "ABOR"}, {"FOOSTAT", "STAT"},
      {"XQUIT", "QUIT"}, {"HELP", nullptr}, {"MODE", nullptr}, {"STOU", nullptr}, {"retr", nullptr},
  };
  for (const auto& tc : cases) {
    const Command* c = t.lookup(tc.word);
    if (tc.found == nullptr) {
      EXPECT_EQ(nullptr, c) << tc.word;
    } else {
      ASSERT_NE(nullptr, c) << tc.word;
      EXPECT_EQ(tc.found, c->name);
    }
  }
  // Summing each flag over all entries counts how many commands set it.
  int open = 0, transfer = 0, priority = 0;
  for (const Command& c : t.commands()) {
    open += c.open, transfer += c.transfer, priority += c.priority;
  }
  EXPECT_EQ(11, open);
  EXPECT_EQ(6, transfer);  // RETR STOR APPE LIST NLST MLSD
  EXPECT_EQ(3, priority);  // QUIT STAT ABOR
}

// Copies the bytes straight into the reader's free space and commits them, the way a socket read
// would; the assertion keeps a test from overrunning the buffer.
void feed(LineReader& r, const std::string& bytes) {
  auto space = r.freeSpace();
  ASSERT_LE(bytes.size(), space.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  r.commit(bytes.size());
}

// The limit counts CR and LF: 4094 characters plus CR LF make 4096 bytes and form a line, while
// 4095 would make 4097 and must be TooLong. With 4094, the first call sees no line feed and
// returns NeedMore, so the LF is fed and nextLine is asked again.
TEST(LineReader, WholeLineWithLineFeedMustFitTheBuffer) {
  struct Case {
    size_t chars;
    LineReader::Next result;
  } cases[] = {{4094, LineReader::Next::Line}, {4095, LineReader::Next::TooLong}};
  for (const auto& tc : cases) {
    LineReader r;
    std::string line;
    feed(r, std::string(tc.chars, 'x') + "\r");
    const auto first = r.nextLine(line);
    if (first == LineReader::Next::NeedMore) feed(r, "\n");
    EXPECT_EQ(tc.result, first == LineReader::Next::NeedMore ? r.nextLine(line) : first) << tc.chars;
  }
}

// Only the line feed, and a CR directly before it, are stripped, so "A\rB" keeps its inner CR and
// a bare LF ends "C". The unterminated "D" waits for takeFinal, which hands it over once and
// returns false after that.
TEST(LineReader, StripsLineEndKeepsInnerCarriageReturns) {
  LineReader r;
  std::string line;
  feed(r, "A\rB\r\nC\nD");
  ASSERT_EQ(LineReader::Next::Line, r.nextLine(line));
  EXPECT_EQ("A\rB", line);
  ASSERT_EQ(LineReader::Next::Line, r.nextLine(line));
  EXPECT_EQ("C", line);
  EXPECT_EQ(LineReader::Next::NeedMore, r.nextLine(line));
  ASSERT_TRUE(r.takeFinal(line));
  EXPECT_EQ("D", line);
  EXPECT_FALSE(r.takeFinal(line));
}

// The 3000 bytes stay buffered after NeedMore, so the next read completes that same line, and a
// second line in that read comes out on the following call.
TEST(LineReader, LinesSplitAcrossReadsAreJoined) {
  LineReader r;
  std::string line;
  feed(r, std::string(3000, 'a'));
  EXPECT_EQ(LineReader::Next::NeedMore, r.nextLine(line));
  feed(r, "bc\r\nNOOP\r\n");
  ASSERT_EQ(LineReader::Next::Line, r.nextLine(line));
  EXPECT_EQ(std::string(3000, 'a') + "bc", line);
  ASSERT_EQ(LineReader::Next::Line, r.nextLine(line));
  EXPECT_EQ("NOOP", line);
}
}  // namespace
