// The engine's one layer over sockets: listening, accepting, and reads and
// writes bounded by a deadline on non-blocking descriptors.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Host text of a socket address: dotted IPv4 (also for IPv4-mapped IPv6
// peers) or compressed IPv6; and its port.
std::string addressText(const sockaddr_storage& addr);
uint16_t addressPort(const sockaddr_storage& addr);

// Opens a listening TCP socket on "host:port"; host 0.0.0.0 (or empty)
// listens on every IPv4 and IPv6 address through one dual-stack socket.
Result<int> listenTcp(std::string_view hostPort);

// The port a bound socket listens on.
int boundPort(int fd);

// accept4 with CLOEXEC and NONBLOCK. On failure sysErrno tells the cause.
Result<int> acceptConnection(int listenFd, sockaddr_storage& peer);

// True for accept failures that pass (out of descriptors, an aborted
// connection, an interrupted call): the caller waits and accepts again.
bool isPassingAcceptError(int err);

// Reads what is available, waiting until the deadline. 0 means end of
// input; a deadline that passes gives sysErrno ETIMEDOUT.
Result<size_t> readSome(int fd, char* buf, size_t len, Deadline deadline);

// Writes all bytes or fails (deadline: ETIMEDOUT; peer gone: EPIPE ...).
Status writeAll(int fd, std::string_view bytes, Deadline deadline);

void setNoDelay(int fd);
