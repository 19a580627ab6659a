#pragma once

#include <string>
#include <string_view>

struct CommandLine {
  std::string word;  // upper-cased
  std::string arg;   // everything after the first space, unchanged
};

// Splits at the first space only; nothing is trimmed and a tab does not
// separate. The command word is upper-cased (ASCII letters only).
CommandLine parseCommandLine(std::string_view line);

// ASCII upper-casing, leaving every other byte unchanged.
std::string toUpperAscii(std::string_view s);
