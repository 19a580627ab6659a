#include "ftp/data/data_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr size_t kSpliceChunk = 1 << 20;

Error ioError(const char* op, int err) {
  if (err == ETIMEDOUT) return makeError(std::string(op) + ": i/o timeout", ETIMEDOUT);
  return sysError(op, err);
}
}  // namespace

DataConnection::DataConnection(int fd, std::chrono::seconds noProgress) : fd_(fd), noProgress_(noProgress) {}

DataConnection::~DataConnection() { ::close(fd_); }

int DataConnection::wait(short events) {
  const int ms = static_cast<int>(std::chrono::milliseconds(noProgress_).count());
  while (true) {
    if (aborted_) return ECONNABORTED;
    pollfd p{fd_, events, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0) return 0;
    if (rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

Result<size_t> DataConnection::read(char* buf, size_t len) {
  while (true) {
    const ssize_t n = ::recv(fd_, buf, len, 0);
    if (n == 0 && aborted_) return fail(ioError("read", ECONNABORTED));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(ioError("read", errno));
    if (const int err = wait(POLLIN)) return fail(ioError("read", err));
  }
}

Status DataConnection::writeAll(std::string_view bytes) {
  do {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(ioError("write", errno));
    if (const int err = wait(POLLOUT)) return fail(ioError("write", err));
  } while (!bytes.empty());
  return {};
}

Result<int64_t> DataConnection::sendFile(int fileFd, int64_t count) {
  int64_t sent = 0;
  while (sent < count) {
    const ssize_t n = ::sendfile(fd_, fileFd, nullptr, static_cast<size_t>(count - sent));
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == 0) break;  // the file ended early
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(ioError(errno == EPIPE || errno == ECONNRESET ? "write" : "sendfile", errno));
    if (const int err = wait(POLLOUT)) return fail(ioError("write", err));
  }
  return sent;
}

Result<int64_t> DataConnection::receiveToFile(int fileFd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  fcntl(pipeFds[1], F_SETPIPE_SZ, static_cast<int>(kSpliceChunk));
  int64_t total = 0;
  Result<int64_t> result = total;
  while (true) {
    const ssize_t in = ::splice(fd_, nullptr, pipeFds[1], nullptr, kSpliceChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (in == 0 && aborted_) {
      result = fail(ioError("read", ECONNABORTED));
      break;
    }
    if (in == 0) break;
    if (in < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (const int err = wait(POLLIN)) {
          result = fail(ioError("read", err));
          break;
        }
        continue;
      }
      result = fail(ioError("read", errno));
      break;
    }
    ssize_t left = in;
    while (left > 0) {
      const ssize_t out = ::splice(pipeFds[0], nullptr, fileFd, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR) continue;
      if (out <= 0) {
        result = fail(ioError("write", out < 0 ? errno : EIO));
        break;
      }
      left -= out;
      total += out;
    }
    if (!result) break;
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  if (!result) return result;
  return total;
}

void DataConnection::abort() {
  aborted_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

Status DataConnection::finish() {
  if (::shutdown(fd_, SHUT_WR) != 0 && errno != ENOTCONN) return fail(sysError("close", errno));
  return {};
}
