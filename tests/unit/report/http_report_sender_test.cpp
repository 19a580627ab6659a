/*
 * Drives HttpReportSender against FakeHttpService and checks the exact requests it produces. The
 * tests cover the path, JSON body and headers of both report kinds, reuse of one connection,
 * replacement of a connection the service closed, giving up on a silent or absent service,
 * ignoring proxy variables, and concurrent callers. The fixture routes the logger into a vector,
 * so every test also proves that reports log nothing. Each test reads service.requests() right
 * after the report call returns, so each relies on the request having been received by then.
 */
#include "report/http_report_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "fake_http_service.h"

namespace {

using namespace std::chrono_literals;

// Reports must never write a log line; every test checks that.
class HttpReportSenderTest : public testing::Test {
 protected:
  // The sink is removed before the check so no later line lands in the fixture's vector.
  // logged_.front() is evaluated only when the expectation fails, that is, when the vector is not
  // empty.
  void SetUp() override {
    setLogSinkForTesting([this](std::string_view line) { logged_.emplace_back(line); });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    EXPECT_TRUE(logged_.empty()) << logged_.front();
  }

  // Runs fn on another thread; false if it has not returned after a bound
  // far above any time-out of the sender. A request still hanging then is
  // released by closing the service's connections, so the test can end.
  static bool returns(std::function<void()> fn, FakeHttpService* service = nullptr) {
    // The future returned by std::async waits in its destructor for fn to finish. So when fn
    // hangs, closing the service's connections is what lets returns itself come back.
    auto done = std::async(std::launch::async, std::move(fn));
    const bool returned = done.wait_for(10s) == std::future_status::ready;
    if (!returned && service != nullptr) service->closeConnections();
    return returned;
  }

  std::vector<std::string> logged_;
};

TEST_F(HttpReportSenderTest, ActivityEntryIsPostedAsJson) {
  FakeHttpService service;
  HttpReportSender sender(service.baseUrl(), {});
  sender.reportActivityLog("FTP", "192.0.2.7:51234", "Login attempt by 'a\"<b>&'");

  const auto requests = service.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST /api/internal/log/add HTTP/1.1", requests[0].requestLine);
  EXPECT_EQ("application/json", requests[0].headers.at("content-type"));
  EXPECT_EQ(R"({"ip":"192.0.2.7:51234","message":"Login attempt by 'a\"\u003cb\u003e\u0026'","type":"FTP"})",
            requests[0].body);
}

// The multi-byte sequences pass through unescaped and the line feed becomes \n; the keys are
// sorted as message, notify_type, username.
TEST_F(HttpReportSenderTest, NotificationIsPostedAsJson) {
  FakeHttpService service;
  HttpReportSender sender(service.baseUrl(), {});
  sender.reportNotification("owner", "\xe2\x9c\x85 *FTP Login Success*\n\xf0\x9f\x91\xa4 User: `ann`", "login_ftp");

  const auto requests = service.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST /api/internal/notify HTTP/1.1", requests[0].requestLine);
  EXPECT_EQ("application/json", requests[0].headers.at("content-type"));
  EXPECT_EQ(
      "{\"message\":\"\xe2\x9c\x85 *FTP Login Success*\\n\xf0\x9f\x91\xa4 User: `ann`\","
      "\"notify_type\":\"login_ftp\",\"username\":\"owner\"}",
      requests[0].body);
}

// The 35 extra bytes are the JSON around the message, {"ip":"","message":"","type":"FTP"}. Any
// header name outside the four allowed, such as an Expect header, fails the loop.
TEST_F(HttpReportSenderTest, SendsNoHeadersOfItsOwnBeyondContentType) {
  FakeHttpService service;
  HttpReportSender sender(service.baseUrl(), {});
  // Large enough that curl would otherwise ask for "100-continue".
  sender.reportActivityLog("FTP", "", std::string(2 * 1024 * 1024, 'x'));

  const auto requests = service.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(2u * 1024 * 1024 + 35, requests[0].body.size());
  const std::set<std::string> allowed = {"host", "user-agent", "content-length", "content-type"};
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_TRUE(allowed.count(name)) << name << ": " << value;
  }
}

