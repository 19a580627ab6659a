#include "access/ftp_driver.h"

#include <chrono>

#include "access/ip_blocker.h"
#include "common/logger.h"
#include "common/quote.h"

namespace {

Error hookError(std::string text) {
  Error e;
  e.text = std::move(text);
  return e;
}

}  // namespace

FtpDriver::FtpDriver(FtpDriverDeps deps) : deps_(std::move(deps)) {}

Result<FtpEngineSettings> FtpDriver::GetSettings() {
  // Everything else stays zero or empty; the engine fills in its defaults.
  FtpEngineSettings settings;
  settings.listenAddr = "0.0.0.0:" + std::to_string(deps_.portNumber);
  settings.passivePortStart = deps_.passivePortStart;
  settings.passivePortEnd = deps_.passivePortEnd;
  return settings;
}

Result<std::shared_ptr<TlsConfig>> FtpDriver::GetTLSConfig() { return std::shared_ptr<TlsConfig>(); }

Welcome FtpDriver::ClientConnected(const FtpSessionInfo& session) {
  const std::string& ip = session.remoteIp;
  logLine("[FTP] Connection from: " + ip);
  if (!isIPBlocked(deps_.ipBlockerStore.get(), ip, std::chrono::system_clock::now())) return Welcome{ip, std::nullopt};

  logLine("[FTP] Blocked connection from: " + ip);
  deps_.reports->reportActivityLog("FTP", ip, "Connection blocked by IP Blocker");
  // The engine sends the welcome text, here empty, in its 500 reply.
  return Welcome{"", hookError("access denied: your IP has been blocked")};
}

void FtpDriver::ClientDisconnected(const FtpSessionInfo& session) {
  logLine("[FTP] Client disconnected: " + session.remoteAddr());
}

Status FtpDriver::PreAuthUser(const FtpSessionInfo& session, const std::string& user) {
  logLine("[FTP] Login attempt: user=" + quoteText(user) + " from=" + session.remoteAddr());
  deps_.reports->reportActivityLog("FTP", session.remoteAddr(), "Login attempt by '" + user + "'");
  return {};
}

Result<std::shared_ptr<FtpFileSystem>> FtpDriver::AuthUser(const FtpSessionInfo&, const std::string&,
                                                           const std::string&) {
  // Virtual and system logins are not in place yet: every password is refused.
  return fail("invalid linux system credentials");
}
