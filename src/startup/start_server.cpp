/*
 * Builds the FTP engine over the given hooks, logs the ports and serves.
 */
#include "startup/start_server.h"

#include <string>

#include "common/logger.h"
#include "ftp/control/server.h"

// The server lives on this frame and listenAndServe blocks here, so it is destroyed only after
// serving ends.
Status startFtpServer(FtpServerHooks& hooks, int64_t portNumber) {
  FtpServer server(hooks);
  logLine("[FTP] Starting FTP server on :" + std::to_string(portNumber));
  logLine("[FTP] Passive port range: 30000-30100");
  return server.listenAndServe();
}
