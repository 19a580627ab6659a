// The host file system, acted on directly with the server's identity and
// no checks of its own. Besides the FileSystem operations on host paths it
// offers the same operations on entries that a caller has already reached
// through open directories (RootedFileSystem's confined walk), so that no
// path text is looked up twice.
#pragma once

#include <fcntl.h>

#include <string>

#include "ftp/control/ftp_file_system.h"

// An entry named relative to an open directory: `name` inside `dirFd`, or
// with AT_FDCWD a whole path. `path` is the host path error texts name.
struct HostEntry {
  int dirFd = AT_FDCWD;
  std::string name;
  std::string path;
};

class OsFileSystem : public FileSystem {
 public:
  // Sets the nine permission bits (octal 777) of mode, following links.
  Status Chmod(const std::string& path, uint32_t mode) override;
  // Sets owner and group, following links; -1 leaves an id unchanged.
  Status Chown(const std::string& path, int uid, int gid) override;
  // Sets both times with nanosecond precision, following links.
  Status Chtimes(const std::string& path, timespec atime, timespec mtime) override;
  // Opens read-write, creating (0666 less the umask) and truncating.
  Result<std::unique_ptr<FileHandle>> Create(const std::string& path) override;
  // One directory with perm less the umask.
  Status Mkdir(const std::string& path, uint32_t perm) override;
  // An existing directory is a success, an existing non-directory fails
  // with ENOTDIR; otherwise missing parents first, then the directory.
  Status MkdirAll(const std::string& path, uint32_t perm) override;
  std::string Name() const override { return "OsFileSystem"; }
  // Read-only.
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override;
  // With the flags plus close-on-exec; a new file gets perm less the umask.
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override;
  // A file, else an empty directory.
  Status Remove(const std::string& path) override;
  // The path and everything below it, never following links; a missing
  // path is a success.
  Status RemoveAll(const std::string& path) override;
  // Refuses to replace an existing directory ("file exists") unless both
  // paths name the same file.
  Status Rename(const std::string& oldPath, const std::string& newPath) override;
  // Follows links; the entry's name is the last element of the path.
  Result<EntryInfo> Stat(const std::string& path) override;

  // The forms on an O_PATH descriptor of an entry whose links are resolved.
  // `path` is the host path for error texts, `name` the entry's name.
  Result<EntryInfo> statFd(int fd, std::string name, const std::string& path);
  Status chmodFd(int fd, uint32_t mode, const std::string& path);
  Status chownFd(int fd, int uid, int gid, const std::string& path);
  Status chtimesFd(int fd, timespec atime, timespec mtime, const std::string& path);

  // The forms on an entry of an open directory. None of them follows a link
  // in the entry's name except where the flags of openEntry let it.
  Result<std::unique_ptr<FileHandle>> openEntry(const HostEntry& entry, int flags, uint32_t perm);
  Status mkdirEntry(const HostEntry& entry, uint32_t perm);
  Status removeEntry(const HostEntry& entry);
  Status removeAllEntry(const HostEntry& entry);
  Status renameEntry(const HostEntry& from, const HostEntry& to);
};
