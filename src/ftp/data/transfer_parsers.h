// Parsers of the TYPE and REST arguments: pure functions over the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "ftp/control/settings.h"

// "A", "AN", "L7" -> ASCII; "I", "L8" -> binary; in any case and with any
// spaces ("a n", "L 8"). None for every other code.
std::optional<TransferType> parseTransferType(std::string_view arg);

// A signed decimal 64-bit number: an optional sign, then digits only.
// Fails with `strconv.ParseInt: parsing "<arg>": invalid syntax` or
// `...: value out of range`, the argument quoted as quoteText does.
Result<int64_t> parseRestOffset(std::string_view arg);
