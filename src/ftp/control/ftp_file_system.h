// The file system as the engine sees it: the operations a logged-in
// session's commands make. The program implements it; the engine only
// calls it. Paths are byte strings with "/" as separator.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

struct EntryInfo {
  std::string name;     // last element of the path
  int64_t size = 0;     // bytes
  uint32_t mode = 0;    // type and permission bits as st_mode reports them
  timespec mtime{};     // modification time
  bool isDir = false;
};

// An open file or directory; belongs to whoever opened it, who closes it.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual Result<size_t> Read(char* buf, size_t len) = 0;
  virtual Result<size_t> Write(const char* buf, size_t len) = 0;
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
  virtual Status Close() = 0;
  // count <= 0 reads all remaining entries.
  virtual Result<std::vector<EntryInfo>> Readdir(int count) = 0;
  virtual std::string Name() const = 0;
  // The descriptor behind the handle for zero-copy transfers, or -1.
  virtual int nativeFd() const { return -1; }
};

// Linux open flag bits as the engine passes them.
inline constexpr int kOpenReadOnly = 0, kOpenWriteOnly = 1, kOpenReadWrite = 2, kOpenCreate = 0x40,
                     kOpenTruncate = 0x200, kOpenAppend = 0x400;

// The thirteen operations shared by every file-system layer.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Status Chmod(const std::string& path, uint32_t mode) = 0;
  virtual Status Chown(const std::string& path, int uid, int gid) = 0;
  virtual Status Chtimes(const std::string& path, timespec atime, timespec mtime) = 0;
  virtual Result<std::unique_ptr<FileHandle>> Create(const std::string& path) = 0;
  virtual Status Mkdir(const std::string& path, uint32_t perm) = 0;
  virtual Status MkdirAll(const std::string& path, uint32_t perm) = 0;
  virtual std::string Name() const = 0;
  virtual Result<std::unique_ptr<FileHandle>> Open(const std::string& path) = 0;
  virtual Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) = 0;
  virtual Status Remove(const std::string& path) = 0;
  virtual Status RemoveAll(const std::string& path) = 0;
  virtual Status Rename(const std::string& oldPath, const std::string& newPath) = 0;
  virtual Result<EntryInfo> Stat(const std::string& path) = 0;
};

// A session's file system: the operations above plus a whole-directory read.
class FtpFileSystem : public FileSystem {
 public:
  virtual Result<std::vector<EntryInfo>> ReadDir(const std::string& path) = 0;
};
