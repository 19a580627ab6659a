/*
 * Backs the transfer tests with a real directory and real sockets. TempDirFs maps each session
 * path onto the host by prefixing the root, opens and stats through plain system calls, and hands
 * out TempDirHandle objects whose descriptor is shown to the engine only when native descriptors
 * are on. TransferHooks adds fixed passive ports, timeouts and the active-mode policy to the fake
 * hooks' settings, and accepts one password. It records each login and each OpenFile call so tests
 * can count them. TransferTest makes a temporary root in SetUp, starts the server lazily on the
 * first login, and in TearDown stops it, joins the serving thread, waits for sessions and then
 * deletes the root.
 */
#include "transfer_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
// Tests compare these texts verbatim, for example an open of a missing file reported as "open
// <root>/missing.txt: no such file or directory".
std::string osText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + errnoText(err);
}

class TempDirHandle : public FileHandle {
 public:
  // Takes ownership of fd. The destructor closes it unless Close already has.
  TempDirHandle(int fd, std::string path, bool native) : fd_(fd), path_(std::move(path)), native_(native) {}
  ~TempDirHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> Read(char* buf, size_t len) override {
    // A short count, including 0 at end of file, is passed through unchanged. Only a negative
    // result becomes an error carrying errno.
    const ssize_t n = ::read(fd_, buf, len);
    if (n < 0) return fail(osText("read", path_, errno), errno);
    return static_cast<size_t>(n);
  }
  Result<size_t> Write(const char* buf, size_t len) override {
    size_t done = 0;
    // Loops over partial writes, so a success always reports exactly len. A failure midway returns
    // only the error, and the bytes already written are not reported.
    while (done < len) {
      const ssize_t n = ::write(fd_, buf + done, len - done);
      if (n < 0) return fail(osText("write", path_, errno), errno);
      done += static_cast<size_t>(n);
    }
    return done;
  }
  Result<int64_t> Seek(int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, offset, whence);
    // A negative target such as a restart offset of -5 fails here with EINVAL, which the tests see
    // as "invalid argument".
    if (at < 0) return fail(osText("seek", path_, errno), errno);
    return static_cast<int64_t>(at);
  }
  Status Close() override {
    // fd_ is set to -1 before close runs. A second Close then gets an EBADF error, and the
    // destructor skips the descriptor even when close itself failed.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return fail(osText("close", path_, EBADF), EBADF);
    if (::close(fd) != 0) return fail(osText("close", path_, errno), errno);
    return {};
  }
  Result<std::vector<EntryInfo>> Readdir(int) override { return fail("not supported"); }
  std::string Name() const override { return path_; }
  // With native off, Read, Write and Seek still use the descriptor; only this accessor hides it.
  int nativeFd() const override { return native_ ? fd_ : -1; }

 private:
  int fd_;
  const std::string path_;
  const bool native_;
};
}  // namespace

Result<std::unique_ptr<FileHandle>> TempDirFs::OpenFile(const std::string& path, int flags, uint32_t perm) {
  char hex[16];
  // The flags are logged in hex before the open, so a failed open is recorded too, and tests count
  // these lines. O_CLOEXEC is added after logging, so it never shows in the record.
  std::snprintf(hex, sizeof hex, "0x%x", flags);
  record_("openfile " + path + " " + hex);
  // The session path is appended to the root as it is, so it must begin with '/'.
  const std::string host = root_ + path;
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC, perm);
  if (fd < 0) return fail(osText("open", host, errno), errno);
  return std::unique_ptr<FileHandle>(new TempDirHandle(fd, host, nativeFds_));
}

Result<EntryInfo> TempDirFs::Stat(const std::string& path) {
  const std::string host = root_ + path;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return fail(osText("stat", host, errno), errno);
  EntryInfo info;
  // The name is everything after the last '/'. With no slash, rfind returns npos, npos+1 wraps to
  // 0, and the whole path becomes the name.
  info.name = path.substr(path.rfind('/') + 1);
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.isDir = S_ISDIR(st.st_mode);
  return info;
}

