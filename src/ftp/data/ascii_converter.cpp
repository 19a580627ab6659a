/*
 * Rewrites line ends across a stream of pieces: each LF or CR LF becomes lineEnd_, other bytes
 * pass through, and a CR ending a piece is held until the next piece shows whether an LF follows.
 */
#include "ftp/data/ascii_converter.h"

#include <cstring>

void AsciiConverter::convert(std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  if (heldCr_) {
    heldCr_ = false;
    if (piece.front() == '\n') {
      out += lineEnd_;
      piece.remove_prefix(1);
    } else {
      out += '\r';
    }
  }
  while (!piece.empty()) {
    const auto* lf = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
    if (lf == nullptr) {
      heldCr_ = piece.back() == '\r';
      out.append(piece.data(), piece.size() - (heldCr_ ? 1 : 0));
      return;
    }
    const size_t lineLen = static_cast<size_t>(lf - piece.data());
    const bool crBefore = lineLen > 0 && piece[lineLen - 1] == '\r';
    out.append(piece.data(), lineLen - (crBefore ? 1 : 0));
    out += lineEnd_;
    piece.remove_prefix(lineLen + 1);
  }
}

void AsciiConverter::finish(std::string& out) {
  // A CR still held when the stream ends is written unchanged.
  if (heldCr_) out += '\r';
  heldCr_ = false;
}
