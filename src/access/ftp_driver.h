// The program's hooks into the FTP engine: admission, login and settings.
// Holds no mutable state; called concurrently from every session thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fs/ftp_user.h"
#include "ftp/control/hooks.h"
#include "report/report_sender.h"
#include "store/key_value_store.h"

struct FtpDriverDeps {
  int64_t portNumber = 21;                         // the control port as configured (may be invalid)
  std::shared_ptr<KeyValueStore> usersStore;       // null when the store could not be opened
  std::shared_ptr<KeyValueStore> ipBlockerStore;   // null when the store could not be opened
  ReportSender* reports = nullptr;                 // never null
  uint16_t passivePortStart = 30000;
  uint16_t passivePortEnd = 30100;
  // The session file system of a logged-in user, rooted at user.root_dir.
  std::function<std::shared_ptr<FtpFileSystem>(const FtpUser& user)> makeFileSystem;
  // Seams for tests; empty means PAM service "login" and the passwd lookup.
  std::function<bool(const std::string& user, const std::string& password)> checkSystemPassword;
  std::function<std::string(const std::string& user)> homeDirOf;
};

class FtpDriver : public FtpServerHooks {
 public:
  explicit FtpDriver(FtpDriverDeps deps);

  Result<FtpEngineSettings> GetSettings() override;
  Welcome ClientConnected(const FtpSessionInfo& session) override;
  void ClientDisconnected(const FtpSessionInfo& session) override;
  Status PreAuthUser(const FtpSessionInfo& session, const std::string& user) override;
  Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo& session, const std::string& user,
                                                  const std::string& pass) override;
  Result<std::shared_ptr<TlsConfig>> GetTLSConfig() override;

 private:
  Result<FtpUser> authVirtual(const FtpSessionInfo& session, const std::string& name, const std::string& pass,
                              FtpUser record);
  Result<FtpUser> authSystem(const FtpSessionInfo& session, const std::string& name, const std::string& pass);
  std::optional<FtpUser> lookupVirtualUser(const std::string& name);

  FtpDriverDeps deps_;
};
