// An established data connection. The transfer thread reads and writes it;
// ABOR or the session end may abort it from another thread at any moment,
// which makes the next read or write fail. The descriptor is closed only
// when the last owner lets go, so it is never reused under a running copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
  Status writeAll(std::string_view bytes);
  // Sends count bytes of a file from its current position with sendfile;
  // returns the bytes sent (short only at the file's end).
  Result<int64_t> sendFile(int fileFd, int64_t count);
  // Receives until the peer's end of data straight into a file at its
  // current position with splice; returns the bytes written.
  Result<int64_t> receiveToFile(int fileFd);

  // Shuts the connection down: the copy fails at its next step.
  void abort();
  // Closes the sending side cleanly (the client sees end of data).
  Status finish();
  int fd() const { return fd_; }

 private:
  // Waits until the socket is ready for events or the no-progress time
  // passes: 0, ETIMEDOUT or an errno.
  int wait(short events);

  const int fd_;
  const std::chrono::seconds noProgress_;
  std::atomic<bool> aborted_{false};
};
