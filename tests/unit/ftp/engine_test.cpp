// The engine as a client sees it: greeting, dispatch, login, the transfer
// thread machinery and the idle time-out, with fake hooks.
#include <stdexcept>

#include "engine_fixture.h"
#include "ftp/control/session.h"

namespace {
// A transfer command that holds until the test opens the gate.
struct Gate {
  // mu guards open, and cv wakes any handleSLOW waiting on it. There is one Gate for the whole
  // file, so Engine::SetUp closes it and TearDown opens it around every test.
  std::mutex mu;
  std::condition_variable cv;
  // Starts closed. handleSLOW holds its transfer until a test sets this to true.
  bool open = false;
  // Sets open under the lock and wakes every waiter. Called in TearDown as well, so a test that
  // stops early does not leave a SLOW handler blocked for its full 20 seconds.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Called from SetUp so that a gate left open by the previous test does not let SLOW finish at
  // once.
  void reset() {
    std::lock_guard lock(mu);
    open = false;
  }
} gate;

// Replies 150 first, so a test can tell the transfer has started, then blocks until the gate
// opens. The 20-second bound lets the handler finish even if no test ever releases the gate, and
// it still sends 226 then.
Status handleSLOW(Session& s, const std::string& arg) {
  s.reply(150, "slow " + arg);
  std::unique_lock lock(gate.mu);
  // The predicate also covers a release that happened before the wait began: with open already
  // true, wait_for returns at once.
  gate.cv.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; });
  s.reply(226, "slow done");
  return {};
}
// A failed Status from a handler is expected back as "500 Error: boom".
Status handleFAILS(Session&, const std::string&) { return fail("boom"); }
// An exception from a handler is expected as "500 Unhandled internal error: kaput", and later
// commands on the same connection are still answered.
Status handleTHROWS(Session&, const std::string&) { throw std::runtime_error("kaput"); }

const CommandTable& testTable() {
  // A function-local static, so the table is built once and its initialisation is thread-safe
  // under C++ rules.
  static const CommandTable table = [] {
    auto rows = standardCommands();
    // The three flags set how the engine dispatches each row. The tests send FAILS and THROWS
    // before login, and SLOW only after login.
    rows.push_back({"SLOW", handleSLOW, false, true, false});
    rows.push_back({"FAILS", handleFAILS, true, false, false});
    rows.push_back({"THROWS", handleTHROWS, true, false, false});
    return CommandTable(rows);
  }();
  return table;
}

class Engine : public EngineTest {
 protected:
  // Closes the gate before the server starts, so no handler can pass it early.
  void SetUp() override {
    gate.reset();
    startServer(&testTable());
  }
  void TearDown() override {
    // Opens the gate before the base teardown stops the server, so a handler still blocked in SLOW
    // can return instead of holding up the shutdown.
    gate.release();
    EngineTest::TearDown();
  }
};

TEST_F(Engine, GreetsWithTheClientAddress) {
  // QUIT gets 221, and then the server closes the control connection.
  auto c = connect();
  c->send("QUIT\r\n");
  EXPECT_EQ("221 Goodbye\r\n", c->line());
  EXPECT_TRUE(c->closedByServer());
}

TEST_F(Engine, GreetsIPv6ClientsWithTheirAddress) {
  // Stops and joins the fixture's own server so this test can run its own server with different
  // settings.
  server->stop();
  serving.join();
  struct V6Hooks : FakeHooks {
    Result<FtpEngineSettings> GetSettings() override {
      auto s = FakeHooks::GetSettings();
      // Port 0 lets the system pick a free port, which dual.port() reports. The test expects both
      // the IPv6 and the IPv4 loopback client to reach this listener.
      s->listenAddr = "0.0.0.0:0";
      return s;
    }
  };
  V6Hooks v6;
  FtpServer dual(v6);
  ASSERT_TRUE(dual.listen());
  std::thread t([&] { (void)dual.serve(); });
  {
    Client c6(dual.port(), "::1");
    EXPECT_EQ("220 ::1\r\n", c6.line());
    Client c4(dual.port(), "127.0.0.1");
    EXPECT_EQ("220 127.0.0.1\r\n", c4.line());
  }
  // The second argument is a count: one "disconnected" record per client, two in all.
  EXPECT_TRUE(v6.waitFor("disconnected", 2));
  dual.stop();
  t.join();
}

