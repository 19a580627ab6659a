// The FTP reply wire format and the small texts built for replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes of reply (code, text): one line per line feed in text, every
// line but the last as "code-line", the last as "code line", each ending
// in CR LF. A carriage return ending a text line is dropped; a trailing
// line feed adds no empty line; an empty text is one empty line.
std::string formatReply(int code, std::string_view text);

// Each wire line of the reply, CR LF included, in order.
template <class Fn>
void forEachReplyLine(int code, std::string_view text, Fn&& fn);

// A duration in whole seconds as "0s", "45s", "2m0s", "1h0m5s".
std::string formatDuration(int64_t seconds);

template <class Fn>
void forEachReplyLine(int code, std::string_view text, Fn&& fn) {
  const std::string prefix = std::to_string(code);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t pos = 0;
  while (true) {
    const size_t lf = text.find('\n', pos);
    const bool last = lf == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string wire = prefix;
    wire += last ? ' ' : '-';
    wire += line;
    wire += "\r\n";
    fn(wire);
    if (last) break;
    pos = lf + 1;
  }
}
