// A file system confined to one root directory. Every path, absolute or
// relative, is taken as below the root ("/" and "" name the root itself);
// a path that leads out of it, by ".." or through a symbolic link, is
// refused with "<op> <path as given>: file does not exist". Inside paths
// are reached by a confined walk from the root's descriptor, so no link
// swapped in meanwhile can lead an operation out. Errors of the operating
// system name the host path (the root and the path, cleaned).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/file_system_error.h"
#include "fs/os_file_system.h"
#include "fs/unique_fd.h"

class RootedFileSystem : public FileSystem {
 public:
  RootedFileSystem(std::shared_ptr<OsFileSystem> inner, const std::string& root);

  // Follow links in the last element: Chmod, Chown, Chtimes, Open,
  // OpenFile, Stat. Act on the last element itself: Mkdir, Remove,
  // RemoveAll, Rename (a link is removed or renamed, never followed).
  Status Chmod(const std::string& path, uint32_t mode) override;
  Status Chown(const std::string& path, int uid, int gid) override;
  Status Chtimes(const std::string& path, timespec atime, timespec mtime) override;
  Result<std::unique_ptr<FileHandle>> Create(const std::string& path) override;
  Status Mkdir(const std::string& path, uint32_t perm) override;
  Status MkdirAll(const std::string& path, uint32_t perm) override;
  std::string Name() const override { return "RootedFileSystem"; }
  // The handle's Name is its host path less the root: "/docs/a.txt", and
  // "" for the root itself.
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override;
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override;
  Status Remove(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  // Maps the old path first: the first that is outside is the one named.
  Status Rename(const std::string& oldPath, const std::string& newPath) override;
  Result<EntryInfo> Stat(const std::string& path) override;

 private:
  // A path inside the root by its text: the host path and the elements
  // below the root.
  struct Mapped {
    std::string hostPath;
    std::vector<std::string> elements;
  };
  struct Reached {
    UniqueFd dir;  // invalid when entry.dirFd is AT_FDCWD
    HostEntry entry;
  };

  // Lexical mapping: refused outside the root; EINVAL for a NUL byte.
  tl::expected<Mapped, FileSystemError> map(const char* op, const char* osOp, const std::string& path) const;
  // The entry with its links resolved, as an O_PATH descriptor.
  tl::expected<UniqueFd, FileSystemError> reachTarget(const char* op, const char* osOp, const std::string& path,
                                                      std::string& hostPath) const;
  // The last element in its directory, not followed; the root itself by
  // its host path.
  tl::expected<Reached, FileSystemError> reachEntry(const char* op, const char* osOp, const std::string& path) const;
  Result<std::unique_ptr<FileHandle>> open(const char* op, const std::string& path, int flags, uint32_t perm);

  const std::shared_ptr<OsFileSystem> inner_;
  const std::string root_;  // cleaned
};
