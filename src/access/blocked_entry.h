// The JSON value of a block-list row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/rfc3339.h"

struct BlockedEntry {
  Instant expiry = kZeroInstant;  // kZeroInstant: never expires
  std::string scope;              // only "SYSTEM" concerns this server
};

// Decodes a JSON object with the members `expiry` (an RFC 3339 string or
// null) and `scope` (a string or null), names in any letter case, other
// members ignored. None when the text is not one JSON value, is neither an
// object nor null, or a member has the wrong type or a bad date-time.
std::optional<BlockedEntry> decodeBlockedEntry(std::string_view json);