// Two reports of different kinds arriving over a single accepted connection show that the sender
// keeps its connection between calls.
TEST_F(HttpReportSenderTest, ConnectionIsKeptForTheNextReport) {
  FakeHttpService service;
  HttpReportSender sender(service.baseUrl(), {});
  sender.reportActivityLog("FTP", "", "first");
  sender.reportNotification("owner", "second", "login_ftp");

  EXPECT_EQ(2u, service.requests().size());
  EXPECT_EQ(1, service.connectionsAccepted());
}

// Exactly two requests over one connection show that a 500 answer is neither retried nor a reason
// to drop the connection.
TEST_F(HttpReportSenderTest, ErrorStatusChangesNothing) {
  FakeHttpService service(ServiceBehaviour::Answer, 500);
  HttpReportSender sender(service.baseUrl(), {});
  sender.reportActivityLog("FTP", "", "first");
  sender.reportActivityLog("FTP", "", "second");

  const auto requests = service.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(R"({"ip":"","message":"second","type":"FTP"})", requests[1].body);
  EXPECT_EQ(1, service.connectionsAccepted());
}

// The service shuts each connection down after answering, and the sleep lets the sender see that
// close. The second report must then arrive on a new connection, giving a count of 2, rather than
// being lost.
TEST_F(HttpReportSenderTest, ConnectionClosedByTheServiceIsReplaced) {
  FakeHttpService service(ServiceBehaviour::AnswerThenClose);
  HttpReportSender sender(service.baseUrl(), {});
  sender.reportActivityLog("FTP", "", "first");
  std::this_thread::sleep_for(50ms);  // let the close arrive before the next report
  sender.reportActivityLog("FTP", "", "second");

  const auto requests = service.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(R"({"ip":"","message":"second","type":"FTP"})", requests[1].body);
  EXPECT_EQ(2, service.connectionsAccepted());
}

// The request is recorded but never answered, so returning within the 10 s bound means the sender
// gives up on its own.
TEST_F(HttpReportSenderTest, ServiceThatNeverAnswersIsAbandoned) {
  FakeHttpService service(ServiceBehaviour::NeverAnswer);
  HttpReportSender sender(service.baseUrl(), {});
  EXPECT_TRUE(returns([&] { sender.reportActivityLog("FTP", "", "hung"); }, &service));
  EXPECT_EQ(1u, service.requests().size());
}

// Nothing listens on the port, so connecting fails. Both report kinds must still return within the
// bound, and the fixture checks that nothing was logged.
TEST_F(HttpReportSenderTest, NothingListeningIsIgnored) {
  HttpReportSender sender("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()), {});
  EXPECT_TRUE(returns([&] {
    sender.reportActivityLog("FTP", "", "lost");
    sender.reportNotification("owner", "lost", "login_ftp");
  }));
}

// Both proxy variables point at a port with no listener, and no_proxy is empty, so the request
// reaching the service shows the sender connected directly. The sender lives in its own block so
// its whole lifetime falls while the variables are set.
TEST_F(HttpReportSenderTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  FakeHttpService service;
  const int deadProxy = unusedLoopbackPort();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(deadProxy);
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("HTTP_PROXY", proxy.c_str(), 1);
  setenv("no_proxy", "", 1);
  {
    HttpReportSender sender(service.baseUrl(), {});
    sender.reportActivityLog("FTP", "", "direct");
  }
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("no_proxy");
  EXPECT_EQ(1u, service.requests().size());
}

// 6 threads send 20 distinct messages each. Each message is recovered by cutting the fixed JSON
// prefix and suffix off the body, and the two multisets are compared, so a lost or duplicated
// report fails whatever the arrival order. The connection bound allows at most one connection per
// calling thread.
TEST_F(HttpReportSenderTest, ConcurrentReportsAllArrive) {
  FakeHttpService service;
  HttpReportSender sender(service.baseUrl(), {});
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  std::multiset<std::string> sent;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) sent.insert("t" + std::to_string(t) + "-" + std::to_string(i));
    threads.emplace_back([&sender, t] {
      for (int i = 0; i < kEach; ++i) {
        sender.reportActivityLog("FTP", "", "t" + std::to_string(t) + "-" + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::multiset<std::string> received;
  for (const auto& r : service.requests()) {
    const std::string prefix = R"({"ip":"","message":")";
    received.insert(r.body.substr(prefix.size(), r.body.size() - prefix.size() - std::string(R"(","type":"FTP"})").size()));
  }
  EXPECT_EQ(sent, received);
  EXPECT_LE(service.connectionsAccepted(), kThreads);
}

}  // namespace
