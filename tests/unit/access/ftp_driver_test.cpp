/*
 * Drives FtpDriver's connection hooks with an in-memory store and a recording report sender. Each
 * test checks the welcome or refusal a hook returns, and also the order of log lines and reports.
 * The fixture sends every logger line into the same event list as the reports, so that order is
 * fixed by the tests. Blocked addresses are JSON entries in the store's block-list bucket. A
 * driver without a store admits every client.
 */
#include "access/ftp_driver.h"

#include <gtest/gtest.h>

#include "access/fake_key_value_store.h"
#include "access/recording_report_sender.h"
#include "common/logger.h"

namespace {

class FtpDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines join the reports in one list, without their time stamp.
    setLogSinkForTesting([this](std::string_view line) {
      // A log line is taken as a 20-character time stamp, the text and a newline, and the
      // substring keeps only the text.
      ASSERT_GE(line.size(), 20u);
      ASSERT_EQ('\n', line.back());
      reports.events.push_back("log " + std::string(line.substr(20, line.size() - 21)));
    });
  }
  void TearDown() override { setLogSinkForTesting(nullptr); }

  // Each call builds a new driver on port 2121 that writes to the fixture's shared report list.
  FtpDriver driver(std::shared_ptr<KeyValueStore> ipBlocker) {
    FtpDriverDeps deps;
    deps.portNumber = 2121;
    deps.ipBlockerStore = std::move(ipBlocker);
    deps.reports = &reports;
    return FtpDriver(deps);
  }

  RecordingReportSender reports;
  std::shared_ptr<FakeKeyValueStore> store = std::make_shared<FakeKeyValueStore>();
  const FtpSessionInfo client{"192.0.2.7", 51234};
};

TEST_F(FtpDriverTest, AdmittedClientIsWelcomedWithItsAddress) {
  // A block entry for a neighbouring address does not refuse this client, since the match is on
  // the client's own address.
  store->put("fail2ban_blocked", "192.0.2.8", R"({"scope":"SYSTEM"})");
  Welcome welcome = driver(store).ClientConnected(client);

  EXPECT_EQ("192.0.2.7", welcome.text);
  EXPECT_FALSE(welcome.failure.has_value());
  EXPECT_EQ(std::vector<std::string>{"log [FTP] Connection from: 192.0.2.7"}, reports.events);
}

TEST_F(FtpDriverTest, RefusedClientIsLoggedAndReportedBeforeTheRefusal) {
  store->put("fail2ban_blocked", "192.0.2.7", R"({"scope":"SYSTEM"})");
  FtpDriver hooks = driver(store);
  Welcome welcome = hooks.ClientConnected(client);
  hooks.ClientDisconnected(client);

  EXPECT_EQ("", welcome.text);
  ASSERT_TRUE(welcome.failure.has_value());
  EXPECT_EQ("access denied: your IP has been blocked", welcome.failure->text);
  // The refusal is logged and then reported as activity before ClientConnected returns. The
  // disconnect hook still logs afterwards, with address and port.
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] Connection from: 192.0.2.7",
                "log [FTP] Blocked connection from: 192.0.2.7",
                "activity type=FTP ip=192.0.2.7 message=Connection blocked by IP Blocker",
                "log [FTP] Client disconnected: 192.0.2.7:51234",
            }),
            reports.events);
}

TEST_F(FtpDriverTest, WithoutStoreEveryClientIsAdmitted) {
  Welcome welcome = driver(nullptr).ClientConnected(FtpSessionInfo{"2001:db8::7", 40000});
  EXPECT_EQ("2001:db8::7", welcome.text);
  EXPECT_FALSE(welcome.failure.has_value());
}

TEST_F(FtpDriverTest, DisconnectionShowsIpv6InBrackets) {
  // An IPv6 address is put in brackets when it is joined to a port, so the last colon clearly
  // starts the port.
  driver(store).ClientDisconnected(FtpSessionInfo{"2001:db8::7", 40000});
  EXPECT_EQ(std::vector<std::string>{"log [FTP] Client disconnected: [2001:db8::7]:40000"}, reports.events);
}

TEST_F(FtpDriverTest, UserCommandIsLoggedQuotedAndReported) {
  const FtpSessionInfo v6{"2001:db8::7", 40000};
  // The log line quotes the user name with its quotes and tab escaped, while the activity report
  // carries it raw in single quotes. An empty name is still logged and reported, and both calls
  // return a value.
  EXPECT_TRUE(driver(store).PreAuthUser(v6, "ann \"x\"\t<&>").has_value());
  EXPECT_TRUE(driver(store).PreAuthUser(client, "").has_value());
  EXPECT_EQ((std::vector<std::string>{
                R"(log [FTP] Login attempt: user="ann \"x\"\t<&>" from=[2001:db8::7]:40000)",
                "activity type=FTP ip=[2001:db8::7]:40000 message=Login attempt by 'ann \"x\"\t<&>'",
                R"(log [FTP] Login attempt: user="" from=192.0.2.7:51234)",
                "activity type=FTP ip=192.0.2.7:51234 message=Login attempt by ''",
            }),
            reports.events);
}

// The listener takes every IPv4 interface on the configured port. The passive range 30000 to
// 30100, the zero timeouts and the empty banner and host are fixed. GetTLSConfig succeeds with a
// null config.
TEST_F(FtpDriverTest, SettingsListenOnEveryAddressWithTheConfiguredPort) {
  auto settings = driver(store).GetSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ("0.0.0.0:2121", settings->listenAddr);
  EXPECT_EQ(30000, settings->passivePortStart);
  EXPECT_EQ(30100, settings->passivePortEnd);
  EXPECT_EQ(0, settings->idleTimeoutSeconds);
  EXPECT_EQ(0, settings->connectionTimeoutSeconds);
  EXPECT_EQ("", settings->banner);
  EXPECT_EQ("", settings->publicHost);

  auto tls = driver(store).GetTLSConfig();
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(nullptr, *tls);
}

}  // namespace
