// Process entry: no arguments, no environment. Reads the configuration,
// opens the stores, and serves FTP on this thread until listening fails.
#include <sys/resource.h>

#include <csignal>

#include "access/ftp_driver.h"
#include "common/logger.h"
#include "fs/ftp_client_driver.h"
#include "report/http_report_sender.h"
#include "startup/config.h"
#include "startup/product_paths.h"
#include "startup/start_server.h"
#include "startup/stores.h"
#include "store/store_cache.h"

int main() {
  // A peer that goes away mid-write must cost its session, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every session holds a control socket, and a path walk holds one
  // descriptor per directory level: allow as many as the system lets us.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  StoreCache stores(product::kConfigDir);

  logLine("[FTP] Quarlex Standalone FTP Server Starting...");
  const Config config = loadConfig(product::kConfigFile);
  const int64_t port = portNumber(config.FtpPort);

  FtpDriverDeps deps;
  deps.portNumber = port;
  deps.usersStore = initFtpDb(stores, product::kUsersStore);
  deps.ipBlockerStore = initIpBlockerDb(stores, product::kIpBlockerStore);
  HttpReportSender reports(product::kManagementUrl,
                           {product::kReportConnectTimeoutMs, product::kReportTotalTimeoutMs});
  deps.reports = &reports;
  deps.makeFileSystem = [&reports](const FtpUser& user) { return makeClientDriver(user, &reports); };
  deps.passivePortStart = product::kPassivePortStart;
  deps.passivePortEnd = product::kPassivePortEnd;
  FtpDriver driver(std::move(deps));

  if (Status served = startFtpServer(driver, port); !served) {
    logFatal("[FTP] Server error: " + served.error().text);
  }
  return 0;
}
