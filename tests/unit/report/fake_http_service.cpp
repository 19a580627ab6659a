/*
 * Runs a minimal HTTP/1.1 server on a kernel-chosen loopback port for tests. The constructor binds
 * and listens, and then a thread in acceptLoop accepts connections and starts one serve thread for
 * each of them. serve buffers bytes until a blank line ends the head and Content-Length bytes of
 * body have arrived, records the request under mutex_, and then answers or stays silent according
 * to behaviour_. The recorded requests, connection descriptors and threads are shared through
 * mutex_. The destructor stops accepting first, then shuts the connections down so blocked reads
 * end, and only then joins and closes.
 */
#include "fake_http_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {
// Binding to port 0 lets the kernel pick a free port, which getsockname reads back into port; any
// socket or bind failure aborts the whole test process.
int bindLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Goes through unsigned char because passing a negative char to tolower is undefined; parseHead
// lower-cases header names so lookups such as "content-length" need no case folding.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Splits "head\r\n\r\n" into the request line and headers.
RecordedRequest parseHead(const std::string& head) {
  RecordedRequest req;
  size_t pos = head.find("\r\n");
  req.requestLine = head.substr(0, pos);
  // Each pass takes the text between one CR LF and the next; serve passes the head including its
  // final CR LF, so the loop ends exactly when pos + 2 reaches the end. Lines without a colon are
  // skipped, spaces after the colon are dropped but trailing ones are kept, and a repeated header
  // keeps its last value.
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line = head.substr(start, pos - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    req.headers[lower(line.substr(0, colon))] = line.substr(v);
  }
  return req;
}
}  // namespace

// The socket is closed before returning, so the caller gets a port that was free a moment ago and
// on which nothing listens.
int unusedLoopbackPort() {
  int port;
  ::close(bindLoopback(port));
  return port;
}

// The socket is listening before the accept thread starts, so baseUrl can be used as soon as the
// constructor returns; connections attempted earlier wait in a backlog of 64.
FakeHttpService::FakeHttpService(ServiceBehaviour behaviour, int status) : behaviour_(behaviour), status_(status) {
  listenFd_ = bindLoopback(port_);
  ::listen(listenFd_, 64);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters. stopping_ is set before the listening socket is shut down, so the failing
// accept4 makes acceptLoop return. Shutting the connections down then ends every blocked read. The
// threads are swapped out and joined without holding mutex_, because serve takes mutex_ to record
// a request.
FakeHttpService::~FakeHttpService() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  closeConnections();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connectionThreads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : connectionFds_) ::close(fd);
  ::close(listenFd_);
}

std::string FakeHttpService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeHttpService::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpService::closeConnections() {
  std::lock_guard lock(mutex_);
  for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
}

// connections_ is incremented before the serve thread starts, so each request carries its
// connection's 0-based position in accept order; an accept4 failure outside shutdown is simply
// retried.
void FakeHttpService::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int connection = connections_++;
    std::lock_guard lock(mutex_);
    connectionFds_.push_back(fd);
    connectionThreads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void FakeHttpService::serve(int fd, int connection) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // A request is handled only once the buffer holds the whole head and the full body. A missing
    // Content-Length reads as an empty string, which strtoul turns into 0, and operator[] also
    // adds that empty entry to the recorded headers. For "...\r\n\r\nabc" with Content-Length 3,
    // the body starts at headEnd + 4. Any bytes left over stay buffered and are checked before the
    // next read.
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      RecordedRequest req = parseHead(buffer.substr(0, headEnd + 2));
      const size_t length = std::strtoul(req.headers["content-length"].c_str(), nullptr, 10);
      if (buffer.size() >= headEnd + 4 + length) {
        req.connection = connection;
        req.body = buffer.substr(headEnd + 4, length);
        buffer.erase(0, headEnd + 4 + length);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(req));
        }
        // NeverAnswer goes on reading further requests. A failed answer, or AnswerThenClose, shuts
        // the socket down without any Connection header and ends the thread, and the descriptor
        // stays listed for the destructor to close.
        if (behaviour_ == ServiceBehaviour::NeverAnswer) continue;
        if (!answer(fd) || behaviour_ == ServiceBehaviour::AnswerThenClose) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        continue;
      }
    }
    // A return of 0 (peer closed, or closeConnections shut the socket) or an error ends this
    // connection's thread.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// The body "recorded\n" is 9 bytes, matching Content-Length. MSG_NOSIGNAL makes a send to a closed
// peer fail instead of raising SIGPIPE. Success requires the whole response to go out in one call.
bool FakeHttpService::answer(int fd) {
  const std::string response = "HTTP/1.1 " + std::to_string(status_) +
                               " Status\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nrecorded\n";
  return ::send(fd, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size());
}
