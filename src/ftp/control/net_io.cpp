/*
 * Wraps sockets for the engine: address text, listening, accepting non-blocking connections, and
 * reads and writes that wait with poll until a deadline. readSome and writeAll loop over recv and
 * send and retry on EINTR. On EAGAIN they wait through waitFor, so they depend on non-blocking
 * descriptors such as acceptConnection returns. listenTcp tries one dual-stack IPv6 socket for the
 * any address before parsing the host as IPv4 and then as IPv6.
 */
#include "ftp/control/net_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

std::string addressText(const sockaddr_storage& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    const uint8_t* b = a->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, b + 12, buf, sizeof buf);
    } else if (std::all_of(b, b + 12, [](uint8_t x) { return x == 0; }) && (b[12] | b[13]) != 0) {
      // glibc writes these (::/96 with a non-zero seventh group) as
      // "::1.2.3.4"; the compressed form keeps to hexadecimal groups.
      std::snprintf(buf, sizeof buf, "::%x:%x", (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

uint16_t addressPort(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

namespace {
Error listenError(std::string_view hostPort, std::string_view step, int err) {
  return sysError("listen tcp " + std::string(hostPort) + ": " + std::string(step), err);
}

Result<int> bindAndListen(int family, const sockaddr* sa, socklen_t len, std::string_view hostPort) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(listenError(hostPort, "socket", errno));
  const int on = 1, off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Turning IPV6_V6ONLY off lets an IPv6 any-address socket also take IPv4 peers, which then
  // arrive as IPv4-mapped addresses.
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, sa, len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(listenError(hostPort, "bind", err));
  }
  return fd;
}
}  // namespace

Result<int> listenTcp(std::string_view hostPort) {
  // The last colon splits host from port, so an IPv6 host keeps all its colons; "::1:2121" gives
  // host "::1" and port 2121.
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return fail("listen tcp " + std::string(hostPort) + ": missing port in address");
  std::string_view host = hostPort.substr(0, colon);
  std::string_view portText = hostPort.substr(colon + 1);
  int port = -1;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Port 0 is accepted: the kernel then picks a port, which boundPort reports.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return fail("listen tcp " + std::string(hostPort) + ": address " + std::string(portText) + ": invalid port");
  }
  if (host.empty() || host == "0.0.0.0") {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<uint16_t>(port));
    auto fd = bindAndListen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof any6, hostPort);
    // Only a missing IPv6 family falls through to the plain IPv4 socket below; any other result of
    // the dual-stack attempt is returned as it is.
    if (fd || (fd.error().sysErrno != EAFNOSUPPORT)) return fd;
  }
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(static_cast<uint16_t>(port));
  const std::string hostText(host.empty() ? "0.0.0.0" : host);
  if (inet_pton(AF_INET, hostText.c_str(), &a4.sin_addr) == 1) {
    return bindAndListen(AF_INET, reinterpret_cast<sockaddr*>(&a4), sizeof a4, hostPort);
  }
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET6, hostText.c_str(), &a6.sin6_addr) == 1) {
    return bindAndListen(AF_INET6, reinterpret_cast<sockaddr*>(&a6), sizeof a6, hostPort);
  }
  return fail("listen tcp " + std::string(hostPort) + ": invalid address");
}

int boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  return addressPort(ss);
}

Result<int> acceptConnection(int listenFd, sockaddr_storage& peer) {
  socklen_t len = sizeof peer;
  // SOCK_NONBLOCK is needed because readSome and writeAll rely on EAGAIN to know when to wait.
  const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return fail(sysError("accept", errno));
  return fd;
}

bool isPassingAcceptError(int err) {
  switch (err) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case ECONNRESET:
    case EINTR: case ETIMEDOUT: case EAGAIN: case EPROTO: case EPERM:
      return true;
    default:
      return false;
  }
}

namespace {
// Waits for the event until the deadline: 0 ready, ETIMEDOUT or errno.
int waitFor(int fd, short events, Deadline deadline) {
  while (true) {
    // Rounding up turns a remainder such as 0.4 ms into a 1 ms poll, instead of reporting a
    // timeout too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    // The timeout is capped at 2^30 ms so it fits poll's int argument; after a capped wait, a zero
    // return or EINTR, the loop recomputes what time is left.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc > 0) return 0;
    if (rc < 0 && errno != EINTR) return errno;
  }
}
}  // namespace

Result<size_t> readSome(int fd, char* buf, size_t len, Deadline deadline) {
  while (true) {
    const ssize_t n = ::recv(fd, buf, len, 0);
    // A return of 0 is passed on as it is, meaning the peer closed and input has ended.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(sysError("read", errno));
    if (const int err = waitFor(fd, POLLIN, deadline)) return fail(sysError("read", err));
  }
}

Status writeAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE here rather than raise SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // A short send only drops the bytes that went out; the loop sends the rest.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(sysError("write", errno));
    if (const int err = waitFor(fd, POLLOUT, deadline)) return fail(sysError("write", err));
  }
  return {};
}

void setNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
