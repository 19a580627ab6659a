/*
 * Finds line feeds in the received bytes and hands out lines, moving any leftover bytes to the
 * buffer's front when more must be read.
 */
#include "ftp/control/line_reader.h"

#include <cstring>

void LineReader::compact() {
  if (begin_ == 0) return;
  std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

LineReader::Next LineReader::nextLine(std::string& line) {
  const char* start = buf_.data() + begin_;
  const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
  if (lf == nullptr) {
    compact();
    // After compacting, a buffer that is still full with no line feed holds a line longer than
    // kCapacity.
    return end_ == kCapacity ? Next::TooLong : Next::NeedMore;
  }
  size_t len = static_cast<size_t>(lf - start);
  const size_t consumed = len + 1;
  // For "NOOP\r\n", len goes from 5 to 4 while 6 bytes are consumed.
  if (len > 0 && start[len - 1] == '\r') --len;
  line.assign(start, len);
  begin_ += consumed;
  if (begin_ == end_) begin_ = end_ = 0;
  return Next::Line;
}

bool LineReader::takeFinal(std::string& line) {
  if (begin_ == end_) return false;
  line.assign(buf_.data() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  return true;
}
