// LIST, NLST and MLSD as a client sees them: what is listed, the bytes on
// the data connection, and the replies around them, over an in-memory tree.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "engine_fixture.h"

namespace {
// 2020-03-05 09:07:30 UTC: old enough for the year layout in any session.
constexpr time_t kMarch2020 = 1583399250;

// A tree in memory with the facts that listings show. A directory lists its
// entries in the order they were added. Relative paths (the option filter's
// lookups) are taken from the root. ReadDir of a "held" directory waits
// until released, and may then fail.
class ListingFs : public FtpFileSystem {
 public:
  // The root exists from the start, so top-level paths have a parent to be listed under.
  ListingFs() { add("/", S_IFDIR | 0755, 4096); }

  // Adding the same path again overwrites its facts, but also lists it a second time in its
  // parent.
  void add(const std::string& path, uint32_t mode, int64_t size, time_t mtime = kMarch2020) {
    std::lock_guard lock(mu_);
    EntryInfo& e = nodes_[path].info;
    // The name is the last path component, so "/a/c/x" gives "x".
    e.name = path == "/" ? "/" : path.substr(path.rfind('/') + 1);
    e.mode = mode;
    e.size = size;
    e.mtime = {mtime, 0};
    e.isDir = S_ISDIR(mode);
    // operator[] creates an empty parent node if the parent was never added.
    if (path != "/") nodes_[parentOf(path)].children.push_back(path);
  }
  void failReadDir(const std::string& path, std::string text) {
    std::lock_guard lock(mu_);
    // The error is returned after the call is counted and after any hold, so a read can be both
    // held and failing.
    readDirErrors_[path] = std::move(text);
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mu_);
    held_ = path;
    // Clears holding_ so that waitUntilHeld waits for a new ReadDir, not for an earlier one.
    holding_ = false;
  }
  // Waits until a ReadDir of the held directory has started.
  bool waitUntilHeld() {
    std::unique_lock lock(mu_);
    // Returns false if no ReadDir reaches the held path within 10 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    // Clearing held_ is the condition the blocked ReadDir waits for. TearDown calls this, so a
    // held read cannot stall the server's stop.
    held_.clear();
    changed_.notify_all();
  }
  int readDirCalls(const std::string& path) {
    std::lock_guard lock(mu_);
    return readDirCalls_[path];
  }

  Result<EntryInfo> Stat(const std::string& path) override {
    std::lock_guard lock(mu_);
    // Relative paths are looked up from the root. The error text keeps the path as it was given.
    auto it = nodes_.find(path.starts_with("/") ? path : "/" + path);
    if (it == nodes_.end()) return fail("stat " + path + ": no such file or directory");
    return it->second.info;
  }
  Result<std::vector<EntryInfo>> ReadDir(const std::string& path) override {
    std::unique_lock lock(mu_);
    // Counted before any hold or error, so reads that fail, or that happen when no data connection
    // exists, still show up in readDirCalls.
    ++readDirCalls_[path];
    if (path == held_) {
      holding_ = true;
      changed_.notify_all();
      // wait_for releases mu_ while it waits, so release() and waitUntilHeld() can take the lock.
      // The 10-second bound ends the hold even if no one releases it.
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_.empty(); });
    }
    if (auto err = readDirErrors_.find(path); err != readDirErrors_.end()) return fail(err->second);
    std::vector<EntryInfo> entries;
    // nodes_.at throws for a path that was never added.
    for (const auto& child : nodes_.at(path).children) entries.push_back(nodes_.at(child).info);
    return entries;
  }

  // Nothing in these tests writes, so every changing call fails.
  Status Chmod(const std::string&, uint32_t) override { return fail("no"); }
  Status Chown(const std::string&, int, int) override { return fail("no"); }
  Status Chtimes(const std::string&, timespec, timespec) override { return fail("no"); }
  Result<std::unique_ptr<FileHandle>> Create(const std::string&) override { return fail("no"); }
  Status Mkdir(const std::string&, uint32_t) override { return fail("no"); }
  Status MkdirAll(const std::string&, uint32_t) override { return fail("no"); }
  std::string Name() const override { return "listing"; }
  Result<std::unique_ptr<FileHandle>> Open(const std::string&) override { return fail("no"); }
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string&, int, uint32_t) override { return fail("no"); }
  Status Remove(const std::string&) override { return fail("no"); }
  Status RemoveAll(const std::string&) override { return fail("no"); }
  Status Rename(const std::string&, const std::string&) override { return fail("no"); }

 private:
  struct Node {
    EntryInfo info;
    std::vector<std::string> children;
  };
  static std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a" gives "/", and "/a/c/x" gives "/a/c".
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Node> nodes_;                   // guarded by mu_
  std::map<std::string, std::string> readDirErrors_;  // guarded by mu_
  std::map<std::string, int> readDirCalls_;           // guarded by mu_
  std::string held_;                                  // guarded by mu_
  bool holding_ = false;                              // guarded by mu_
};