TEST_F(Engine, RefusedClientGetsBare500AndIsDisconnected) {
  // With refuse set, the greeting becomes a 500 with empty text. rest() reads until the server
  // closes the connection.
  hooks.refuse = true;
  Client c(port);
  EXPECT_EQ("500 \r\n", c.rest());
  EXPECT_TRUE(hooks.waitFor("disconnected"));
}

// All the cases run in order on one connection. The verb is uppercased in error text ("NOOP\tx"
// shows as "NOOP\\tX"), so a tab does not separate words. A leading space gives an empty verb. A
// NUL byte and the byte 0xff are shown escaped.
TEST_F(Engine, DispatchReplies) {
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"NOOP", "200 OK\r\n"},
      {"noop with args", "200 OK\r\n"},
      {"PWD", "530 Please login with USER and PASS\r\n"},
      {"HELP", "500 Unknown command \"HELP\"\r\n"},
      {"", "500 Unknown command \"\"\r\n"},
      {" NOOP", "500 Unknown command \"\"\r\n"},
      {"NOOP\tx", "500 Unknown command \"NOOP\\tX\"\r\n"},
      {std::string("NO\0P", 4), "500 Unknown command \"NO\\x00P\"\r\n"},
      {"B\xffR", "500 Unknown command \"B\\xffR\"\r\n"},
      {"XABOR", "530 Please login with USER and PASS\r\n"},
      {"\xff\xf4\xff\xf2" "ABOR", "530 Please login with USER and PASS\r\n"},
      {"SYST", "215 UNIX Type: L8\r\n"},
      {"CLNT curl", "200 Good to know\r\n"},
      {"OPTS UTF8 ON", "200 I'm in UTF8 only anyway\r\n"},
      {"OPTS utf8", "200 I'm in UTF8 only anyway\r\n"},
      {"OPTS HASH SHA-256", "500 Don't know this option\r\n"},
      {"OPTS", "500 Don't know this option\r\n"},
      {"PBSZ 0", "200 Whatever\r\n"},
      {"PROT P", "200 OK\r\n"},
      {"AUTH TLS", "550 Cannot get a TLS config: no TLS configuration is available\r\n"},
      {"FAILS", "500 Error: boom\r\n"},
      {"THROWS", "500 Unhandled internal error: kaput\r\n"},
      {"HASH /a.txt", "530 Please login with USER and PASS\r\n"},
  };
  // Each reply has to arrive before the next line is sent. Later cases after FAILS and THROWS
  // still get their answers, which shows that a failing handler does not end the session.
  auto c = connect();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    c->send(tc.line + "\r\n");
    EXPECT_EQ(tc.reply, c->line());
  }
}

// SITE subcommands are uppercased, and a bare SITE names an empty one. USER while logged in
// answers 331, yet the NOOP after it still gets 200.
TEST_F(Engine, LoggedInRepliesOfSessionAndRefusedCommands) {
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"AVBL /", "202 This extension hasn't been implemented !\r\n"},
      {"SITE FOO bar", "500 Unknown SITE subcommand: FOO\r\n"},
      {"SITE foo", "500 Unknown SITE subcommand: FOO\r\n"},
      {"SITE", "500 Unknown SITE subcommand: \r\n"},
      {"HASH /a.txt", "502 File hash support is disabled\r\n"},
      {"XSHA256 \"a b\"", "502 File hash support is disabled\r\n"},
      {"MD5", "502 File hash support is disabled\r\n"},
      {"COMB t part1 part2", "502 COMB support is disabled\r\n"},
      {"ABOR", "226 ABOR successful; closing transfer connection\r\n"},
      {"USER bob", "331 OK\r\n"},
      {"NOOP", "200 OK\r\n"},  // still logged in after USER
  };
  auto c = login();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    c->send(tc.line + "\r\n");
    EXPECT_EQ(tc.reply, c->line());
  }
}

TEST_F(Engine, FeatListsExactlyTwelveLines) {
  auto c = connect();
  c->send("FEAT\r\n");
  const char* expected[] = {"211- These are my features", " CLNT", " UTF8", " SIZE", " MDTM", " REST STREAM",
                            " EPRT", " EPSV", " MLSD", " MLST", " MFMT", "211 end"};
  for (const char* want : expected) EXPECT_EQ(std::string(want) + "\r\n", c->line());
}

