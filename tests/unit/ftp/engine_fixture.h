// An in-process engine on a loopback port with recording fake hooks, and
// a raw control-connection client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/control/command_table.h"
#include "ftp/control/hooks.h"
#include "ftp/control/server.h"

class FakeHooks : public FtpServerHooks {
 public:
  int idleTimeoutSeconds = 0;
  bool refuse = false;
  // AuthUser: accepts this password, returns a null file system for "nil".
  std::string goodPassword = "secret";

  std::mutex mu;
  std::vector<std::string> calls;  // guarded by mu
  std::condition_variable changed;

  Result<FtpEngineSettings> GetSettings() override {
    FtpEngineSettings s;
    s.listenAddr = "127.0.0.1:0";
    s.idleTimeoutSeconds = idleTimeoutSeconds;
    return s;
  }
  Welcome ClientConnected(const FtpSessionInfo& info) override {
    record("connected " + info.remoteIp);
    if (refuse) return {"", makeError("access denied: your IP has been blocked")};
    return {info.remoteIp, std::nullopt};
  }
  void ClientDisconnected(const FtpSessionInfo&) override { record("disconnected"); }
  Status PreAuthUser(const FtpSessionInfo&, const std::string& user) override {
    record("user " + user);
    return {};
  }
  Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo&, const std::string& user,
                                                  const std::string& pass) override;
  Result<std::shared_ptr<TlsConfig>> GetTLSConfig() override { return std::shared_ptr<TlsConfig>(); }

  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    changed.notify_all();
  }
  // Waits (bounded) until `call` has been recorded n times in all.
  bool waitFor(const std::string& call, int n = 1);
  int count(const std::string& call);
  // Sessions run on detached threads: waits (bounded) until every session
  // that connected has ended.
  bool waitForSessionsToEnd();
};

// A raw control connection with bounded reads.
class Client {
 public:
  explicit Client(int port, const char* host = "127.0.0.1");
  ~Client() { ::close(fd_); }
  void send(const std::string& bytes);
  // One line with its CR LF, or "" when the connection closed or nothing
  // came within the time limit.
  std::string line(int timeoutMs = 5000);
  // Everything until the server closes (bounded).
  std::string rest(int timeoutMs = 5000);
  bool closedByServer(int timeoutMs = 5000);
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }

 private:
  bool fill(int timeoutMs);
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

class EngineTest : public ::testing::Test {
 protected:
  void startServer(const CommandTable* table = nullptr);
  void TearDown() override;
  // A client past the greeting.
  std::unique_ptr<Client> connect();
  // A client past greeting, USER and PASS.
  std::unique_ptr<Client> login();

  FakeHooks hooks;
  std::unique_ptr<FtpServer> server;
  std::thread serving;
  int port = 0;
};
