#include "report/json_writer.h"

#include <cstdio>

#include "common/quote.h"

namespace {
void appendUnicodeEscape(std::string& out, int32_t r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  out += buf;
}

// The escape for a character that may not appear as itself, or null.
const char* shortEscape(int32_t r) {
  switch (r) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

bool needsUnicodeEscape(int32_t r) {
  return r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029;
}
}  // namespace

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t width;
    const int32_t r = decodeUtf8(text.substr(i), width);
    // A negative result marks bytes that do not decode; width still advances i, one byte per
    // replacement as the header states.
    if (r < 0) {
      out += "\\ufffd";
    } else if (const char* esc = shortEscape(r)) {
      out += esc;
    } else if (needsUnicodeEscape(r)) {
      appendUnicodeEscape(out, r);
    } else {
      out.append(text.substr(i, width));
    }
    i += width;
  }
  out += '"';
  return out;
}

std::string jsonObject(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // A size above 1 means a member already follows the opening brace, so a comma is needed.
    if (out.size() > 1) out += ',';
    out += jsonString(key);
    out += ':';
    out += jsonString(value);
  }
  out += '}';
  return out;
}

std::string activityEntryJson(const std::string& type, const std::string& ip, const std::string& message) {
  return jsonObject({{"type", type}, {"ip", ip}, {"message", message}});
}

std::string notificationJson(const std::string& username, const std::string& message,
                             const std::string& notifyType) {
  return jsonObject({{"username", username}, {"message", message}, {"notify_type", notifyType}});
}
