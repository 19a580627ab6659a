/*
 * Implements the FTP engine's hooks for this server: admission by client address, login and engine
 * settings. ClientConnected consults the IP blocker store. AuthUser first looks the name up in the
 * users store; with a decodable record it checks the password against that record, otherwise it
 * hands name and password to the system check, which is PAM by default. Each login outcome is
 * logged, written to the activity log and sent as a notification, and a success yields the file
 * system built by makeFileSystem. Only deps_ is kept, set once in the constructor.
 */
#include "access/ftp_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "access/ftp_user_record.h"
#include "access/home_dir.h"
#include "access/ip_blocker.h"
#include "access/login_notifications.h"
#include "access/pam_login.h"
#include "common/logger.h"
#include "common/quote.h"

namespace {
// Compares in time that depends on the lengths only, never on where the
// first differing byte is; the result is that of a byte-for-byte comparison.
bool samePassword(const std::string& given, const std::string& stored) {
  // Walks the longer length and pads the shorter string with zeros. A length mismatch alone
  // already makes diff nonzero, so "ab" and "ab" plus a NUL still differ.
  const size_t n = std::max(given.size(), stored.size());
  unsigned char diff = given.size() == stored.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    const auto b = static_cast<unsigned char>(i < stored.size() ? stored[i] : 0);
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}
}  // namespace

FtpDriver::FtpDriver(FtpDriverDeps deps) : deps_(std::move(deps)) {
  // Empty seams fall back to the real PAM and passwd lookups, so authSystem can call both without
  // checking.
  if (!deps_.checkSystemPassword) deps_.checkSystemPassword = pamLogin;
  if (!deps_.homeDirOf) deps_.homeDirOf = systemHomeDir;
}

Result<FtpEngineSettings> FtpDriver::GetSettings() {
  // Everything else stays zero or empty; the engine fills in its defaults.
  FtpEngineSettings settings;
  // Listens on every IPv4 interface; portNumber is used as given, with no range check here.
  settings.listenAddr = "0.0.0.0:" + std::to_string(deps_.portNumber);
  settings.passivePortStart = deps_.passivePortStart;
  settings.passivePortEnd = deps_.passivePortEnd;
  return settings;
}

// Returns a null config and never an error.
Result<std::shared_ptr<TlsConfig>> FtpDriver::GetTLSConfig() { return std::shared_ptr<TlsConfig>(); }

Welcome FtpDriver::ClientConnected(const FtpSessionInfo& session) {
  const std::string& ip = session.remoteIp;
  logLine("[FTP] Connection from: " + ip);
  // The clock is read per connection, so block-list expiries are compared with the moment of
  // connecting.
  if (!isIPBlocked(deps_.ipBlockerStore.get(), ip, std::chrono::system_clock::now())) return Welcome{ip, std::nullopt};

  logLine("[FTP] Blocked connection from: " + ip);
  deps_.reports->reportActivityLog("FTP", ip, "Connection blocked by IP Blocker");
  // The engine sends the welcome text, here empty, in its 500 reply.
  return Welcome{"", makeError("access denied: your IP has been blocked")};
}

void FtpDriver::ClientDisconnected(const FtpSessionInfo& session) {
  logLine("[FTP] Client disconnected: " + session.remoteAddr());
}

Status FtpDriver::PreAuthUser(const FtpSessionInfo& session, const std::string& user) {
  logLine("[FTP] Login attempt: user=" + quoteText(user) + " from=" + session.remoteAddr());
  // Never refuses a name; it only records the attempt.
  deps_.reports->reportActivityLog("FTP", session.remoteAddr(), "Login attempt by '" + user + "'");
  return {};
}

std::optional<FtpUser> FtpDriver::lookupVirtualUser(const std::string& name) {
  // A missing store, a failed lookup, an empty or undecodable value: the
  // name is a system account.
  if (!deps_.usersStore) return std::nullopt;
  auto value = deps_.usersStore->get("FtpUsers", name);
  if (!value || value->empty()) return std::nullopt;
  return decodeFtpUser(*value);
}

Result<FtpUser> FtpDriver::authVirtual(const FtpSessionInfo& session, const std::string& name,
                                       const std::string& pass, FtpUser record) {
  const std::string from = session.remoteAddr();
  // A virtual account's notifications go to record.owner, not to the login name.
  if (!samePassword(pass, record.password)) {
    logLine("[FTP] Authentication failed for virtual user: " + name + " from " + from);
    deps_.reports->reportActivityLog("FTP", from, "Login FAILED for '" + name + "' (invalid password)");
    deps_.reports->reportNotification(record.owner, loginNotification(LoginOutcome::VirtualFailed, name, from),
                                      "login_ftp");
    return fail("invalid virtual user credentials");
  }
  logLine("[FTP] Virtual user authenticated: " + name + " (root: " + record.root_dir + ")");
  deps_.reports->reportActivityLog("FTP", from, "User '" + name + "' connected (Virtual)");
  deps_.reports->reportNotification(record.owner, loginNotification(LoginOutcome::VirtualAccepted, name, from),
                                    "login_ftp");
  return record;
}

Result<FtpUser> FtpDriver::authSystem(const FtpSessionInfo& session, const std::string& name,
                                      const std::string& pass) {
  const std::string from = session.remoteAddr();
  // System accounts get a record built here rather than read from the store, and their
  // notifications go to the login name itself.
  if (!deps_.checkSystemPassword(name, pass)) {
    logLine("[FTP] Authentication failed for system user: " + name + " from " + from);
    deps_.reports->reportActivityLog("FTP", from, "Login FAILED for '" + name + "' (invalid credentials)");
    deps_.reports->reportNotification(name, loginNotification(LoginOutcome::SystemFailed, name, from), "login_ftp");
    return fail("invalid linux system credentials");
  }
  FtpUser record{name, "", deps_.homeDirOf(name), "system"};
  logLine("[FTP] System user authenticated: " + name + " (home: " + record.root_dir + ")");
  deps_.reports->reportActivityLog("FTP", from, "User '" + name + "' connected (System)");
  deps_.reports->reportNotification(name, loginNotification(LoginOutcome::SystemAccepted, name, from), "login_ftp");
  return record;
}

Result<std::shared_ptr<FtpFileSystem>> FtpDriver::AuthUser(const FtpSessionInfo& session, const std::string& name,
                                                           const std::string& pass) {
  std::optional<FtpUser> virtualUser = lookupVirtualUser(name);
  // A name with a decodable record is checked only against that record, so a wrong password there
  // never falls through to PAM.
  Result<FtpUser> user =
      virtualUser ? authVirtual(session, name, pass, std::move(*virtualUser)) : authSystem(session, name, pass);
  if (!user) return fail(user.error());
  struct stat st;
  // Only a missing root directory refuses the login; any other stat failure, such as a permission
  // error, still reaches makeFileSystem.
  if (::stat(user->root_dir.c_str(), &st) != 0 && errno == ENOENT) {
    logLine("[FTP] Home directory not found for user " + name + ": " + user->root_dir);
    return fail("home directory not found: " + user->root_dir);
  }
  return deps_.makeFileSystem(*user);
}
