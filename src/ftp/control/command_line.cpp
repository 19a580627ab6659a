/*
 * Splits a control line into an upper-cased command word and its unchanged argument.
 */
#include "ftp/control/command_line.h"

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

CommandLine parseCommandLine(std::string_view line) {
  const size_t space = line.find(' ');
  // With no space the whole line is the word, so "noop" gives {"NOOP", ""}.
  if (space == std::string_view::npos) return {toUpperAscii(line), ""};
  return {toUpperAscii(line.substr(0, space)), std::string(line.substr(space + 1))};
}
