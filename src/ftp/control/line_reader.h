// Splits the control connection's bytes into command lines. It does no I/O:
// the session reads into freeSpace() and commits what arrived, so the same
// reader could serve a session waiting in an event loop.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

class LineReader {
 public:
  // The whole line, line feed included, must fit in this many bytes.
  static constexpr size_t kCapacity = 4096;

  enum class Next {
    Line,      // a complete line was extracted
    NeedMore,  // read more bytes (or call takeFinal after end of input)
    TooLong,   // the line cannot fit: the session must end
  };

  std::span<char> freeSpace() { return {buf_.data() + end_, kCapacity - end_}; }
  void commit(size_t n) { end_ += n; }

  // Extracts the next line without its line feed and a carriage return
  // right before it; other carriage returns stay.
  Next nextLine(std::string& line);

  // At end of input: the final line that had no line feed, if any.
  bool takeFinal(std::string& line);

 private:
  void compact();

  std::array<char, kCapacity> buf_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last received byte
};
