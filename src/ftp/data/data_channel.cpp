/*
 * Builds the two data-connection setups of a session. PassiveDataChannel::listen binds a random
 * port of the configured range, and open then accepts one peer, checks it with the PeerCheck and
 * wraps the socket in a DataConnection. ActiveDataChannel::open instead dials the client's address
 * with a non-blocking connect. Both keep the connection in conn_, so a second open returns the
 * same one, and close aborts it so that a copy running on another thread fails at its next step.
 * sameHost compares addresses with IPv4-mapped IPv6 folded to plain IPv4.
 */
#include "ftp/data/data_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "ftp/control/net_io.h"

namespace {
// The IPv4 address inside a (possibly IPv4-mapped) address, or none.
bool ipv4Of(const sockaddr_storage& a, in_addr& out) {
  if (a.ss_family == AF_INET) {
    out = reinterpret_cast<const sockaddr_in*>(&a)->sin_addr;
    return true;
  }
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&a);
  // An IPv4-mapped address (::ffff:a.b.c.d) keeps the IPv4 address in its last four bytes, at
  // offset 12 of the 16.
  if (a.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
    std::memcpy(&out, &a6->sin6_addr.s6_addr[12], 4);
    return true;
  }
  return false;
}

std::string hostPortText(const sockaddr_storage& a) {
  const std::string host = addressText(a);
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(addressPort(a));
}

// Prefers one IPv6 socket with IPV6_V6ONLY off, which also accepts IPv4 clients as mapped
// addresses. Only when the IPv6 socket cannot be created does it fall back to an IPv4 socket bound
// to the zeroed any-address. The setsockopt results are not checked, so the IPv6-only option
// failing on that fallback stops nothing.
Result<int> listenOn(uint16_t port) {
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_any;
  a6.sin6_port = htons(port);
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a6);
  socklen_t len = sizeof a6;
  sockaddr_in a4{};
  if (fd < 0) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sa = reinterpret_cast<const sockaddr*>(&a4);
    len = sizeof a4;
  }
  if (fd < 0) return fail(sysError("socket", errno));
  const int on = 1, off = 0;
  // Earlier data connections on this port may sit in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // A port already in use fails here, and listen then draws another port. The socket is closed
  // first, so no descriptor is left behind per attempt.
  if (::bind(fd, sa, len) != 0 || ::listen(fd, 8) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(sysError("listen", err));
  }
  return fd;
}

// Waits for one event until the deadline: 0, ETIMEDOUT or an errno.
int waitUntil(int fd, short events, Deadline deadline) {
  while (true) {
    // The time left is recomputed each pass, so a restart after EINTR never stretches the
    // deadline. It is rounded up, so 0.3 ms left waits 1 ms instead of polling with a 0 timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    // Any returned event counts as ready, error or hang-up included. The caller's accept or
    // SO_ERROR then reports what actually happened.
    if (rc > 0) return 0;
    if (rc < 0 && errno != EINTR) return errno;
  }
}
}  // namespace

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  in_addr a4, b4;
  // If either side is IPv4 or IPv4-mapped, both must be, and their IPv4 addresses must match.
  // Otherwise both must be IPv6 and all 16 address bytes must match. Ports and scope IDs play no
  // part.
  const bool aIs4 = ipv4Of(a, a4), bIs4 = ipv4Of(b, b4);
  if (aIs4 || bIs4) return aIs4 && bIs4 && a4.s_addr == b4.s_addr;
  if (a.ss_family != AF_INET6 || b.ss_family != AF_INET6) return false;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
}

Result<std::unique_ptr<PassiveDataChannel>> PassiveDataChannel::listen(uint16_t first, uint16_t last, PeerCheck check,
                                                                       DataChannelTimeouts timeouts) {
  // One generator per thread, seeded once on first use, so concurrent sessions share no generator
  // state.
  thread_local std::mt19937 random{std::random_device{}()};
  // Ports are drawn with replacement, so a port may be tried twice and another never. Example: the
  // range 50000 to 50100 gives 100 draws; 2121 to 2125 gives 10, the floor, though only 5 ports
  // exist.
  const int attempts = std::clamp(last - first, 10, 1000);
  std::uniform_int_distribution<int> draw(first, last);
  for (int i = 0; i < attempts; ++i) {
    const auto port = static_cast<uint16_t>(draw(random));
    if (auto fd = listenOn(port)) {
      return std::unique_ptr<PassiveDataChannel>(new PassiveDataChannel(*fd, port, std::move(check), timeouts));
    }
  }
  return fail("could not find any port to listen to");
}

