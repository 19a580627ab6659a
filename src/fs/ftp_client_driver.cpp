/*
 * Builds a session's file-system stack from the bottom up: the host file system confined to
 * user.root_dir, wrapped in logging, then the driver.
 */
#include "fs/ftp_client_driver.h"

#include "fs/os_file_system.h"
#include "fs/rooted_file_system.h"

std::shared_ptr<FtpClientDriver> makeClientDriver(const FtpUser& user, ReportSender* reports) {
  auto rooted = std::make_shared<RootedFileSystem>(std::make_shared<OsFileSystem>(), user.root_dir);
  auto logging = std::make_shared<LoggingFs>(std::move(rooted), user.username, reports);
  return std::make_shared<FtpClientDriver>(std::move(logging), user);
}
