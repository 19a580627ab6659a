// Transfers cut short: ABOR, STAT beside a running transfer, a client
// that stalls or drops the data connection.
#include <netinet/tcp.h>

#include <chrono>
#include <thread>

#include "transfer_fixture.h"

namespace {
// Large enough that no socket buffer swallows it: a transfer of it runs
// until the client reads or something cuts it.
constexpr off_t kLongFile = off_t{1} << 30;


class LongTransfer : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    makeSparseFile("big.bin", kLongFile);
  }
  // A RETR of big.bin that has passed its 150 and now waits for the
  // client to read.
  int startLongRetr(Client& c) {
    c.send("TYPE I\r\n");
    EXPECT_EQ("200 Type set to binary\r\n", c.line());
    const int data = passive(c);
    c.send("RETR big.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c.line());
    return data;
  }
};

TEST_F(LongTransfer, AborStopsARunningRetr) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "sendfile" : "read/write");
    hooks.nativeFds = native;
    auto c = login();
    const int data = startLongRetr(*c);
    c->send("ABOR\r\nNOOP\r\n");
    EXPECT_EQ("426 Connection closed; transfer aborted\r\n", c->line());
    EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());
    EXPECT_EQ("200 OK\r\n", c->line());  // nothing from the RETR comes between
    ::close(data);
  }
}

TEST_F(LongTransfer, AborStopsARunningStor) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "splice" : "read/write");
    hooks.nativeFds = native;
    auto c = login();
    c->send("TYPE I\r\n");
    c->line();
    const int data = passive(*c);
    c->send(native ? "STOR up.bin\r\n" : "APPE up.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    sendAllBytes(data, patternBytes(100000));
    c->send("ABOR\r\nNOOP\r\n");
    EXPECT_EQ("426 Connection closed; transfer aborted\r\n", c->line());
    EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());
    EXPECT_EQ("200 OK\r\n", c->line());
    ::close(data);
  }
}

TEST_F(TransferTest, AborWithoutTransfer) {
  writeFile("f.txt", "x");
  auto c = login();
  c->send("ABOR\r\n");
  EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());

  // After PASV: the listener goes, and the next RETR has no setup.
  const int p = passivePort(*c);
  c->send("ABOR\r\n");
  EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());
  c->send("RETR f.txt\r\n");
  EXPECT_EQ("550 unable to open transfer: no transfer connection\r\n", c->line());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_NE(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ::close(fd);
}

TEST_F(LongTransfer, StatShowsTheRunningTransfer) {
  auto c = login();
  const int data = startLongRetr(*c);
  c->send("STAT\r\n");
  EXPECT_EQ("211-Server status\r\n", c->line());
  EXPECT_TRUE(c->line().starts_with("Connected to 127.0.0.1:0 from 127.0.0.1:"));
  EXPECT_EQ("Logged in as ann\r\n", c->line());
  EXPECT_EQ("Transfer connection open\r\n", c->line());
  EXPECT_EQ("RETR big.bin\r\n", c->line());
  EXPECT_EQ(std::string(kDefaultBanner) + "\r\n", c->line());
  EXPECT_EQ("211 End\r\n", c->line());
  c->send("ABOR\r\n");
  EXPECT_EQ("426 Connection closed; transfer aborted\r\n", c->line());
  EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());
  ::close(data);
}

TEST_F(LongTransfer, ClientDroppingTheDataConnectionFailsTheRetr) {
  auto c = login();
  const int data = startLongRetr(*c);
  char buf[4096];
  EXPECT_GT(::recv(data, buf, sizeof buf, 0), 0);
  const linger reset{1, 0};
  setsockopt(data, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(data);
  const std::string reply = c->line();
  EXPECT_TRUE(reply.starts_with("550 Issue during transfer: network error: error transferring data: write: "))
      << reply;
}

class SlowDataConnection : public TransferTest {
 protected:
  void SetUp() override {
    hooks.connectionTimeoutSeconds = 3;
    TransferTest::SetUp();
  }
};

// STAT waits while a transfer waits for its data connection, and then
// tells how old the session is at that moment.
TEST_F(SlowDataConnection, StatAfterTheWaitTellsTheSessionsAgeThen) {
  writeFile("f.txt", "x");
  auto c = login();
  passivePort(*c);
  c->send("RETR f.txt\r\n");
  // Let the transfer start waiting for its data connection first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c->send("STAT\r\n");
  const std::string refused = c->line(10000);
  EXPECT_TRUE(refused.starts_with("425 ")) << refused;
  EXPECT_EQ("211-Server status\r\n", c->line());
  const std::string connected = c->line();
  const auto age = std::stoi(connected.substr(connected.rfind(' ') + 1));
  EXPECT_GE(age, 3) << connected;
}

class StalledTransfer : public LongTransfer {
 protected:
  void SetUp() override {
    hooks.dataIdleTimeoutSeconds = 1;
    LongTransfer::SetUp();
  }
};

TEST_F(StalledTransfer, RetrToAClientThatStopsReading) {
  auto c = login();
  const int data = startLongRetr(*c);
  EXPECT_EQ("550 Issue during transfer: network error: error transferring data: write: i/o timeout\r\n",
            c->line(30000));
  ::close(data);
}

TEST_F(StalledTransfer, StorFromAClientThatSendsNothing) {
  for (const char* type : {"I", "A"}) {
    SCOPED_TRACE(type);
    auto c = login();
    c->send(std::string("TYPE ") + type + "\r\n");
    c->line();
    const int data = passive(*c);
    c->send("STOR up.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    sendAllBytes(data, "some bytes, then nothing");
    EXPECT_EQ("550 Issue during transfer: network error: error transferring data: read: i/o timeout\r\n",
              c->line(10000));
    ::close(data);
    EXPECT_EQ("some bytes, then nothing", readFile("up.bin"));  // what came is kept
  }
}
}  // namespace
