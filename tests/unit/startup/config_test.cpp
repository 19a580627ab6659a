/*
 * Tests how loadConfig reads ftp_port and timezone from a JSON file. The port text is kept exactly
 * as written, whether given as a number or as a numeric string, and key names match regardless of
 * case. Any decoding failure falls back to "21", logging the reason and then the loaded line,
 * while a missing file or a directory falls back silently. The fixture gives each test a scratch
 * directory and captures log lines without their stamp. portNumber is checked on its own: it
 * parses a base-10 integer, saturates at the int64 limits and gives 21 for text it rejects.
 */
#include "startup/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/logger.h"

namespace {

// A scratch directory and the log lines written meanwhile, without their
// "YYYY/MM/DD HH:MM:SS " stamp and line feed.
class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and returns null on failure; the assertion ends SetUp
    // so no test runs without its directory.
    char dirTemplate[] = "/tmp/qftp-config-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    dir_ = dirTemplate;
    setLogSinkForTesting([this](std::string_view line) {
      // 20 is the length of "YYYY/MM/DD HH:MM:SS " (10 + 1 + 8 + 1), and the extra 1 in the length
      // drops the trailing line feed.
      logged_.emplace_back(line.substr(20, line.size() - 21));
    });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string writeConfig(const std::string& content) {
    const std::string path = dir_ + "/serverconfig.json";
    // Binary mode writes the bytes unchanged, so the byte order mark and embedded tab cases reach
    // the parser as given. The temporary stream flushes and closes at the end of the statement,
    // before loadConfig opens the file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
  std::vector<std::string> logged_;
};

// A successful load is expected to log exactly this one line.
std::vector<std::string> loaded(const std::string& port) { return {"[CONFIG] Loaded configuration: ftp_port=" + port}; }

// A decoding error logs its reason first and then the loaded line with the default port 21.
std::vector<std::string> decodeError(const std::string& why) {
  return {"[CONFIG] Error decoding config: " + why, "[CONFIG] Loaded configuration: ftp_port=21"};
}

struct ConfigCase {
  const char* name;
  std::string content;
  std::string port;
  std::vector<std::string> lines;
};

// gtest prints only the first 80 characters of a case's content, which keeps failures of the
// 400-digit and other huge inputs readable.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.content.substr(0, 80); }

class LoadConfigTest : public ConfigFileTest, public testing::WithParamInterface<ConfigCase> {};

// Compares the whole list of captured log lines in order, so an extra, missing or reordered line
// fails the case.
TEST_P(LoadConfigTest, PortTextAndLogLines) {
  const Config config = loadConfig(writeConfig(GetParam().content));
  EXPECT_EQ(GetParam().port, config.FtpPort);
  EXPECT_EQ(GetParam().lines, logged_);
}

const ConfigCase kNumbers[] = {
    {"number", R"({"ftp_port": 2121})", "2121", loaded("2121")},
    {"numberAsString", R"({"ftp_port": "2121"})", "2121", loaded("2121")},
    {"fractionKeptAsWritten", R"({"ftp_port": 2121.0})", "2121.0", loaded("2121.0")},
    {"exponentKeptAsWritten", R"({"ftp_port": 2.121e3})", "2.121e3", loaded("2.121e3")},
    {"fractionInString", R"({"ftp_port": "2121.0"})", "2121.0", loaded("2121.0")},
    {"zero", R"({"ftp_port": 0})", "0", loaded("0")},
    {"negative", R"({"ftp_port": -1})", "-1", loaded("-1")},
    {"negativeZero", R"({"ftp_port": -0})", "-0", loaded("-0")},
    {"tooLargeForAPort", R"({"ftp_port": 70000})", "70000", loaded("70000")},
    {"beyond64Bits", R"({"ftp_port": 123456789012345678901234567890})", "123456789012345678901234567890",
     loaded("123456789012345678901234567890")},
    {"escapedDigitsInString", R"({"ftp_port": "\u0032121"})", "2121", loaded("2121")},
    // Beyond a double's range: still kept as written.
    {"exponentBeyondDouble", R"({"ftp_port": 1e400})", "1e400", loaded("1e400")},
    {"digitsBeyondDouble", "{\"ftp_port\": " + std::string(400, '9') + "}", std::string(400, '9'),
     loaded(std::string(400, '9'))},
    {"hugeNumberElsewhere", R"({"ftp_port": 2121, "other": [-1.5e999]})", "2121", loaded("2121")},
};
INSTANTIATE_TEST_SUITE_P(Numbers, LoadConfigTest, testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// Key names match regardless of case and are compared after escapes are decoded. Among repeated
// keys the last non-null one wins, because a later null keeps the earlier value. An ftp_port
// nested inside arrays or objects is ignored, and nothing after the first complete top-level value
// is read.
const ConfigCase kKeys[] = {
    {"keyInCapitals", R"({"FTP_PORT": 2121})", "2121", loaded("2121")},
    {"keyInMixedCase", R"({"Ftp_Port": 2121})", "2121", loaded("2121")},
    {"escapedKey", R"({"ftp\u005fport": 2121})", "2121", loaded("2121")},
    {"laterKeyWins", R"({"ftp_port": 2121, "FTP_PORT": "2200"})", "2200", loaded("2200")},
    {"laterNullKeepsEarlierValue", R"({"ftp_port": 2121, "ftp_port": null})", "2121", loaded("2121")},
    {"withTimeZone", R"({"timezone": "Europe/Berlin", "ftp_port": 2121})", "2121", loaded("2121")},
    {"nullTimeZone", R"({"ftp_port": 2121, "timezone": null})", "2121", loaded("2121")},
    {"unknownKeysOfEveryShape",
     R"({"x": [1, {"ftp_port": true}, "s", null], "y": {"timezone": 5}, "z": false, "ftp_port": 2121, "w": -1e9})",
     "2121", loaded("2121")},
    {"textAfterTheObjectIgnored", "{\"ftp_port\": 2121} this is not JSON", "2121", loaded("2121")},
    {"secondObjectIgnored", R"({"ftp_port": 2121}{"ftp_port": 2200})", "2121", loaded("2121")},
};
INSTANTIATE_TEST_SUITE_P(Keys, LoadConfigTest, testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A null, an empty object or an absent key gives the default "21" with only the loaded line and no
// error.
const ConfigCase kDefaults[] = {
    {"emptyObject", "{}", "21", loaded("21")},
    {"portNull", R"({"ftp_port": null})", "21", loaded("21")},
    {"topLevelNull", "null", "21", loaded("21")},
    {"onlyTimeZone", R"({"timezone": "UTC"})", "21", loaded("21")},
};
INSTANTIATE_TEST_SUITE_P(Defaults, LoadConfigTest, testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong type for ftp_port or timezone fails the whole configuration, so a port already read is
// reset to "21", and only the first wrong type in document order is reported. A port string must
// itself look like a JSON number: no "+", leading zero, space or bare trailing dot. Syntax errors
// carry the parser's byte offset, where 17 is the full length of the truncated text, and they win
// over an earlier wrong type.
const ConfigCase kDecodingErrors[] = {
    {"portTrue", R"({"ftp_port": true})", "21", decodeError("ftp_port: true is not a port number")},
    {"portFalse", R"({"ftp_port": false})", "21", decodeError("ftp_port: false is not a port number")},
    {"portObject", R"({"ftp_port": {"n": 2121}})", "21", decodeError("ftp_port: an object is not a port number")},
    {"portArray", R"({"ftp_port": [2121]})", "21", decodeError("ftp_port: an array is not a port number")},
    {"portWord", R"({"ftp_port": "abc"})", "21", decodeError(R"(ftp_port: the string "abc" is not a number)")},
    {"portEmptyString", R"({"ftp_port": ""})", "21", decodeError(R"(ftp_port: the string "" is not a number)")},
    {"portWithSpace", R"({"ftp_port": " 2121"})", "21", decodeError(R"(ftp_port: the string " 2121" is not a number)")},
    {"portWithPlus", R"({"ftp_port": "+2121"})", "21", decodeError(R"(ftp_port: the string "+2121" is not a number)")},
    {"portLeadingZero", R"({"ftp_port": "02121"})", "21", decodeError(R"(ftp_port: the string "02121" is not a number)")},
    {"portBareFraction", R"({"ftp_port": "2121."})", "21", decodeError(R"(ftp_port: the string "2121." is not a number)")},
    {"timeZoneNumberResetsPort", R"({"ftp_port": 2121, "timezone": 5})", "21",
     decodeError("timezone: a number is not a string")},
    {"timeZoneTrue", R"({"timezone": true, "ftp_port": 2121})", "21", decodeError("timezone: true is not a string")},
    {"timeZoneObject", R"({"timezone": {}})", "21", decodeError("timezone: an object is not a string")},
    {"firstWrongTypeIsReported", R"({"timezone": [], "ftp_port": true})", "21",
     decodeError("timezone: an array is not a string")},
    {"topLevelArray", R"([{"ftp_port": 2121}])", "21", decodeError("the configuration is an array, not an object")},
    {"topLevelString", R"("2121")", "21", decodeError("the configuration is a string, not an object")},
    {"topLevelNumber", "2121", "21", decodeError("the configuration is a number, not an object")},
    {"topLevelTrue", "true", "21", decodeError("the configuration is true, not an object")},
    {"emptyFile", "", "21", decodeError("The document is empty. (at offset 0)")},
    {"onlyWhitespace", " \n\t", "21", decodeError("The document is empty. (at offset 3)")},
    {"truncated", R"({"ftp_port": 2121)", "21",
     decodeError("Missing a comma or '}' after an object member. (at offset 17)")},
    {"syntaxErrorWinsOverWrongType", R"({"ftp_port": true, "x": })", "21",
     decodeError("Invalid value. (at offset 24)")},
    {"byteOrderMark", "\xef\xbb\xbf{\"ftp_port\": 2121}", "21", decodeError("Invalid value. (at offset 0)")},
    {"singleQuotes", "{'ftp_port': 2121}", "21", decodeError("Missing a name for object member. (at offset 1)")},
    {"controlCharacterInString", "{\"timezone\": \"a\tb\"}", "21",
     decodeError("Invalid escape character in string. (at offset 15)")},
};
INSTANTIATE_TEST_SUITE_P(DecodingErrors, LoadConfigTest, testing::ValuesIn(kDecodingErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing file is not an error: no line is logged at all, not even the loaded one.
TEST_F(ConfigFileTest, MissingFileGivesDefaultPortSilently) {
  EXPECT_EQ("21", loadConfig(dir_ + "/absent.json").FtpPort);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigFileTest, DirectoryGivesDefaultPortSilently) {
  // A directory at the configuration path is handled like a missing file: port "21" and no log
  // line.
  ASSERT_EQ(0, mkdir((dir_ + "/serverconfig.json").c_str(), 0755));
  EXPECT_EQ("21", loadConfig(dir_ + "/serverconfig.json").FtpPort);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigFileTest, DeepNestingInUnknownKeyIsRead) {
  // 9000 levels of nested arrays under an unknown key stay within the limit, and the port written
  // after them is still read.
  const std::string nested = std::string(9000, '[') + std::string(9000, ']');
  EXPECT_EQ("2121", loadConfig(writeConfig(R"({"x": )" + nested + R"(, "ftp_port": 2121})")).FtpPort);
  EXPECT_EQ(loaded("2121"), logged_);
}

TEST_F(ConfigFileTest, NestingBeyondLimitIsADecodingError) {
  // 200000 levels exceed the 10000-level limit, so even the port 2121 read before them is dropped,
  // as with any decoding error.
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ("21", loadConfig(writeConfig(R"({"ftp_port": 2121, "x": )" + nested + "}")).FtpPort);
  EXPECT_EQ(decodeError("nesting deeper than 10000 levels"), logged_);
}

TEST_F(ConfigFileTest, LongFileReadAcrossBufferBoundaries) {
  // A file of over 300000 bytes, with a 100000-character string placed before ftp_port, must still
  // yield the port and log only the loaded line.
  const std::string padding(200000, ' ');
  const std::string longText(100000, 'z');
  EXPECT_EQ("2121", loadConfig(writeConfig("{" + padding + R"("note": ")" + longText + R"(", "ftp_port": 2121})"))
                        .FtpPort);
  EXPECT_EQ(loaded("2121"), logged_);
}

struct PortCase {
  std::string text;
  int64_t number;
};

class PortNumberTest : public testing::TestWithParam<PortCase> {};

// portNumber accepts an optional sign and leading zeros. Zero in any form, fractions, exponents,
// hex, surrounding spaces, empty text, and lone or doubled signs all give 21. Values outside int64
// saturate, so "9223372036854775808" gives kMax. 70000 and -1 come back unchanged, so no port
// range is checked here.
TEST_P(PortNumberTest, ReadsBase10Integer) { EXPECT_EQ(GetParam().number, portNumber(GetParam().text)); }

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, PortNumberTest,
    testing::Values(PortCase{"2121", 2121}, PortCase{"21", 21}, PortCase{"+2121", 2121}, PortCase{"00021", 21},
                    PortCase{"-1", -1}, PortCase{"70000", 70000}, PortCase{"0", 21}, PortCase{"-0", 21},
                    PortCase{"+0", 21}, PortCase{"2121.0", 21}, PortCase{"2.121e3", 21}, PortCase{"", 21},
                    PortCase{"+", 21}, PortCase{"-", 21}, PortCase{" 2121", 21}, PortCase{"2121 ", 21},
                    PortCase{"0x10", 21}, PortCase{"--1", 21}, PortCase{"9223372036854775807", kMax},
                    PortCase{"9223372036854775808", kMax}, PortCase{"123456789012345678901234567890", kMax},
                    PortCase{"-9223372036854775808", kMin}, PortCase{"-9223372036854775809", kMin},
                    PortCase{"-123456789012345678901234567890", kMin}));

}  // namespace
