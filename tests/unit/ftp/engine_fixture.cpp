/*
 * Implements the engine fixture: recording hooks, a small in-memory file system handed out at
 * login, a raw control-connection client, and server start and teardown. startServer binds the
 * loopback address from GetSettings and serves on its own thread. connect and login then drive a
 * Client through the greeting and USER/PASS. Every hook call is appended to FakeHooks::calls under
 * mu and signalled on changed, which the wait helpers block on. TearDown stops and joins the
 * server, then waits until each recorded connection has a matching disconnect.
 */
#include "engine_fixture.h"

#include <map>

namespace {
// A tiny file tree: directories and files by session path.
class MemoryFs : public FtpFileSystem {
 public:
  // The root exists from the start, so Stat("/") succeeds.
  MemoryFs() { entries_["/"] = true; }
  Status Chmod(const std::string&, uint32_t) override { return fail("no"); }
  Status Chown(const std::string&, int, int) override { return fail("no"); }
  Status Chtimes(const std::string&, timespec, timespec) override { return fail("no"); }
  Result<std::unique_ptr<FileHandle>> Create(const std::string&) override { return fail("no"); }
  Status Mkdir(const std::string& path, uint32_t) override {
    std::lock_guard lock(mu_);
    // A duplicate path fails with the message the directory tests expect; the parent is never
    // checked.
    if (entries_.count(path)) return fail("mkdir " + path + ": file exists");
    entries_[path] = true;
    return {};
  }
  Status MkdirAll(const std::string&, uint32_t) override { return fail("no"); }
  std::string Name() const override { return "none"; }
  Result<std::unique_ptr<FileHandle>> Open(const std::string&) override { return fail("no"); }
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string&, int, uint32_t) override { return fail("no"); }
  Status Remove(const std::string& path) override {
    std::lock_guard lock(mu_);
    // Files and directories are erased alike, with no check that a directory is empty.
    if (!entries_.erase(path)) return fail("remove " + path + ": no such file or directory");
    return {};
  }
  Status RemoveAll(const std::string&) override { return fail("no"); }
  Status Rename(const std::string&, const std::string&) override { return fail("no"); }
  Result<EntryInfo> Stat(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return fail("stat " + path + ": no such file or directory");
    EntryInfo info;
    // The name is what follows the last slash, so "/" gets an empty name.
    info.name = path.substr(path.rfind('/') + 1);
    info.isDir = it->second;
    return info;
  }
  Result<std::vector<EntryInfo>> ReadDir(const std::string&) override { return fail("no"); }
  void addFile(const std::string& path) {
    std::lock_guard lock(mu_);
    entries_[path] = false;
  }

 private:
  std::mutex mu_;
  std::map<std::string, bool> entries_;  // path -> is a directory; guarded by mu_
};
}  // namespace

Result<std::shared_ptr<FtpFileSystem>> FakeHooks::AuthUser(const FtpSessionInfo&, const std::string& user,
                                                          const std::string& pass) {
  record("auth " + user);
  // Succeeds with a null file system rather than an error.
  if (pass == "nil") return std::shared_ptr<FtpFileSystem>();
  if (pass != goodPassword) return fail("invalid virtual user credentials");
  auto fs = std::make_shared<MemoryFs>();
  fs->addFile("/f.txt");
  fs->Mkdir("/a", 0755);
  fs->Mkdir("/a/b", 0755);
  fs->Mkdir("/my docs", 0755);
  fs->Mkdir("/q\"d", 0755);
  return std::shared_ptr<FtpFileSystem>(fs);
}

// Counts exact matches under the lock; the predicate is rechecked on each notify from record, and
// false is returned after ten seconds.
bool FakeHooks::waitFor(const std::string& call, int n) {
  std::unique_lock lock(mu);
  return changed.wait_for(lock, std::chrono::seconds(10), [&] {
    int seen = 0;
    for (const auto& c : calls) seen += c == call;
    return seen >= n;
  });
}

bool FakeHooks::waitForSessionsToEnd() {
  int connected = 0;
  {
    std::lock_guard lock(mu);
    // rfind at position 0 is a prefix test, matching "connected <ip>" entries whatever the
    // address.
    for (const auto& c : calls) connected += c.rfind("connected", 0) == 0;
  }
  const bool ended = waitFor("disconnected", connected);
  // ClientDisconnected comes just before a session's last steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ended;
}

int FakeHooks::count(const std::string& call) {
  std::lock_guard lock(mu);
  int seen = 0;
  for (const auto& c : calls) seen += c == call;
  return seen;
}

// The address family is picked by a colon in host; the inet_pton result is not checked, so host
// must be a valid literal.
Client::Client(int port, const char* host) {
  sockaddr_storage ss{};
  socklen_t len;
  if (std::string(host).find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a->sin_addr);
    len = sizeof *a;
  }
  fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(0, ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len));
}

void Client::send(const std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE; a short send
  // also fails the check.
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

// Returns false on timeout or close; a zero or failed recv sets eof_, and every later call returns
// false at once.
bool Client::fill(int timeoutMs) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char tmp[8192];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

// Bytes after the first CR LF stay in buf_, so two replies arriving in one recv, such as those to
// a pipelined USER and PASS, come out on two calls.
std::string Client::line(int timeoutMs) {
  while (buf_.find("\r\n") == std::string::npos) {
    if (!fill(timeoutMs)) return "";
  }
  const size_t end = buf_.find("\r\n") + 2;
  std::string out = buf_.substr(0, end);
  buf_.erase(0, end);
  return out;
}

// Reads until a timeout or close, then hands back everything buffered and leaves buf_ empty.
std::string Client::rest(int timeoutMs) {
  while (fill(timeoutMs)) {
  }
  return std::exchange(buf_, "");
}

// True only if the close was seen within the time limit.
bool Client::closedByServer(int timeoutMs) {
  rest(timeoutMs);
  return eof_;
}

void EngineTest::startServer(const CommandTable* table) {
  server = std::make_unique<FtpServer>(hooks, FtpServerOptions{table});
  // The port is read only after listen, because GetSettings asks for port 0 and the real one is
  // known only once bound.
  ASSERT_TRUE(server->listen());
  port = server->port();
  serving = std::thread([this] { (void)server->serve(); });
}

void EngineTest::TearDown() {
  // The join waits for serve to return after stop.
  if (server) server->stop();
  if (serving.joinable()) serving.join();
  EXPECT_TRUE(hooks.waitForSessionsToEnd());
}

std::unique_ptr<Client> EngineTest::connect() {
  auto c = std::make_unique<Client>(port);
  // The greeting text is the remoteIp that FakeHooks::ClientConnected returns as its welcome.
  EXPECT_EQ("220 127.0.0.1\r\n", c->line());
  return c;
}

std::unique_ptr<Client> EngineTest::login() {
  auto c = connect();
  // Both commands go in one write; the two replies are then read from the buffer one line at a
  // time.
  c->send("USER ann\r\nPASS secret\r\n");
  EXPECT_EQ("331 OK\r\n", c->line());
  EXPECT_EQ("230 Password ok, continue\r\n", c->line());
  return c;
}
