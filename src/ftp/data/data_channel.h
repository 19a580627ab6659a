// A session's data-connection setup: passive (we listen, the client
// connects) or active (we dial the client). One setup serves one transfer.
// Every operation runs under the session's transferLock.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "ftp/data/data_connection.h"

class FtpDataChannel {
 public:
  virtual ~FtpDataChannel() = default;
  // Stops listening and aborts any connection.
  virtual Status close() = 0;
  const std::string& description() const { return description_; }
  // The connected data socket, waiting for the client or dialling it.
  virtual Result<std::shared_ptr<DataConnection>> open() = 0;
  void setDescription(std::string d) { description_ = std::move(d); }

 private:
  std::string description_;
};

// True when a data peer's address is the control connection's peer
// (IPv4 and IPv4-mapped IPv6 forms count as equal).
using PeerCheck = std::function<bool(const sockaddr_storage& peer)>;

struct DataChannelTimeouts {
  std::chrono::seconds connect{30};     // wait for a passive connection, or the active dial
  std::chrono::seconds noProgress{900};  // a transfer that moves nothing this long fails
};

class PassiveDataChannel : public FtpDataChannel {
 public:
  // Listens on a random port of [first, last] on every local address,
  // trying up to `attempts` draws. Fails with "could not find any port to
  // listen to".
  static Result<std::unique_ptr<PassiveDataChannel>> listen(uint16_t first, uint16_t last, PeerCheck check,
                                                            DataChannelTimeouts timeouts);
  ~PassiveDataChannel() override;

  uint16_t port() const { return port_; }
  Status close() override;
  Result<std::shared_ptr<DataConnection>> open() override;

 private:
  PassiveDataChannel(int listenFd, uint16_t port, PeerCheck check, DataChannelTimeouts timeouts);

  int listenFd_;
  const uint16_t port_;
  const PeerCheck check_;
  const DataChannelTimeouts timeouts_;
  std::shared_ptr<DataConnection> conn_;
};

class ActiveDataChannel : public FtpDataChannel {
 public:
  // localPort 0 dials from any port; otherwise from that port with
  // address and port reuse.
  ActiveDataChannel(sockaddr_storage client, uint16_t localPort, DataChannelTimeouts timeouts);
  ~ActiveDataChannel() override;

  Status close() override;
  Result<std::shared_ptr<DataConnection>> open() override;

 private:
  const sockaddr_storage client_;
  const uint16_t localPort_;
  const DataChannelTimeouts timeouts_;
  std::shared_ptr<DataConnection> conn_;
};

// The address check of data peers against the control connection's peer.
bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b);