TEST_F(Engine, FailedPassClosesTheConnection) {
  // Both passwords get a 530 and end the session. The password "nil" gets a different reason than
  // a wrong password does.
  for (const char* pass : {"wrong", "nil"}) {
    SCOPED_TRACE(pass);
    auto c = connect();
    c->send(std::string("USER ann\r\nPASS ") + pass + "\r\nNOOP\r\n");
    EXPECT_EQ("331 OK\r\n", c->line());
    EXPECT_EQ(pass == std::string("nil") ? "530 Unexpected exception (driver is nil)\r\n"
                                         : "530 Authentication error: invalid virtual user credentials\r\n",
              c->line());
    // rest() reads until the server closes. An empty result means the pipelined NOOP got no reply
    // at all.
    EXPECT_EQ("", c->rest());  // the NOOP after it is never taken up
    EXPECT_TRUE(c->closedByServer());
  }
}

TEST_F(Engine, StatShowsSessionStatusFramed) {
  auto c = connect();
  c->send("USER ann\r\nPASS secret\r\nSTAT\r\n");
  // These two reads consume the 331 and the 230 from the pipelined login.
  c->line();
  c->line();
  EXPECT_EQ("211-Server status\r\n", c->line());
  const std::string connected = c->line();
  // The server side shows port 0, not the port that was actually bound.
  EXPECT_TRUE(connected.starts_with("Connected to 127.0.0.1:0 from 127.0.0.1:")) << connected;
  // The session has only just started, so its age rounds to 0s.
  EXPECT_TRUE(connected.ends_with(" for 0s\r\n")) << connected;
  EXPECT_EQ("Logged in as ann\r\n", c->line());
  EXPECT_EQ(std::string(kDefaultBanner) + "\r\n", c->line());
  EXPECT_EQ("211 End\r\n", c->line());
}

TEST_F(Engine, LineLimitIsTheReaderBuffer) {
  auto ok = connect();
  // 5 + 4089 = 4094 characters, plus CR LF, makes 4096 bytes, and this line is answered. One more
  // character makes 4097 bytes, which closes the connection with no reply.
  ok->send("NOOP " + std::string(4089, 'x') + "\r\n");  // 4094 characters + CR LF
  EXPECT_EQ("200 OK\r\n", ok->line());

  auto tooLong = connect();
  tooLong->send("NOOP " + std::string(4090, 'x') + "\r\n");
  EXPECT_EQ("", tooLong->rest());
  EXPECT_TRUE(tooLong->closedByServer());
}

TEST_F(Engine, PipelinedLinesAreAnsweredInOrderAndNothingAfterQuit) {
  auto c = connect();
  // The replies come back in order, and the NOOP after QUIT is never answered.
  c->send("NOOP\r\nSYST\r\nQUIT\r\nNOOP\r\n");
  EXPECT_EQ("200 OK\r\n215 UNIX Type: L8\r\n221 Goodbye\r\n", c->rest());
}

TEST_F(Engine, FinalLineWithoutLineFeedBeforeHalfCloseRuns) {
  auto c = connect();
  // "quit" has no line ending. The half-close ends it, and the lowercase verb still runs QUIT.
  c->send("NOOP\r\nquit");
  c->shutdownWrite();
  EXPECT_EQ("200 OK\r\n221 Goodbye\r\n", c->rest());
  EXPECT_TRUE(hooks.waitFor("disconnected"));
  // Exactly one record: QUIT and the end of input together report one disconnect.
  EXPECT_EQ(1, hooks.count("disconnected"));
}

TEST_F(Engine, CarriageReturnInsideALineIsKept) {
  auto c = connect();
  // A lone CR does not end a line, only CR LF does, so the CR stays in the verb and is shown
  // escaped.
  c->send("HE\rLP\r\n");
  EXPECT_EQ("500 Unknown command \"HE\\rLP\"\r\n", c->line());
}

TEST_F(Engine, PriorityCommandsRunBesideATransferOthersWait) {
  auto c = login();
  c->send("SLOW one\r\n");
  EXPECT_EQ("150 slow one\r\n", c->line());
  c->send("STAT\r\n");
  // STAT runs while SLOW is still blocked on the gate.
  EXPECT_EQ("211-Server status\r\n", c->line());  // answered while SLOW holds
  // This loop reads the rest of the multi-line STAT reply.
  while (c->line() != "211 End\r\n") {
  }
  c->send("NOOP\r\n");
  // The argument is a wait in milliseconds. NOOP is queued behind the transfer and only gets its
  // 200 after the 226.
  EXPECT_EQ("", c->line(300));  // held until the transfer ends
  gate.release();
  EXPECT_EQ("226 slow done\r\n", c->line());
  EXPECT_EQ("200 OK\r\n", c->line());
}

