/*
 * Builds reply texts: whole FTP replies from the wire lines of forEachReplyLine, and short
 * durations.
 */
#include "ftp/control/reply_format.h"

std::string formatReply(int code, std::string_view text) {
  std::string out;
  forEachReplyLine(code, text, [&](const std::string& line) { out += line; });
  return out;
}

std::string formatDuration(int64_t seconds) {
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes show whenever hours do, so 3605 seconds gives "1h0m5s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}