PassiveDataChannel::PassiveDataChannel(int listenFd, uint16_t port, PeerCheck check, DataChannelTimeouts timeouts)
    : listenFd_(listenFd), port_(port), check_(std::move(check)), timeouts_(timeouts) {}

PassiveDataChannel::~PassiveDataChannel() { (void)close(); }

// Repeated calls do nothing more: the listener is marked closed with -1 and conn_ is emptied, so
// the destructor's call after an explicit close has no effect.
Status PassiveDataChannel::close() {
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  if (conn_) conn_->abort();
  conn_.reset();
  return {};
}

Result<std::shared_ptr<DataConnection>> PassiveDataChannel::open() {
  // Once a peer has been accepted, later calls return the same connection without accepting again.
  if (conn_) return conn_;
  if (listenFd_ < 0) return fail("failed to accept passive transfer connection: use of closed network connection");
  // One deadline covers the whole loop, so retries after EAGAIN or ECONNABORTED do not restart the
  // connect timeout.
  const Deadline deadline = Clock::now() + timeouts_.connect;
  while (true) {
    sockaddr_storage peer{};
    auto fd = acceptConnection(listenFd_, peer);
    if (!fd) {
      const int err = fd.error().sysErrno;
      // ECONNABORTED is a client that reset before the accept completed; like EAGAIN, it only
      // means waiting for the next connection.
      if (err == EAGAIN || err == EINTR || err == ECONNABORTED) {
        if (const int w = waitUntil(listenFd_, POLLIN, deadline)) {
          sockaddr_storage local{};
          socklen_t len = sizeof local;
          // The local address is looked up only to name the listener in the error text.
          getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &len);
          const std::string what = "accept tcp " + hostPortText(local);
          return fail(wrapError("failed to accept passive transfer connection",
                                w == ETIMEDOUT ? makeError(what + ": i/o timeout", ETIMEDOUT) : sysError(what, w)));
        }
        continue;
      }
      return fail(wrapError("failed to accept passive transfer connection", fd.error()));
    }
    // A peer that fails the check has its socket closed. The listener stays open and conn_ stays
    // empty, so a later open could still accept another peer.
    if (!check_(peer)) {
      ::close(*fd);
      return fail("data connection security requirements not met");
    }
    conn_ = std::make_shared<DataConnection>(*fd, timeouts_.noProgress);
    return conn_;
  }
}

ActiveDataChannel::ActiveDataChannel(sockaddr_storage client, uint16_t localPort, DataChannelTimeouts timeouts)
    : client_(client), localPort_(localPort), timeouts_(timeouts) {}

ActiveDataChannel::~ActiveDataChannel() { (void)close(); }

Status ActiveDataChannel::close() {
  if (conn_) conn_->abort();
  conn_.reset();
  return {};
}

Result<std::shared_ptr<DataConnection>> ActiveDataChannel::open() {
  if (conn_) return conn_;
  // Every failure gets two layers of wrapping: "network error: could not establish active
  // connection", around "dial tcp <client>", around the cause.
  auto dialError = [this](const Error& cause) {
    return fail(wrapError("network error: could not establish active connection",
                          wrapError("dial tcp " + hostPortText(client_), cause), ErrorKind::Network));
  };
  const int fd = ::socket(client_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return dialError(sysError("socket", errno));
  const int on = 1;
  // The reuse options let consecutive transfers bind the same fixed local port while earlier
  // connections from it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (localPort_ != 0) {
    // The address part stays zero, so the bind takes the any-address of the client's family and
    // fixes only the port.
    sockaddr_storage local{};
    local.ss_family = client_.ss_family;
    socklen_t len = sizeof(sockaddr_in);
    if (client_.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = htons(localPort_);
      len = sizeof(sockaddr_in6);
    } else {
      reinterpret_cast<sockaddr_in*>(&local)->sin_port = htons(localPort_);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) {
      const int err = errno;
      ::close(fd);
      return dialError(sysError("bind", err));
    }
  }
  const socklen_t peerLen = client_.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // The socket is non-blocking, so connect normally returns EINPROGRESS and completes in the
  // background.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&client_), peerLen) != 0 && errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    return dialError(sysError("connect", err));
  }
  // Writability marks the end of the connect attempt. SO_ERROR then holds its outcome, 0 on
  // success or for example ECONNREFUSED, and is read into the same err.
  int err = waitUntil(fd, POLLOUT, Clock::now() + timeouts_.connect);
  if (err == 0) {
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  if (err != 0) {
    ::close(fd);
    return dialError(err == ETIMEDOUT ? makeError("i/o timeout", ETIMEDOUT) : sysError("connect", err));
  }
  conn_ = std::make_shared<DataConnection>(fd, timeouts_.noProgress);
  return conn_;
}
