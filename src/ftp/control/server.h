// The FTP engine's entry: listens on the address the hooks' settings name
// and runs one session per accepted connection.
#pragma once

#include <atomic>
#include <memory>

#include "common/error.h"
#include "ftp/control/hooks.h"

class CommandTable;

struct FtpServerOptions {
  // The command table; null means the standard table. Tests add commands.
  const CommandTable* commands = nullptr;
};

class FtpServer {
 public:
  explicit FtpServer(FtpServerHooks& hooks, FtpServerOptions options = {});
  ~FtpServer();

  // Asks GetSettings, applies the defaults and opens the listening socket.
  // Failure: network error "cannot listen on main port", wrapped as
  // "could not create listener: ...".
  Status listen();
  // The bound port (useful after listening on port 0).
  int port() const;
  // Accepts until a fatal accept failure ("listener accept error"); runs on
  // the calling thread.
  Status serve();
  // Shuts the listening socket: serve() then returns its accept failure.
  void stop();
  // listen() then serve().
  Status listenAndServe();

 private:
  FtpServerHooks& hooks_;
  FtpServerOptions options_;
  std::shared_ptr<const FtpEngineSettings> settings_;
  int listenFd_ = -1;
};
