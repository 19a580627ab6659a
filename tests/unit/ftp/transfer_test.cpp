// RETR, STOR and APPE as a client sees them: replies, bytes on the data
// connection, file contents, restart offsets, transfer types, active and
// passive connections.
#include <unistd.h>

#include "transfer_fixture.h"

namespace {
// The cases run in order on one session, so each reply depends on the type left by earlier lines.
// REST is refused under ASCII, accepted once binary is set (even after later refused TYPEs), and
// refused again after TYPE l7. "REST  1" has two spaces, so its argument is " 1". Under ASCII,
// "REST abc" still gets the parse error, so parsing comes before the type check.
TEST_F(TransferTest, TypeAndRestReplies) {
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"REST 100", "501 Resuming transfers not allowed in ASCII mode\r\n"},  // a session starts in ASCII
      {"TYPE L 8", "200 Type set to binary\r\n"},
      {"TYPE A N", "200 Type set to ASCII\r\n"},
      {"TYPE i", "200 Type set to binary\r\n"},
      {"TYPE E", "504 Unsupported transfer type\r\n"},
      {"TYPE", "504 Unsupported transfer type\r\n"},
      {"TYPE A T", "504 Unsupported transfer type\r\n"},
      {"REST 100", "350 OK\r\n"},  // still binary after the refused TYPEs
      {"REST -5", "350 OK\r\n"},
      {"REST abc", "550 Couldn't parse size: strconv.ParseInt: parsing \"abc\": invalid syntax\r\n"},
      {"REST 9223372036854775808",
       "550 Couldn't parse size: strconv.ParseInt: parsing \"9223372036854775808\": value out of range\r\n"},
      {"REST  1", "550 Couldn't parse size: strconv.ParseInt: parsing \" 1\": invalid syntax\r\n"},
      {"TYPE l7", "200 Type set to ASCII\r\n"},
      {"REST abc", "550 Couldn't parse size: strconv.ParseInt: parsing \"abc\": invalid syntax\r\n"},
      {"REST 1", "501 Resuming transfers not allowed in ASCII mode\r\n"},
  };
  auto c = login();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    c->send(tc.line + "\r\n");
    EXPECT_EQ(tc.reply, c->line());
  }
}

// Binary copies through sendfile and splice, and through plain reads and
// writes when the file system offers no descriptor.
TEST_F(TransferTest, BinaryCopiesAreExactWithAndWithoutZeroCopy) {
  // 3 MiB plus 17 leaves an odd tail past any power-of-two chunk size.
  const std::string big = patternBytes(3 * 1024 * 1024 + 17);
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "sendfile/splice" : "read/write");
    // This takes effect at the next login, because AuthUser reads nativeFds when it builds the
    // file system.
    hooks.nativeFds = native;
    writeFile("big.bin", big);
    ::unlink(path("copy.bin").c_str());
    auto c = login();
    c->send("TYPE I\r\n");
    EXPECT_EQ("200 Type set to binary\r\n", c->line());

    int data = passive(*c);
    c->send("RETR big.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    // EXPECT_TRUE on == keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(readToEnd(data) == big);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    ::close(data);

    // STOR empties its target through the descriptor, so without one the
    // first copy is an APPE as well.
    data = passive(*c);
    c->send(native ? "STOR /sub/../copy.bin\r\n" : "APPE /sub/../copy.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    sendAllBytes(data, big);
    ::close(data);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    // The dotted path must resolve to copy.bin in the root for this to match.
    EXPECT_TRUE(readFile("copy.bin") == big);

    data = passive(*c);
    c->send("APPE copy.bin\r\n");  // splice refuses files opened for appending
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    sendAllBytes(data, big);
    ::close(data);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    // Appending the same 3 MiB doubles the file.
    EXPECT_TRUE(readFile("copy.bin") == big + big);
  }
}

