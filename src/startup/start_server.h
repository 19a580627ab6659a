// The last start-up step: the FTP engine over the program's hooks.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "ftp/control/hooks.h"

// Builds the engine, logs the control port and the passive range, then
// listens and serves on the calling thread. Returns only when listening or
// accepting fails, with the engine's network error.
Status startFtpServer(FtpServerHooks& hooks, int64_t portNumber);
