// Number parsers of command arguments. Their errors name the word in
// double quotes and the reason: "invalid syntax" or "value out of range".
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

// A signed decimal 64-bit number: optional sign, digits only.
Result<int64_t> parseSigned64(std::string_view word);

// An unsigned octal number of at most 32 bits.
Result<uint32_t> parseOctal32(std::string_view word);

// A signed decimal 32-bit number, or none.
std::optional<int32_t> parseSigned32(std::string_view word);

// A UTC time as fourteen digits (YYYYMMDDHHMMSS), optionally followed by
// "." or "," and one or more digits of a fraction; every field within its
// calendar range.
Result<timespec> parseMfmtTime(std::string_view text);

// "2024-01-02T03:04:05Z" for a time (fractions not shown).
std::string rfc3339Utc(const timespec& t);

// Fourteen digits of a time in UTC, as MDTM prints it.
std::string fourteenDigitsUtc(const timespec& t);