// Each command runs with an empty upload. shutdown(SHUT_WR) sends end of data for STOR and APPE,
// and readToEnd drains RETR's output.
TEST_F(TransferTest, OpenFlagsPerCommand) {
  writeFile("f.txt", "0123456789");
  auto c = login();
  c->send("TYPE I\r\n");
  c->line();
  for (const char* cmd : {"RETR", "STOR", "APPE"}) {
    const int data = passive(*c);
    c->send(std::string(cmd) + " f.txt\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    ::shutdown(data, SHUT_WR);
    readToEnd(data);
    ::close(data);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  }
  // RETR opens with no flags. STOR and APPE each open once with their own flags.
  EXPECT_EQ(1, hooks.count("openfile /f.txt 0x0"));
  EXPECT_EQ(1, hooks.count("openfile /f.txt 0x41"));  // STOR empties the file only after its 150
  EXPECT_EQ(1, hooks.count("openfile /f.txt 0x441"));
  // The zero-byte STOR emptied the file, and the zero-byte APPE then added nothing.
  EXPECT_EQ("", readFile("f.txt"));
}

// REST 100 makes the first RETR send bytes 100..249, 150 bytes. The offset is then cleared, so the
// second RETR sends all 250.
TEST_F(TransferTest, RestartOffsetAppliesToTheNextTransferOnly) {
  const std::string file = patternBytes(250);
  writeFile("f.bin", file);
  auto c = login();
  c->send("TYPE I\r\nREST 100\r\n");
  EXPECT_EQ("200 Type set to binary\r\n", c->line());
  EXPECT_EQ("350 OK\r\n", c->line());
  for (const std::string& want : {file.substr(100), file}) {
    const int data = passive(*c);
    c->send("RETR f.bin\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    EXPECT_TRUE(readToEnd(data) == want);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    ::close(data);
  }
}

TEST_F(TransferTest, RestartedStorOverwritesInPlace) {
  writeFile("ten.txt", "0123456789");
  auto c = login();
  c->send("TYPE I\r\nREST 4\r\n");
  // This is the TYPE reply.
  c->line();
  EXPECT_EQ("350 OK\r\n", c->line());
  const int data = passive(*c);
  c->send("STOR ten.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  sendAllBytes(data, "abc");
  ::close(data);
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  // Offset 4 overwrites bytes 4..6 with "abc" and keeps bytes 7..9, so nothing is truncated.
  EXPECT_EQ("0123abc789", readFile("ten.txt"));
}

// APPE writes at the end despite REST 4, giving 13 bytes. The RETR that follows returns the whole
// file, which shows the offset was cleared.
TEST_F(TransferTest, AppeIgnoresAndConsumesTheRestartOffset) {
  writeFile("ten.txt", "0123456789");
  auto c = login();
  c->send("TYPE I\r\nREST 4\r\n");
  c->line();
  EXPECT_EQ("350 OK\r\n", c->line());
  int data = passive(*c);
  c->send("APPE ten.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  sendAllBytes(data, "abc");
  ::close(data);
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  EXPECT_EQ("0123456789abc", readFile("ten.txt"));

  data = passive(*c);
  c->send("RETR ten.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  EXPECT_EQ("0123456789abc", readToEnd(data));
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  ::close(data);
}

TEST_F(TransferTest, FailuresBeforeTheDataConnection) {
  writeFile("f.txt", "content");
  auto c = login();
  c->send("TYPE I\r\n");
  c->line();
  // One passive setup serves every case. The final RETR reuses data, proving that failures before
  // the data connection leave the setup in place.
  const int data = passive(*c);
  const std::string host = hooks.root;
  struct Case {
    std::string lines, reply;
  } cases[] = {
      {"RETR missing.txt", "550 Could not access file: driver error: calling OpenFile: open " + host +
                               "/missing.txt: no such file or directory\r\n"},
      {"STOR no/such/dir.txt", "550 Could not access file: driver error: calling OpenFile: open " + host +
                                   "/no/such/dir.txt: no such file or directory\r\n"},
      {"REST -5\r\nRETR f.txt", "550 Could not seek file: seek " + host + "/f.txt: invalid argument\r\n"},
      {"REST -5\r\nSTOR f.txt", "550 Could not seek file: seek " + host + "/f.txt: invalid argument\r\n"},
      // A failed open consumes the offset too.
      {"REST -5\r\nRETR missing.txt", "550 Could not access file: driver error: calling OpenFile: open " + host +
                                          "/missing.txt: no such file or directory\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.lines);
    c->send(tc.lines + "\r\n");
    if (tc.lines.starts_with("REST")) {
      // A REST line gets its 350 before the transfer command's reply.
      EXPECT_EQ("350 OK\r\n", c->line());
    }
    EXPECT_EQ(tc.reply, c->line());
  }
  // The STOR that failed at its seek left the content intact, so the seek comes before the file is
  // emptied.
  EXPECT_EQ("content", readFile("f.txt"));
  // The passive setup is still there for the next transfer, and no offset is left.
  c->send("RETR f.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  EXPECT_EQ("content", readToEnd(data));
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  ::close(data);
}

TEST_F(TransferTest, StorWithoutDataConnectionLeavesTheFileAlone) {
  writeFile("keep.txt", "precious content");
  auto c = login();
  c->send("STOR keep.txt\r\n");
  // With neither PASV nor PORT set, the transfer fails here, after the open but before the content
  // is emptied.
  EXPECT_EQ("550 unable to open transfer: no transfer connection\r\n", c->line());
  EXPECT_EQ("precious content", readFile("keep.txt"));
  EXPECT_EQ(1, hooks.count("openfile /keep.txt 0x41"));  // opened (and so logged as an upload) all the same

  // With a data connection the old content goes.
  const int data = passive(*c);
  c->send("STOR keep.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  sendAllBytes(data, "new");
  ::close(data);
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  EXPECT_EQ("new", readFile("keep.txt"));
}

TEST_F(TransferTest, EmptyFilesBothWays) {
  writeFile("empty", "");
  auto c = login();
  // No TYPE is sent, so both directions run in the session's default ASCII mode.
  int data = passive(*c);
  c->send("RETR empty\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  EXPECT_EQ("", readToEnd(data));
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  ::close(data);

  data = passive(*c);
  c->send("STOR new-empty\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  ::close(data);
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  // An upload of zero bytes still creates the file.
  EXPECT_EQ(0, ::access(path("new-empty").c_str(), F_OK));
}

// Opening a directory succeeds, so the 150 is sent. The following read fails with "is a
// directory", and the data connection closes with no bytes, in both types.
TEST_F(TransferTest, RetrOfADirectoryFailsAfterThe150) {
  ASSERT_EQ(0, ::mkdir(path("dir").c_str(), 0755));
  for (const char* type : {"I", "A"}) {
    SCOPED_TRACE(type);
    auto c = login();
    c->send(std::string("TYPE ") + type + "\r\n");
    c->line();
    const int data = passive(*c);
    c->send("RETR dir\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    EXPECT_EQ("550 Issue during transfer: network error: error transferring data: read " + path("dir") +
                  ": is a directory\r\n",
              c->line());
    EXPECT_EQ("", readToEnd(data));
    ::close(data);
  }
}

// Line ends around the 4096-byte pieces of the line reader: a CR LF split
// across two pieces, a lone CR at the end of a piece, a line longer than
// the buffer, and a last line without a line end.
TEST_F(TransferTest, AsciiConversionAcrossTheLineBuffer) {
  const std::string a4095(4095, 'a'), b10k(10000, 'b');
  // The CR sits at index 4095, the last byte of the first 4096-byte piece, and the LF at index
  // 4096.
  const std::string crlfSplit = a4095 + "\r\n" + "x\ny\r\n";
  const std::string loneCrAtEdge = a4095 + "\rz\n";
  const std::string longLine = b10k + "\n" + "end";
  struct Case {
    std::string name, file, download, upload;
  } cases[] = {
      {"crlf split", crlfSplit, a4095 + "\r\nx\r\ny\r\n", a4095 + "\nx\ny\n"},
      {"lone cr", loneCrAtEdge, a4095 + "\rz\r\n", a4095 + "\rz\n"},
      {"long line", longLine, b10k + "\r\nend", longLine},
      {"mixed", "a\nb\r\n\r\n\rc\r", "a\r\nb\r\n\r\n\rc\r", "a\nb\n\n\rc\r"},
  };
  auto c = login();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    writeFile("text.txt", tc.file);
    int data = passive(*c);
    c->send("RETR text.txt\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    EXPECT_TRUE(readToEnd(data) == tc.download);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    ::close(data);

    data = passive(*c);
    c->send("STOR up.txt\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    sendAllBytes(data, tc.file);
    ::close(data);
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    // STOR runs in the default ASCII mode, so the upload is converted back.
    EXPECT_TRUE(readFile("up.txt") == tc.upload);
  }
}

// The from-port-20 pass needs root and is skipped otherwise. The server is replaced each pass so
// the new activeFromAnyPort reaches a fresh engine. Binding to port 0 lets the kernel choose the
// port, and getsockname reads it back.
TEST_F(TransferTest, ActiveModeDialsTheClient) {
  writeFile("f.txt", "via PORT");
  const bool root = ::geteuid() == 0;
  for (bool fromPort20 : {false, true}) {
    SCOPED_TRACE(fromPort20 ? "from port 20" : "from any port");
    if (fromPort20 && !root) continue;  // binding port 20 needs the superuser
    hooks.activeFromAnyPort = !fromPort20;
    if (server) {
      server->stop();
      serving.join();
      server.reset();
    }
    auto c = login();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 1));
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int p = ntohs(a.sin_port);
    // The port is split into high and low bytes, for example 42000 becomes 164,16.
    c->send("PORT 127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256) + "\r\n");
    EXPECT_EQ("200 PORT command successful\r\n", c->line());
    c->send("RETR f.txt\r\n");
    sockaddr_in peer{};
    len = sizeof peer;
    // accept blocks until the engine dials back after the RETR, and the 150 is read only after
    // that.
    const int data = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    ASSERT_GE(data, 0);
    if (fromPort20) {
      EXPECT_EQ(20, ntohs(peer.sin_port));
    }
    EXPECT_EQ("150 Using transfer connection\r\n", c->line());
    EXPECT_EQ("via PORT", readToEnd(data));
    EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
    ::close(data);
    ::close(listener);
  }
}

TEST_F(TransferTest, DataConnectionFromAnotherHostIsRefused) {
  writeFile("f.txt", "only for the client");
  auto c = login();
  const int p = passivePort(*c);
  const int stranger = dialLoopback(p, "127.0.0.2");  // all of 127/8 is on the loopback interface
  c->send("RETR f.txt\r\n");
  // The stranger is closed without data, but the listener stays open for the next RETR.
  EXPECT_EQ("425 data connection security requirements not met\r\n", c->line());
  EXPECT_EQ("", readToEnd(stranger));
  ::close(stranger);

  // The same setup still takes the client's own connection.
  const int own = dialLoopback(p);
  c->send("RETR f.txt\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  EXPECT_EQ("only for the client", readToEnd(own));
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
  ::close(own);
}
}  // namespace
