// Double-quoted text with backslash escapes, as log lines and the
// unknown-command reply show client-supplied words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `"`-quoted copy of text: \" and \\, \a \b \f \n \r \t \v, other control
// and non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, each byte
// that is not valid UTF-8 as \xNN; printable characters as themselves.
std::string quoteText(std::string_view text);

// Decodes one UTF-8 sequence at the front of s. Returns the code point and
// sets width; an invalid or truncated sequence yields -1 with width 1.
int32_t decodeUtf8(std::string_view s, size_t& width);

// True for characters shown as themselves inside quoted text.
bool isPrintableRune(int32_t r);
