// What the engine asks of the program. The engine calls every hook except
// GetSettings on a session's own thread, so calls for different sessions
// run at the same time; implementations must allow that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "ftp/control/ftp_file_system.h"
#include "ftp/control/settings.h"

// The session as hooks see it.
struct FtpSessionInfo {
  std::string remoteIp;  // dotted IPv4 (never ::ffff:) or compressed IPv6
  uint16_t remotePort = 0;

  // "192.0.2.7:51234" or "[2001:db8::7]:51234".
  std::string remoteAddr() const {
    const bool v6 = remoteIp.find(':') != std::string::npos;
    return (v6 ? "[" + remoteIp + "]" : remoteIp) + ":" + std::to_string(remotePort);
  }
};

// A TLS configuration; this system never has one.
struct TlsConfig {};

// The result of ClientConnected: the welcome text, and a failure when the
// client is refused (the welcome text is then the refusal's reply text).
struct Welcome {
  std::string text;
  std::optional<Error> failure;
};

class FtpServerHooks {
 public:
  virtual ~FtpServerHooks() = default;
  virtual Result<FtpEngineSettings> GetSettings() = 0;
  virtual Welcome ClientConnected(const FtpSessionInfo& session) = 0;
  virtual void ClientDisconnected(const FtpSessionInfo& session) = 0;
  virtual Status PreAuthUser(const FtpSessionInfo& session, const std::string& user) = 0;
  // A null file system with no failure is answered as an engine fault.
  virtual Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo& session, const std::string& user,
                                                          const std::string& pass) = 0;
  // A null configuration with no failure means "none available".
  virtual Result<std::shared_ptr<TlsConfig>> GetTLSConfig() = 0;
};
