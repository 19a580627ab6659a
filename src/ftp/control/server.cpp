/*
 * Runs the FTP listener. listen() fetches the hooks' settings, fills in the defaults and opens the
 * socket. serve() then accepts in a loop and gives each connection a heap-allocated Session on its
 * own detached thread. All sessions share one const settings object, so listen() must come first.
 * stop() shuts the socket down, so the blocking accept fails and serve() returns.
 */
#include "ftp/control/server.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/small_thread.h"
#include "ftp/control/command_table.h"
#include "ftp/control/net_io.h"
#include "ftp/control/session.h"

FtpServer::FtpServer(FtpServerHooks& hooks, FtpServerOptions options) : hooks_(hooks), options_(options) {}

FtpServer::~FtpServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

Status FtpServer::listen() {
  auto settings = hooks_.GetSettings();
  if (!settings) return fail(settings.error());
  applySettingsDefaults(*settings);
  settings_ = std::make_shared<const FtpEngineSettings>(std::move(*settings));
  auto fd = listenTcp(settings_->listenAddr);
  if (!fd) {
    Error net = wrapError("network error: cannot listen on main port", fd.error(), ErrorKind::Network);
    return fail(wrapError("could not create listener", std::move(net)));
  }
  listenFd_ = *fd;
  return {};
}

int FtpServer::port() const { return listenFd_ < 0 ? -1 : boundPort(listenFd_); }

void FtpServer::stop() {
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

Status FtpServer::serve() {
  const CommandTable& commands = options_.commands ? *options_.commands : standardCommandTable();
  constexpr auto kFirstWait = std::chrono::milliseconds(5);
  constexpr auto kMaxWait = std::chrono::milliseconds(1000);
  auto wait = kFirstWait;
  while (true) {
    sockaddr_storage peer{};
    auto fd = acceptConnection(listenFd_, peer);
    if (!fd) {
      // Accept errors that isPassingAcceptError lets through are retried after a wait that doubles
      // from 5 ms up to a cap of 1 s: 5, 10, 20 ... 640, then 1000 ms.
      if (!isPassingAcceptError(fd.error().sysErrno)) {
        return fail(wrapError("network error: listener accept error", fd.error(), ErrorKind::Network));
      }
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, kMaxWait);
      continue;
    }
    wait = kFirstWait;
    auto* session = new Session(*fd, FtpSessionInfo{addressText(peer), addressPort(peer)}, hooks_, settings_, commands);
    // The thread owns the session and deletes it after run(). If no thread starts, the session is
    // deleted here instead, and its destructor closes the socket.
    Status started = startDetachedThread([session] {
      session->run();
      delete session;
    });
    if (!started) delete session;
  }
}

Status FtpServer::listenAndServe() {
  if (Status st = listen(); !st) return st;
  return serve();
}
