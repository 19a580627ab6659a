/*
 * Tests that startFtpServer returns an error beginning "could not create listener" when it cannot
 * listen on its main port, either because another socket already listens there or because the
 * number lies outside the TCP port range. A log sink captures each line, so the tests can also
 * check that the start-up line and the passive range are logged before the failure.
 * ListenOnlyHooks supplies only the settings; its other callbacks return empty or failing results
 * because no session is ever opened.
 */
#include "startup/start_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/logger.h"

namespace {

// Hooks that only name the listen address; no client ever connects.
class ListenOnlyHooks : public FtpServerHooks {
 public:
  explicit ListenOnlyHooks(std::string listenAddr) : listenAddr_(std::move(listenAddr)) {}

  // The passive range 30000-30100 reappears word for word in the expected log lines of both tests.
  Result<FtpEngineSettings> GetSettings() override {
    FtpEngineSettings s;
    s.listenAddr = listenAddr_;
    s.passivePortStart = 30000;
    s.passivePortEnd = 30100;
    return s;
  }
  Welcome ClientConnected(const FtpSessionInfo&) override { return {"", std::nullopt}; }
  void ClientDisconnected(const FtpSessionInfo&) override {}
  Status PreAuthUser(const FtpSessionInfo&, const std::string&) override { return {}; }
  Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo&, const std::string&,
                                                  const std::string&) override {
    return fail("unused");
  }
  Result<std::shared_ptr<TlsConfig>> GetTLSConfig() override { return std::shared_ptr<TlsConfig>(); }

 private:
  std::string listenAddr_;
};

class StartServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each captured line loses its first 20 characters and its last one, so the expectations
    // compare message text alone; every logged line must be at least 21 characters long for substr
    // to work.
    setLogSinkForTesting([this](std::string_view line) { logged_.emplace_back(line.substr(20, line.size() - 21)); });
  }
  // Removing the sink here stops later tests from writing into this fixture's destroyed vector.
  void TearDown() override { setLogSinkForTesting(nullptr); }

  std::vector<std::string> logged_;
};

TEST_F(StartServerTest, PortInUseIsAListeningError) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // A zeroed address means any interface and port 0, so the kernel picks a free port.
  ASSERT_EQ(0, ::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(taken, 1));
  // getsockname reads back the kernel's choice; sin_port is in network byte order, hence ntohs.
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  ListenOnlyHooks hooks("0.0.0.0:" + std::to_string(port));
  // The port is still held by taken at this point, so the server's listen on it must fail.
  const Status served = startFtpServer(hooks, port);
  ::close(taken);

  ASSERT_FALSE(served);
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(0u, served.error().text.rfind("could not create listener: network error: cannot listen on main port: ", 0))
      << served.error().text;
  // The logged address holds only the port that was passed in, with no host part from listenAddr.
  EXPECT_EQ((std::vector<std::string>{"[FTP] Starting FTP server on :" + std::to_string(port),
                                      "[FTP] Passive port range: 30000-30100"}),
            logged_);
}

TEST_F(StartServerTest, PortOutOfRangeIsAListeningError) {
  // Both values lie outside 0-65535 and must fail before anything is bound.
  for (const int64_t port : {int64_t{70000}, int64_t{-1}}) {
    // Clearing keeps the first round's log lines out of the second round's comparison.
    logged_.clear();
    ListenOnlyHooks hooks("0.0.0.0:" + std::to_string(port));
    const Status served = startFtpServer(hooks, port);

    ASSERT_FALSE(served) << port;
    EXPECT_EQ(0u, served.error().text.rfind("could not create listener: ", 0)) << served.error().text;
    EXPECT_EQ((std::vector<std::string>{"[FTP] Starting FTP server on :" + std::to_string(port),
                                        "[FTP] Passive port range: 30000-30100"}),
              logged_);
  }
}

}  // namespace