// Passive ports are confined to 42000–42999. The timeouts and the active policy are copied from
// the public fields each time this runs, so tests set them before the engine starts.
Result<FtpEngineSettings> TransferHooks::GetSettings() {
  auto s = FakeHooks::GetSettings();
  s->passivePortStart = 42000;
  s->passivePortEnd = 42999;
  s->dataIdleTimeoutSeconds = dataIdleTimeoutSeconds;
  s->connectionTimeoutSeconds = connectionTimeoutSeconds;
  s->activeFromAnyPort = activeFromAnyPort;
  return s;
}

Result<std::shared_ptr<FtpFileSystem>> TransferHooks::AuthUser(const FtpSessionInfo&, const std::string& user,
                                                             const std::string& pass) {
  // The auth line is recorded before the check, so failed attempts are logged as well.
  record("auth " + user);
  // Only the password is checked: any user name with goodPassword gets a file system over the same
  // root.
  if (pass != goodPassword) return fail("invalid virtual user credentials");
  return std::shared_ptr<FtpFileSystem>(
      std::make_shared<TempDirFs>(root, nativeFds, [this](std::string call) { record(std::move(call)); }));
}

int dialLoopback(int port, const char* bindHost) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bindHost != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, bindHost, &from.sin_addr);
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
  return fd;
}

std::string readToEnd(int fd, int timeoutMs) {
  std::string out;
  char buf[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Each poll waits up to timeoutMs. Silence for that long appends "<no end of data>", so
    // comparisons fail visibly instead of hanging. A recv of 0 (peer closed) or an error returns
    // what has arrived.
    if (::poll(&p, 1, timeoutMs) <= 0) return out + "<no end of data>";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

void sendAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a reset peer into an error return instead of a SIGPIPE that would kill
    // the test process. ASSERT_GT leaves this helper on the first failure.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

std::string patternBytes(size_t size) {
  std::string s(size, '\0');
  // For example, size 258 gives bytes 0..255 and then 0, 1.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

void TransferTest::SetUp() {
  // mkdtemp rewrites the six X's in place, so this must be a writable array.
  char dir[] = "/tmp/transfer_test.XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  hooks.root = dir;
}

void TransferTest::start() {
  // Later logins reuse the running server. Hooks changed after the first login reach the engine
  // only through a reset server, or, for nativeFds, through the next AuthUser.
  if (server) return;
  server = std::make_unique<FtpServer>(hooks);
  ASSERT_TRUE(server->listen());
  port = server->port();
  serving = std::thread([this] { (void)server->serve(); });
}

void TransferTest::TearDown() {
  // stop lets serve return so the join can finish. The root is removed only after the sessions
  // have ended.
  if (server) server->stop();
  if (serving.joinable()) serving.join();
  EXPECT_TRUE(hooks.waitForSessionsToEnd());
  std::filesystem::remove_all(hooks.root);
}

std::unique_ptr<Client> TransferTest::login() {
  start();
  auto c = std::make_unique<Client>(port);
  EXPECT_EQ("220 127.0.0.1\r\n", c->line());
  // USER and PASS go in one send, and the replies are read in order. The 230 expects
  // hooks.goodPassword to be "secret".
  c->send("USER ann\r\nPASS secret\r\n");
  EXPECT_EQ("331 OK\r\n", c->line());
  EXPECT_EQ("230 Password ok, continue\r\n", c->line());
  return c;
}

int TransferTest::passivePort(Client& c) {
  c.send("PASV\r\n");
  const std::string reply = c.line();
  int h1, h2, h3, h4, p1, p2;
  // Only the last two numbers form the port: (127,0,0,1,164,16) gives 164*256+16 = 42000. A
  // malformed reply records a failure and returns -1.
  if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
    ADD_FAILURE() << "PASV reply: " << reply;
    return -1;
  }
  return p1 * 256 + p2;
}

void TransferTest::writeFile(const std::string& name, const std::string& content) const {
  // Creates or truncates the file. Binary mode keeps line ends as written.
  std::ofstream(path(name), std::ios::binary) << content;
}

std::string TransferTest::readFile(const std::string& name) const {
  // A missing file yields an empty string, not a failure.
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TransferTest::makeSparseFile(const std::string& name, off_t size) const {
  const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file with a hole, so the 1 GiB long-transfer file takes no disk blocks.
  ASSERT_EQ(0, ::ftruncate(fd, size));
  ::close(fd);
}
