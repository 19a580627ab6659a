/*
 * Matches JSON member names case-insensitively against lower-case field names, and reads string
 * members for the record decoders.
 */
#include "access/json_member_name.h"

namespace {

constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool jsonMemberNameIs(std::string_view member, std::string_view field) {
  size_t i = 0;
  for (char f : field) {
    if (i < member.size() && lower(member[i]) == f) {
      ++i;
    } else if (f == 's' && member.substr(i, kLongS.size()) == kLongS) {
      i += kLongS.size();
    } else if (f == 'k' && member.substr(i, kKelvin.size()) == kKelvin) {
      i += kKelvin.size();
    } else {
      return false;
    }
  }
  // The whole member must be consumed, so "scopex" fails for "scope".
  return i == member.size();
}

bool decodeStringMember(const rapidjson::Value& value, std::string& field) {
  if (value.IsNull()) return true;
  if (!value.IsString()) return false;
  field.assign(value.GetString(), value.GetStringLength());
  return true;
}
