#include "ftp/data/transfer_copy.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ftp/data/ascii_converter.h"

namespace {
// ASCII reads. The converter's output does not depend on how the source
// is cut into pieces (a long line passes unchanged, a CR LF split between
// pieces is still one line end), so reads are as large as binary ones
// would be: system calls, not the conversion, bound the speed.
constexpr size_t kAsciiRead = 64 * 1024;
// Converted bytes are gathered up to this size before they are written.
constexpr size_t kAsciiFlush = 64 * 1024;
// Reads and writes of binary copies that cannot use sendfile or splice.
constexpr size_t kBinaryBuffer = 256 * 1024;

using Source = std::function<Result<size_t>(char* buf, size_t len)>;
using Sink = std::function<Status(std::string_view bytes)>;

Status writeToFile(FileHandle& file, std::string_view bytes) {
  auto n = file.Write(bytes.data(), bytes.size());
  if (!n) return fail(n.error());
  return {};
}

// Copies source to sink in reads of up to bufferSize; returns the bytes.
Result<int64_t> pump(const Source& source, const Sink& sink, size_t bufferSize) {
  std::vector<char> buf(bufferSize);
  int64_t total = 0;
  while (true) {
    auto n = source(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    if (Status st = sink({buf.data(), *n}); !st) return fail(st.error());
    total += static_cast<int64_t>(*n);
  }
}

// Reads the source in pieces and writes its lines with converted ends;
// returns the bytes read.
Result<int64_t> pumpAscii(const Source& source, const Sink& sink, AsciiConverter::LineEnd lineEnd) {
  AsciiConverter converter(lineEnd);
  std::vector<char> buf(kAsciiRead);
  std::string out;
  out.reserve(kAsciiFlush + 2 * kAsciiRead);
  int64_t total = 0;
  while (true) {
    auto n = source(buf.data(), buf.size());
    if (!n) {
      // What arrived before the failure still reaches the destination,
      // with a CR held back for a possible LF.
      converter.finish(out);
      if (!out.empty()) (void)sink(out);
      return fail(n.error());
    }
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    converter.convert({buf.data(), *n}, out);
    if (out.size() >= kAsciiFlush) {
      if (Status st = sink(out); !st) return fail(st.error());
      out.clear();
    }
  }
  converter.finish(out);
  if (!out.empty()) {
    if (Status st = sink(out); !st) return fail(st.error());
  }
  return total;
}

Result<int64_t> sendBinary(FileHandle& file, DataConnection& conn, const Source& read, const Sink& write) {
  if (file.nativeFd() >= 0) {
    auto sent = conn.sendFile(file.nativeFd());
    if (!sent) return fail(sent.error());
    if (!sent->refused) return sent->bytes;
  }
  return pump(read, write, kBinaryBuffer);
}

Result<int64_t> receiveBinary(FileHandle& file, DataConnection& conn, const Source& read, const Sink& write) {
  if (file.nativeFd() >= 0) return conn.receiveToFile(file.nativeFd(), write);
  return pump(read, write, kBinaryBuffer);
}
}  // namespace

Status copyFile(FileHandle& file, DataConnection& conn, TransferType type, CopyDirection direction) {
  const bool download = direction == CopyDirection::Download;
  const Source fromFile = [&file](char* buf, size_t len) { return file.Read(buf, len); };
  const Source fromConn = [&conn](char* buf, size_t len) { return conn.read(buf, len); };
  const Sink toFile = [&file](std::string_view bytes) { return writeToFile(file, bytes); };
  const Sink toConn = [&conn](std::string_view bytes) { return conn.writeAll(bytes); };
  const Source& source = download ? fromFile : fromConn;
  const Sink& sink = download ? toConn : toFile;

  Result<int64_t> copied;
  if (type == TransferType::Ascii) {
    copied = pumpAscii(source, sink, download ? AsciiConverter::LineEnd::CrLf : AsciiConverter::LineEnd::Lf);
  } else {
    copied = download ? sendBinary(file, conn, source, sink) : receiveBinary(file, conn, source, sink);
  }
  Status result;
  if (!copied) {
    result = fail(copied.error());
  } else if (*copied == 0) {
    result = sink({});
  }
  if (!result) return fail(wrapError("network error: error transferring data", result.error(), ErrorKind::Network));
  return {};
}

Status truncateFile(FileHandle& file) {
  const int fd = file.nativeFd();
  if (fd < 0) return fail(sysError("truncate " + file.Name(), EOPNOTSUPP));
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return fail(sysError("truncate " + file.Name(), errno));
  }
  return {};
}
