// In-process engine for transfer tests: the fake hooks log in every user
// onto a file system over a fresh temporary directory, and the client side
// gets helpers for passive and active data connections.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine_fixture.h"

// A session file system over a host directory with plain open and stat.
// Errors read like the host layer's ("open <host path>: <cause>").
class TempDirFs : public FtpFileSystem {
 public:
  // nativeFds off hides the descriptors, so copies take their read/write
  // paths instead of sendfile and splice.
  TempDirFs(std::string root, bool nativeFds, std::function<void(std::string)> record)
      : root_(std::move(root)), nativeFds_(nativeFds), record_(std::move(record)) {}

  Status Chmod(const std::string&, uint32_t) override { return fail("not supported"); }
  Status Chown(const std::string&, int, int) override { return fail("not supported"); }
  Status Chtimes(const std::string&, timespec, timespec) override { return fail("not supported"); }
  Result<std::unique_ptr<FileHandle>> Create(const std::string&) override { return fail("not supported"); }
  Status Mkdir(const std::string&, uint32_t) override { return fail("not supported"); }
  Status MkdirAll(const std::string&, uint32_t) override { return fail("not supported"); }
  std::string Name() const override { return "tempdir"; }
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override { return OpenFile(path, 0, 0); }
  // Records "openfile <path> <flags in hex>".
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override;
  Status Remove(const std::string&) override { return fail("not supported"); }
  Status RemoveAll(const std::string&) override { return fail("not supported"); }
  Status Rename(const std::string&, const std::string&) override { return fail("not supported"); }
  Result<EntryInfo> Stat(const std::string& path) override;
  Result<std::vector<EntryInfo>> ReadDir(const std::string&) override { return fail("not supported"); }

 private:
  const std::string root_;
  const bool nativeFds_;
  const std::function<void(std::string)> record_;
};

class TransferHooks : public FakeHooks {
 public:
  std::string root;  // the logged-in user's directory
  bool nativeFds = true;
  int dataIdleTimeoutSeconds = 0;
  int connectionTimeoutSeconds = 0;
  bool activeFromAnyPort = true;

  Result<FtpEngineSettings> GetSettings() override;
  Result<std::shared_ptr<FtpFileSystem>> AuthUser(const FtpSessionInfo&, const std::string& user,
                                                  const std::string& pass) override;
};

// A connected blocking TCP socket to 127.0.0.1:port, from bindHost if given.
int dialLoopback(int port, const char* bindHost = nullptr);
// Everything the peer sends until it closes (bounded by timeoutMs of quiet).
std::string readToEnd(int fd, int timeoutMs = 10000);
void sendAllBytes(int fd, const std::string& bytes);

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the engine (once) with the hooks as set by then.
  void start();
  std::unique_ptr<Client> login();
  // Sends PASV: the announced port.
  int passivePort(Client& c);
  // Sends PASV and connects to the announced port: the data socket.
  int passive(Client& c, const char* bindHost = nullptr) { return dialLoopback(passivePort(c), bindHost); }

  std::string path(const std::string& name) const { return hooks.root + "/" + name; }
  void writeFile(const std::string& name, const std::string& content) const;
  std::string readFile(const std::string& name) const;
  // A sparse file of the given size: long transfers without disk use.
  void makeSparseFile(const std::string& name, off_t size) const;

  TransferHooks hooks;
  std::unique_ptr<FtpServer> server;
  std::thread serving;
  int port = 0;
};

// Bytes 0..255 repeated up to size: every byte value, no line structure.
std::string patternBytes(size_t size);
