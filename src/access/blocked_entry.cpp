#include "access/blocked_entry.h"

#include <rapidjson/document.h>

#include "access/json_member_name.h"
#include "common/json_large_numbers.h"

namespace {

// A null member leaves the field as it was.
bool decodeExpiry(const rapidjson::Value& v, Instant& expiry) {
  if (v.IsNull()) return true;
  if (!v.IsString()) return false;
  auto instant = parseRfc3339(std::string_view(v.GetString(), v.GetStringLength()));
  if (!instant) return false;
  expiry = *instant;
  return true;
}


}  // namespace

std::optional<BlockedEntry> decodeBlockedEntry(std::string_view json) {
  rapidjson::Document doc;
  // Iterative parsing: deeply nested values cannot exhaust a session
  // thread's small stack.
  const std::string text = placeLargeNumbers(json).text;  // numbers only need to parse here
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) return std::nullopt;
  BlockedEntry entry;
  if (doc.IsNull()) return entry;
  if (!doc.IsObject()) return std::nullopt;
  // Members in order: when a name occurs twice the later one counts.
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
    const std::string_view name(m->name.GetString(), m->name.GetStringLength());
    if (jsonMemberNameIs(name, "expiry")) {
      if (!decodeExpiry(m->value, entry.expiry)) return std::nullopt;
    } else if (jsonMemberNameIs(name, "scope")) {
      if (!decodeStringMember(m->value, entry.scope)) return std::nullopt;
    }
  }
  return entry;
}
