#include "startup/config.h"

#include <sys/stat.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_large_numbers.h"
#include "common/logger.h"
#include "common/quote.h"

namespace {

constexpr const char* kDefaultPort = "21";
// Nesting deeper than this is refused rather than followed.
constexpr int kMaxDepth = 10000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// SAX handler filling Config from the members of the top-level object. A
// value of the wrong type is remembered and decoding goes on, so that a
// syntax error later in the file takes precedence over it.
class ConfigHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ConfigHandler> {
 public:
  // stream: what the reader reads, for the offsets of numbers.
  ConfigHandler(Config& config, const JsonWithPlaceholders& json, const rapidjson::MemoryStream& stream)
      : config_(config), json_(json), stream_(stream) {}

  bool Null() { return scalar(Kind::Null, "null"); }
  bool Bool(bool b) { return scalar(Kind::Other, b ? "true" : "false"); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    // The reader has just passed the number.
    const auto original = json_.originals.find(stream_.Tell() - n);
    if (original != json_.originals.end()) return scalar(Kind::Number, "a number", original->second);
    return scalar(Kind::Number, "a number", {s, n});
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return scalar(Kind::String, "a string", {s, n}); }
  bool StartObject() { return open(Kind::Object, "an object"); }
  bool StartArray() { return open(Kind::Other, "an array"); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (depth_ != 1) return true;
    const std::string_view key(s, n);
    field_ = equalsIgnoringCase(key, "ftp_port")   ? Field::Port
             : equalsIgnoringCase(key, "timezone") ? Field::TimeZone
                                                   : Field::Other;
    return true;
  }

  // The first value of a wrong type, if any.
  const std::optional<std::string>& typeError() const { return typeError_; }
  // Why the handler stopped the reader, if it did.
  const std::string& abortReason() const { return abortReason_; }

 private:
  enum class Kind { Null, Number, String, Object, Other };
  enum class Field { Other, Port, TimeZone };

  bool scalar(Kind kind, const char* what, std::string_view text = {}) {
    if (depth_ == 0) checkTopLevel(kind, what);
    if (depth_ == 1) setField(kind, what, text);
    return true;
  }

  bool open(Kind kind, const char* what) {
    if (depth_ == 0) checkTopLevel(kind, what);
    if (depth_ == 1) setField(kind, what, {});
    if (++depth_ > kMaxDepth) {
      abortReason_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  void checkTopLevel(Kind kind, const char* what) {
    if (kind != Kind::Object && kind != Kind::Null) {
      typeMismatch(std::string("the configuration is ") + what + ", not an object");
    }
  }

  // A member value of the top-level object; null leaves a field as it is.
  void setField(Kind kind, const char* what, std::string_view text) {
    if (kind == Kind::Null) return;
    if (field_ == Field::Port) {
      if (kind == Kind::Number || (kind == Kind::String && isJsonNumber(text))) {
        config_.FtpPort = text;
      } else if (kind == Kind::String) {
        typeMismatch("ftp_port: the string " + quoteText(text) + " is not a number");
      } else {
        typeMismatch(std::string("ftp_port: ") + what + " is not a port number");
      }
    } else if (field_ == Field::TimeZone) {
      if (kind == Kind::String) {
        config_.TimeZone = text;
      } else {
        typeMismatch(std::string("timezone: ") + what + " is not a string");
      }
    }
  }

  void typeMismatch(std::string what) {
    if (!typeError_) typeError_ = std::move(what);
  }

  Config& config_;
  const JsonWithPlaceholders& json_;
  const rapidjson::MemoryStream& stream_;
  int depth_ = 0;  // containers open around the next event
  Field field_ = Field::Other;
  std::optional<std::string> typeError_;
  std::string abortReason_;
};

// The whole file; the errno when reading fails.
tl::expected<std::string, int> readAll(std::FILE* file) {
  std::string text;
  std::vector<char> buffer(64 * 1024);
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), file)) text.append(buffer.data(), n);
  if (std::ferror(file)) return tl::unexpected<int>(errno);
  return text;
}

// Decodes the first JSON value of file into config.
Status decodeConfig(std::FILE* file, Config& config) {
  auto text = readAll(file);
  if (!text) return fail(sysError("read", text.error()));
  const JsonWithPlaceholders json = placeLargeNumbers(*text);
  rapidjson::MemoryStream stream(json.text.data(), json.text.size());
  ConfigHandler handler(config, json, stream);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, handler);
  if (parsed.IsError()) {
    if (parsed.Code() == rapidjson::kParseErrorTermination) return fail(handler.abortReason());
    return fail(std::string(rapidjson::GetParseError_En(parsed.Code())) + " (at offset " +
                std::to_string(parsed.Offset()) + ")");
  }
  if (handler.typeError()) return fail(*handler.typeError());
  return {};
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file for reading, or null when it cannot be opened or is a directory.
std::unique_ptr<std::FILE, FileCloser> openConfigFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  struct stat st;
  if (file && (::fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode))) file.reset();
  return file;
}

}  // namespace

Config loadConfig(const std::string& path) {
  Config config;
  const auto file = openConfigFile(path);
  if (!file) {
    config.FtpPort = kDefaultPort;
    return config;
  }
  if (Status decoded = decodeConfig(file.get(), config); !decoded) {
    logLine("[CONFIG] Error decoding config: " + decoded.error().text);
    config.FtpPort = kDefaultPort;
  }
  if (config.FtpPort.empty()) config.FtpPort = kDefaultPort;
  logLine("[CONFIG] Loaded configuration: ftp_port=" + config.FtpPort);
  return config;
}

int64_t portNumber(const std::string& text) {
  constexpr int64_t kDefault = 21;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (i == text.size()) return kDefault;
  for (size_t j = i; j < text.size(); ++j) {
    if (!isDigit(text[j])) return kDefault;
  }
  // Accumulate towards the sign so the most negative value fits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = text[i] - '0';
    if (negative) {
      if (value < (kMin + d) / 10) return kMin;
      value = value * 10 - d;
    } else {
      if (value > (kMax - d) / 10) return kMax;
      value = value * 10 + d;
    }
  }
  return value == 0 ? kDefault : value;
}
