// An established data connection. The transfer thread reads and writes it;
// ABOR or the session end may abort it from another thread at any moment,
// which makes the next read or write fail. The descriptor is closed only
// when the last owner lets go, so it is never reused under a running copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"

class DataConnection {
 public:
  // Takes ownership of a connected non-blocking socket. A read or write
  // that makes no progress for noProgress fails with "i/o timeout".
  DataConnection(int fd, std::chrono::seconds noProgress);
  ~DataConnection();
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;

  // Bytes received; 0 at the peer's end of data.
  Result<size_t> read(char* buf, size_t len);
  // Sends all bytes; an empty view still makes one (empty) send, which
  // fails on a connection that is already gone.
  Status writeAll(std::string_view bytes);

  struct FileSent {
    int64_t bytes = 0;
    // The file does not take part in sendfile (a directory, some file
    // systems) and nothing was sent: copy it by reads and writes instead.
    bool refused = false;
  };
  // Sends a file from its current position to its end with sendfile.
  Result<FileSent> sendFile(int fileFd);

  // Writes received bytes to a file when splice cannot.
  using FileWriter = std::function<Status(std::string_view bytes)>;
  // Receives until the peer's end of data straight into a file at its
  // current position with splice; returns the bytes written. A file that
  // refuses splice (one opened for appending, some file systems) gets the
  // bytes already taken off the connection and the rest through write.
  Result<int64_t> receiveToFile(int fileFd, const FileWriter& write);

  // True when the peer opens with a TLS handshake record within a short
  // wait (the bytes stay unread).
  bool startsTlsHandshake();

  // Shuts the connection down: the copy fails at its next step.
  void abort();

 private:
  // Waits until the socket is ready for events or the no-progress time
  // passes: 0, ETIMEDOUT or an errno.
  int wait(short events);
  // Moves what splice put in the pipe to write, then copies the rest of
  // the stream by reads.
  Result<int64_t> receiveByWrites(int pipeFd, size_t inPipe, const FileWriter& write);

  const int fd_;
  const std::chrono::seconds noProgress_;
  std::atomic<bool> aborted_{false};
};
