/*
 * Moves transfer bytes over one non-blocking data socket. Plain reads and writes retry EINTR, and
 * on EAGAIN they poll with the no-progress timeout. Downloads use sendfile straight from the file.
 * Uploads splice socket to pipe to file, and switch to reads and caller-supplied writes when the
 * file refuses splice. abort sets an atomic flag and shuts the socket down from any thread: a
 * blocked poll wakes, and a read that then sees end of data reports ECONNABORTED instead of a
 * normal end.
 */
#include "ftp/data/data_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {
// Byte caps per call: 1 MiB per splice, which is also the requested pipe size, and 1 GiB per
// sendfile. The read-and-write fallback uses a 256 KiB buffer.
constexpr size_t kSpliceChunk = 1 << 20;
constexpr size_t kSendfileChunk = 1 << 30;
constexpr size_t kCopyBuffer = 256 * 1024;

// ETIMEDOUT from wait becomes "<op>: i/o timeout"; any other errno keeps its system message.
Error ioError(const char* op, int err) {
  if (err == ETIMEDOUT) return makeError(std::string(op) + ": i/o timeout", ETIMEDOUT);
  return sysError(op, err);
}

// sendfile or splice refusing this kind of file rather than failing.
bool refusedByFile(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE
// in this thread. Keeps it blocked for a scope and discards one raised
// meanwhile.
class SigpipeBlock {
 public:
  // Notes whether a SIGPIPE was already pending on entry. Only when none was does the destructor
  // drain those raised inside the scope, so an earlier signal is not swallowed.
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!wasPending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      // A zero timeout makes sigtimedwait a non-blocking check of the pending set. The loop
      // removes SIGPIPEs until none is left.
      const timespec none{};
      while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
      }
    }
    // The old mask comes back only after the drain, so a discarded SIGPIPE is never delivered.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

// Closes both pipe ends on every return path of receiveToFile.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};
}  // namespace

DataConnection::DataConnection(int fd, std::chrono::seconds noProgress) : fd_(fd), noProgress_(noProgress) {}

DataConnection::~DataConnection() { ::close(fd_); }

int DataConnection::wait(short events) {
  // Each wait gets the full no-progress time afresh, so the limit applies to silence between ready
  // events, not to the whole transfer. Example: 900 s becomes 900000 ms.
  const int ms = static_cast<int>(std::chrono::milliseconds(noProgress_).count());
  while (true) {
    // Checked before every poll, so an abort that lands between retries still ends the wait.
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
    // After an abort the shut-down socket reads as an end of data.
    if (n == 0 && aborted_) return fail(ioError("read", ECONNABORTED));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(ioError("read", errno));
    // On EAGAIN, wait for data and then retry the recv.
    if (const int err = wait(POLLIN)) return fail(ioError("read", err));
  }
}

Status DataConnection::writeAll(std::string_view bytes) {
  // The do-while makes one send even for an empty view. MSG_NOSIGNAL turns a vanished peer into
  // EPIPE instead of SIGPIPE.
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

Result<DataConnection::FileSent> DataConnection::sendFile(int fileFd) {
  const SigpipeBlock noSigpipe;
  FileSent sent;
  while (true) {
    // A null offset sends from the file's own position and advances it, so each call continues
    // where the last one stopped.
    const ssize_t n = ::sendfile(fd_, fileFd, nullptr, kSendfileChunk);
    if (n > 0) {
      sent.bytes += n;
      continue;
    }
    if (n == 0) return sent;  // the end of the file
    if (errno == EINTR) continue;
    // A refusal is reported as refused only when no byte has gone out yet. After a partial send,
    // the same errno becomes an error.
    if (sent.bytes == 0 && refusedByFile(errno)) {
      sent.refused = true;
      return sent;
    }
    // A broken peer is labelled a write error, and any other failure a sendfile error.
    if (errno != EAGAIN) return fail(ioError(errno == EPIPE || errno == ECONNRESET ? "write" : "sendfile", errno));
    if (const int err = wait(POLLOUT)) return fail(ioError("write", err));
  }
}

Result<int64_t> DataConnection::receiveToFile(int fileFd, const FileWriter& write) {
  Pipe pipe;
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  // The result is not checked; if the pipe stays smaller, each splice simply moves less.
  fcntl(pipe.fds[1], F_SETPIPE_SZ, static_cast<int>(kSpliceChunk));
  int64_t total = 0;
  while (true) {
    // SPLICE_F_NONBLOCK keeps this splice from blocking on the pipe as well as on the socket.
    // EAGAIN then leads to the poll below.
    const ssize_t in = ::splice(fd_, nullptr, pipe.fds[1], nullptr, kSpliceChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (in == 0 && aborted_) return fail(ioError("read", ECONNABORTED));
    // Zero bytes without an abort is the peer's end of data.
    if (in == 0) return total;
    if (in < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(ioError("read", errno));
      if (const int err = wait(POLLIN)) return fail(ioError("read", err));
      continue;
    }
    auto left = static_cast<size_t>(in);
    // Empties exactly what went into the pipe before taking more from the socket, so the pipe is
    // empty at the top of each outer pass.
    while (left > 0) {
      const ssize_t out = ::splice(pipe.fds[0], nullptr, fileFd, nullptr, left, SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR) continue;
      if (out < 0) {
        // The file refused the splice (append mode, a file system without
        // splice) or failed (a full disk): the file's own writer goes on,
        // or fails with the error that names the file.
        auto rest = receiveByWrites(pipe.fds[0], left, write);
        // total counts the bytes spliced so far; rest counts the pipe's remainder plus everything
        // read after it.
        if (!rest) return rest;
        return total + *rest;
      }
      // A splice that writes zero bytes with data still in the pipe would spin in this loop, so it
      // is treated as an error.
      if (out == 0) return fail(ioError("write", EIO));
      left -= static_cast<size_t>(out);
      total += out;
    }
  }
}

Result<int64_t> DataConnection::receiveByWrites(int pipeFd, size_t inPipe, const FileWriter& write) {
  std::vector<char> buf(kCopyBuffer);
  int64_t total = 0;
  // The first phase empties the inPipe bytes that splice left behind; a pipe that ends early is an
  // EIO error.
  while (inPipe > 0) {
    const ssize_t n = ::read(pipeFd, buf.data(), std::min(inPipe, buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(sysError("read pipe", n < 0 ? errno : EIO));
    if (Status st = write({buf.data(), static_cast<size_t>(n)}); !st) return fail(st.error());
    inPipe -= static_cast<size_t>(n);
    total += n;
  }
  // The second phase reads the socket through read, so aborts and timeouts behave as they do in
  // the splice loop.
  while (true) {
    auto n = read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return total;
    if (Status st = write({buf.data(), *n}); !st) return fail(st.error());
    total += static_cast<int64_t>(*n);
  }
}

bool DataConnection::startsTlsHandshake() {
  pollfd p{fd_, POLLIN, 0};
  // Waits at most 250 ms for the first bytes. A client that has sent nothing by then counts as not
  // starting TLS.
  if (::poll(&p, 1, 250) <= 0) return false;
  unsigned char head[2];
  // MSG_PEEK leaves the bytes in the socket for whichever reader follows.
  const ssize_t n = ::recv(fd_, head, sizeof head, MSG_PEEK);
  // A TLS record of type handshake (22), protocol major version 3.
  return n >= 1 && head[0] == 0x16 && (n == 1 || head[1] == 0x03);
}

void DataConnection::abort() {
  // The flag is set before the shutdown, so a thread woken by it already sees the abort and
  // reports ECONNABORTED rather than an end of data.
  aborted_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}
