// Line-end conversion of ASCII-type transfers. A line ends at LF or at
// CR LF; a download writes every line end as CR LF, an upload as LF. A CR
// not followed by LF is an ordinary byte, and a last line without a line
// end gets none. The stream arrives in pieces (the 4096-byte reads of the
// copy); a CR LF split across two pieces still counts as one line end.
#pragma once

#include <string>
#include <string_view>

class AsciiConverter {
 public:
  enum class LineEnd { CrLf, Lf };

  explicit AsciiConverter(LineEnd out) : lineEnd_(out == LineEnd::CrLf ? "\r\n" : "\n") {}

  // Appends the converted piece to out. A CR that ends the piece is held
  // back until the next piece shows whether an LF follows it.
  void convert(std::string_view piece, std::string& out);
  // The end of the stream: a held-back CR is passed on as it is.
  void finish(std::string& out);

 private:
  const std::string_view lineEnd_;
  bool heldCr_ = false;
};