class ListingHooks : public FakeHooks {
 public:
  std::shared_ptr<ListingFs> fs = std::make_shared<ListingFs>();

  Result<FtpEngineSettings> GetSettings() override {
    auto s = FakeHooks::GetSettings();
    // The announced passive port falls between 30000 and 30100.
    s->passivePortStart = 30000;
    s->passivePortEnd = 30100;
    return s;
  }
  Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo&, const std::string& user,
                                                  const std::string&) override {
    record("auth " + user);
    return std::shared_ptr<FtpFileSystem>(fs);
  }
};

// A data connection to the server's passive port.
class DataSocket {
 public:
  // A small receive buffer keeps a large listing from fitting in the
  // socket buffers, so the server blocks in a write.
  explicit DataSocket(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, so the connection starts with the small buffer.
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects only to the IPv4 loopback address.
    EXPECT_EQ(0, ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  ~DataSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Everything until the server closes (bounded).
  std::string readAll() {
    std::string out;
    char buf[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      // Each wait is bounded at 10 s. On a time-out, "<timed out>" is added to the data, so the
      // comparison fails instead of the test hanging.
      if (::poll(&p, 1, 10000) <= 0) return out + "<timed out>";
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // 0 is an orderly close by the server, and a negative value is an error. Both return what
      // has been read so far.
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Closes with a reset, as a client that gives up does.
  void reset() {
    // A zero linger time makes close send a reset instead of an orderly close.
    const linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    // UTC0 makes the LIST dates the same whatever the host's zone is.
    setenv("TZ", "UTC0", 1);
    tzset();
    ListingFs& fs = *hooks.fs;
    fs.add("/f.txt", S_IFREG | 0644, 1234);
    // A file named like an option, to check that LIST keeps an argument that names an existing
    // file.
    fs.add("/-l", S_IFREG | 0644, 7);
    fs.add("/a", S_IFDIR | 0755, 4096);
    fs.add("/a/b", S_IFDIR | 0755, 4096);
    fs.add("/a/c", S_IFDIR | 0755, 4096);
    fs.add("/a/c/x", S_IFREG | 0600, 5);
    fs.add("/a/c/y", S_IFDIR | 0700, 4096);
    fs.add("/sub", S_IFDIR | 0755, 4096);
    fs.add("/sub/notes.txt", S_IFREG | 0644, 1234);
    fs.add("/sub/link", S_IFLNK | 0777, 8);
    fs.add("/empty", S_IFDIR | 0755, 4096);
    fs.add("/unreadable", S_IFDIR | 0, 4096);
    // The directory exists, but reading it fails with this text.
    fs.failReadDir("/unreadable", "open /srv/ann/unreadable: permission denied");

    server = std::make_unique<FtpServer>(hooks);
    ASSERT_TRUE(server->listen());
    serving = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    // Opens any held ReadDir before stopping, so a session blocked inside it can end.
    hooks.fs->release();
    server->stop();
    serving.join();
    int connected = 0;
    {
      std::lock_guard lock(hooks.mu);
      // rfind with position 0 is a prefix test. Each "connected" record has to be matched by a
      // "disconnected" one before the zone is restored.
      for (const auto& c : hooks.calls) connected += c.rfind("connected", 0) == 0;
    }
    EXPECT_TRUE(hooks.waitFor("disconnected", connected));
    if (oldTz_) {
      setenv("TZ", oldTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::unique_ptr<Client> login() {
    auto c = std::make_unique<Client>(server->port());
    EXPECT_EQ("220 127.0.0.1\r\n", c->line());
    c->send("USER ann\r\nPASS secret\r\n");
    EXPECT_EQ("331 OK\r\n", c->line());
    // Both replies are read, so the next line belongs to whatever command comes next.
    EXPECT_EQ("230 Password ok, continue\r\n", c->line());
    return c;
  }
  void command(Client& c, const std::string& line, const std::string& reply) {
    c.send(line + "\r\n");
    EXPECT_EQ(reply + "\r\n", c.line()) << line;
  }
  // Sends PASV: the announced port.
  static int pasv(Client& c) {
    c.send("PASV\r\n");
    const std::string reply = c.line();
    int h1, h2, h3, h4, p1, p2;
    EXPECT_EQ(6, std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4,
                             &p1, &p2))
        << reply;
    // The two port numbers are the high and low byte: (…,117,48) gives 117*256+48 = 30000.
    return p1 * 256 + p2;
  }
  // PASV, the listing command, and its data; expects 150 and 226 around it.
  static std::string listing(Client& c, const std::string& line) {
    // Connects before the command is sent, so the server has the data connection ready when the
    // listing starts.
    DataSocket data(pasv(c));
    c.send(line + "\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c.line()) << line;
    std::string bytes = data.readAll();
    EXPECT_EQ("226 Closing transfer connection\r\n", c.line()) << line;
    return bytes;
  }
  void addBigDirectory(int entries) {
    hooks.fs->add("/big", S_IFDIR | 0755, 4096);
    const std::string longName(200, 'n');
    for (int i = 0; i < entries; ++i) hooks.fs->add("/big/" + longName + std::to_string(i), S_IFREG | 0644, i);
  }

  ListingHooks hooks;
  std::unique_ptr<FtpServer> server;
  std::thread serving;

 private:
  std::optional<std::string> oldTz_;
};

// Each case first moves to its directory, then lists over a new PASV connection. Without a file
// named "-la", LIST -la lists the current directory, but "-l" names a file, so that file is
// listed. NLST joins names to the argument, made relative to the directory: from /a/b, "NLST /a/c"
// gives "../c/x".
TEST_F(Listings, FormatsAndWhatIsListed) {
  const std::string notes = "-rw-r--r-- 1 ftp ftp         1234 Mar  5  2020 notes.txt\r\n";
  const std::string link = "Lrwxrwxrwx 1 ftp ftp            8 Mar  5  2020 link\r\n";
  struct Case {
    std::string cwd, line, data;
  } cases[] = {
      {"/", "LIST sub", notes + link},
      {"/sub", "LIST", notes + link},
      {"/sub", "LIST -la", notes + link},  // no file named -la: the current directory
      {"/", "LIST -la sub", notes + link},
      {"/", "LIST -LA sub", notes + link},
      {"/", "LIST /f.txt", "-rw-r--r-- 1 ftp ftp         1234 Mar  5  2020 f.txt\r\n"},
      {"/a/b", "LIST ../../sub/link", link},
      {"/", "LIST -l", "-rw-r--r-- 1 ftp ftp            7 Mar  5  2020 -l\r\n"},  // a file named -l
      {"/", "LIST a/c", "-rw------- 1 ftp ftp            5 Mar  5  2020 x\r\ndrwx------ 1 ftp ftp         4096 Mar  5  2020 y\r\n"},
      {"/sub", "NLST", "notes.txt\r\nlink\r\n"},
      {"/", "NLST sub", "sub/notes.txt\r\nsub/link\r\n"},
      {"/", "NLST -a sub", "sub/notes.txt\r\nsub/link\r\n"},
      {"/", "NLST sub/notes.txt", "sub/notes.txt\r\n"},
      {"/sub", "NLST notes.txt", "notes.txt\r\n"},
      {"/a/b", "NLST /a/c", "../c/x\r\n../c/y\r\n"},
      {"/a/b", "NLST ../../sub/notes.txt", "../../sub/notes.txt\r\n"},
      {"/a/c", "NLST /", "../../f.txt\r\n../../-l\r\n../../a\r\n../../sub\r\n../../empty\r\n../../unreadable\r\n"},
      {"/sub", "MLSD", "Type=file;Size=1234;Modify=20200305090730; notes.txt\r\nType=file;Size=8;Modify=20200305090730; link\r\n"},
      {"/", "MLSD -l a/c", "Type=file;Size=5;Modify=20200305090730; x\r\nType=dir;Size=4096;Modify=20200305090730; y\r\n"},
      {"/", "LIST empty", ""},
      {"/", "NLST empty", ""},
      {"/", "MLSD empty", ""},
  };
  auto c = login();
  for (const auto& tc : cases) {
    // The reply repeats the path that was given.
    command(*c, "CWD " + tc.cwd, "250 CD worked on " + tc.cwd);
    EXPECT_EQ(tc.data, listing(*c, tc.line)) << tc.cwd << ": " << tc.line;
  }
}

// LIST and NLST fail with 450, MLSD with 550. "-R" is not an option letter, so it is looked up as
// a file and fails Stat.
TEST_F(Listings, FailuresKeepThePendingConnection) {
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"LIST -R", "450 Could not list: file access error: couldn't stat: stat /-R: no such file or directory"},
      {"LIST nope", "450 Could not list: file access error: couldn't stat: stat /nope: no such file or directory"},
      {"NLST -la nope", "450 Could not list: file access error: couldn't stat: stat /nope: no such file or directory"},
      {"MLSD nope", "550 Could not list: file access error: couldn't stat: stat /nope: no such file or directory"},
      {"MLSD f.txt", "550 Could not list: listing a file isn't allowed"},
      {"LIST unreadable", "450 Could not list: open /srv/ann/unreadable: permission denied"},
      {"NLST unreadable", "450 Could not list: open /srv/ann/unreadable: permission denied"},
      {"MLSD unreadable", "550 Could not list: open /srv/ann/unreadable: permission denied"},
  };
  auto c = login();
  DataSocket data(pasv(*c));
  // Each failure leaves the PASV connection from above unused.
  for (const auto& tc : cases) command(*c, tc.line, tc.reply);
  // The connection prepared before the failures carries the next listing.
  c->send("NLST sub\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  EXPECT_EQ("sub/notes.txt\r\nsub/link\r\n", data.readAll());
  EXPECT_EQ("226 Closing transfer connection\r\n", c->line());
}

// With no PASV connection, each command still reads /sub, three reads in all, and only then fails
// to open the transfer.
TEST_F(Listings, WithoutADataConnectionTheDirectoryIsStillRead) {
  auto c = login();
  for (const char* line : {"LIST sub", "NLST sub", "MLSD sub"}) {
    command(*c, line, "550 unable to open transfer: no transfer connection");
  }
  EXPECT_EQ(3, hooks.fs->readDirCalls("/sub"));
}

TEST_F(Listings, AborWhileSendingStopsTheListingSilently) {
  // Each line is about 250 bytes (a 200-character name plus columns), so 100000 entries make about
  // 25 MB. With a 4096-byte receive buffer, the server is still writing when ABOR arrives.
  addBigDirectory(100000);  // about 25 MB of lines
  auto c = login();
  DataSocket data(pasv(*c), 4096);
  c->send("LIST big\r\n");
  EXPECT_EQ("150 Using transfer connection\r\n", c->line());
  c->send("ABOR\r\n");
  // 426 ends the interrupted listing, then 226 answers the ABOR.
  EXPECT_EQ("426 Connection closed; transfer aborted\r\n", c->line());
  EXPECT_EQ("226 ABOR successful; closing transfer connection\r\n", c->line());
  // Nothing more from the listing: the next reply is NOOP's.
  command(*c, "NOOP", "200 OK");
}

TEST_F(Listings, AborWhileTheDirectoryIsReadLeavesOnlyItsReply) {
  // Runs once with a read that succeeds and once with a read that fails. The failure stays
  // registered from the second pass on.
  for (bool readFails : {false, true}) {
    if (readFails) hooks.fs->failReadDir("/sub", "open /srv/ann/sub: input/output error");
    hooks.fs->hold("/sub");
    auto c = login();
    DataSocket data(pasv(*c));
    c->send("LIST sub\r\n");
    // The ABOR is sent only once ReadDir is blocked inside the fake.
    ASSERT_TRUE(hooks.fs->waitUntilHeld());
    command(*c, "ABOR", "226 ABOR successful; closing transfer connection");
    hooks.fs->release();
    command(*c, "NOOP", "200 OK");  // no 150, no "Could not list"
    // The listing sends nothing on the data connection after ABOR, whether the read succeeded or
    // failed.
    EXPECT_EQ("", data.readAll());
  }
}

// Replies are compared only up to the expected prefix, since the system's write error text follows
// it. For LIST and MLSD, a large listing's error lacks the "network error:" prefix that an empty
// one has.
TEST_F(Listings, LostDataConnectionFailsWithTheWriteError) {
  addBigDirectory(20000);
  struct Case {
    std::string line, reply;
  } cases[] = {
      {"LIST big", "550 Issue during transfer: error writing LIST entry: "},
      {"NLST big", "550 Issue during transfer: network error: couldn't send NLST data: "},
      {"MLSD big", "550 Issue during transfer: error writing MLSD entry: "},
      // An empty listing's single empty write meets the reset connection.
      {"LIST empty", "550 Issue during transfer: network error: error writing LIST entry: "},
      {"NLST empty", "550 Issue during transfer: network error: couldn't send NLST data: "},
      {"MLSD empty", "550 Issue during transfer: network error: error writing MLSD entry: "},
  };
  auto c = login();
  for (const auto& tc : cases) {
    // A new PASV per case, with a small receive buffer like the abort test. The reset happens
    // before the command is sent.
    DataSocket data(pasv(*c), 4096);
    data.reset();
    // The NOOP round trip gives the reset time to reach the server before the listing starts.
    command(*c, "NOOP", "200 OK");  // the reset has reached the server
    c->send(tc.line + "\r\n");
    EXPECT_EQ("150 Using transfer connection\r\n", c->line()) << tc.line;
    const std::string reply = c->line();
    EXPECT_EQ(tc.reply, reply.substr(0, tc.reply.size())) << tc.line;
  }
}
}  // namespace