TEST_F(Engine, QuitWaitsForTheRunningTransfer) {
  auto c = login();
  c->send("SLOW x\r\n");
  EXPECT_EQ("150 slow x\r\n", c->line());
  // QUIT waits for SLOW to finish. The ABOR sent after it gets no reply, since rest() ends right
  // after the 221.
  c->send("QUIT\r\nABOR\r\n");
  EXPECT_EQ("", c->line(300));
  gate.release();
  EXPECT_EQ("226 slow done\r\n221 Goodbye\r\n", c->rest());
}

class IdleEngine : public Engine {
 protected:
  void SetUp() override {
    // Set before Engine::SetUp starts the server.
    hooks.idleTimeoutSeconds = 1;
    Engine::SetUp();
  }
};

TEST_F(IdleEngine, IdleSessionGets421AndEnds) {
  auto c = connect();
  // The wait of 5000 ms leaves room beyond the 1-second time-out.
  EXPECT_EQ("421 command timeout (1 seconds): closing control connection\r\n", c->line(5000));
  EXPECT_TRUE(c->closedByServer());
  EXPECT_TRUE(hooks.waitFor("disconnected"));
}

TEST_F(IdleEngine, RunningTransferIsNotIdleness) {
  auto c = login();
  c->send("SLOW long\r\n");
  EXPECT_EQ("150 slow long\r\n", c->line());
  // No 421 arrives in 2.5 s while SLOW holds. The idle clock only runs again once the transfer has
  // ended and a command has been answered.
  EXPECT_EQ("", c->line(2500));  // more than twice the idle time-out
  gate.release();
  EXPECT_EQ("226 slow done\r\n", c->line());
  c->send("NOOP\r\n");
  EXPECT_EQ("200 OK\r\n", c->line());
  EXPECT_EQ("421 command timeout (1 seconds): closing control connection\r\n", c->line(5000));
}

TEST_F(Engine, SessionEndsWhileTransferRuns) {
  {
    auto c = login();
    c->send("SLOW x\r\n");
    EXPECT_EQ("150 slow x\r\n", c->line());
  }  // client goes away
  // The disconnect is reported while the handler is still waiting on the gate.
  EXPECT_TRUE(hooks.waitFor("disconnected"));
  gate.release();
}

// Covers a port above 65535, a negative port, and a port that is already bound. Each fails
// listen() with its full message and an error cause of kind Network.
TEST(EngineListen, InvalidPortAndPortInUseFailWithNetworkError) {
  struct PortHooks : FakeHooks {
    std::string addr;
    Result<FtpEngineSettings> GetSettings() override {
      auto s = FakeHooks::GetSettings();
      s->listenAddr = addr;
      return s;
    }
  };
  PortHooks first;
  // This server holds a loopback port so that the third case collides with it.
  first.addr = "127.0.0.1:0";
  FtpServer a(first);
  ASSERT_TRUE(a.listen());
  struct Case {
    std::string addr, prefix;
  } cases[] = {
      {"0.0.0.0:70000", "could not create listener: network error: cannot listen on main port: listen tcp 0.0.0.0:70000: address 70000: invalid port"},
      {"0.0.0.0:-1", "could not create listener: network error: cannot listen on main port: listen tcp 0.0.0.0:-1: address -1: invalid port"},
      {"127.0.0.1:" + std::to_string(a.port()), "could not create listener: network error: cannot listen on main port: listen tcp 127.0.0.1:" + std::to_string(a.port()) + ": bind: address already in use"},
  };
  for (const auto& tc : cases) {
    PortHooks h;
    h.addr = tc.addr;
    FtpServer s(h);
    auto st = s.listen();
    // The failed Status carries the message in text and the underlying error in cause.
    ASSERT_FALSE(st);
    EXPECT_EQ(tc.prefix, st.error().text);
    EXPECT_EQ(ErrorKind::Network, st.error().cause->kind);
  }
}
}  // namespace
