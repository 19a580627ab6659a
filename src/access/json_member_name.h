// How decoded store values match JSON member names to record fields: the
// product's other services write them in any letter case.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

// True when member spells field (given in lower-case ASCII) regardless of
// letter case. Unicode case folding also lets U+017F (long s) stand for
// "s" and U+212A (Kelvin sign) for "k", as the writers' decoders allow.
bool jsonMemberNameIs(std::string_view member, std::string_view field);

// Reads a string member into field: null leaves the field as it was, any
// other type is a decoding failure (false).
bool decodeStringMember(const rapidjson::Value& value, std::string& field);
