// RapidJSON refuses a number beyond a double's range ("Number too big to be
// stored in double") even when asked to hand over numbers as text, so one
// such number anywhere made a whole configuration file or store record
// undecodable. Before parsing, such numbers are swapped for placeholders
// of the same length and value 0 ("0e000..."); offsets stay as they were,
// and a reader that needs a number's text looks the original up by the
// offset where the number starts.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

struct JsonWithPlaceholders {
  std::string text;                          // the JSON with placeholders
  std::map<size_t, std::string> originals;  // offset of a placeholder -> the number it stands for
};

// Swaps every number literal outside strings that has an exponent or more
// than 18 characters (whatever its value); everything else, including
// malformed literals, is left for the parser to judge.
JsonWithPlaceholders placeLargeNumbers(std::string_view json);

// True when text is exactly one JSON number literal.
bool isJsonNumber(std::string_view text);
