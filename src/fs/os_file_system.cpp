#include "fs/os_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "fs/file_system_error.h"
#include "fs/os_file_handle.h"
#include "fs/tree_removal.h"
#include "fs/unique_fd.h"

namespace {

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The last element of a path; "/" for a path of slashes only, "." for "".
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path that reaches an O_PATH descriptor's own file through /proc. The
// kernel resolves it to the very inode the descriptor holds, so the calls
// that cannot take an O_PATH descriptor (chmod, utimensat) still act on
// exactly the entry that the walk checked, whatever has been renamed or
// swapped for a link meanwhile.
std::string procFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Status OsFileSystem::Chmod(const std::string& path, uint32_t mode) {
  if (hasNul(path)) return fail(osError("chmod", path, EINVAL));
  if (::chmod(path.c_str(), mode & 0777) != 0) return fail(osError("chmod", path, errno));
  return {};
}

Status OsFileSystem::Chown(const std::string& path, int uid, int gid) {
  if (hasNul(path)) return fail(osError("chown", path, EINVAL));
  if (::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return fail(osError("chown", path, errno));
  }
  return {};
}

Status OsFileSystem::Chtimes(const std::string& path, timespec atime, timespec mtime) {
  if (hasNul(path)) return fail(osError("chtimes", path, EINVAL));
  const timespec times[2] = {atime, mtime};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail(osError("chtimes", path, errno));
  return {};
}

Result<std::unique_ptr<FileHandle>> OsFileSystem::Create(const std::string& path) {
  return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Status OsFileSystem::Mkdir(const std::string& path, uint32_t perm) {
  return mkdirEntry(HostEntry{AT_FDCWD, path, path}, perm);
}

Status OsFileSystem::MkdirAll(const std::string& path, uint32_t perm) {
  if (hasNul(path)) return fail(osError("mkdir", path, EINVAL));
  // Climb to the deepest path that exists, then create downwards.
  std::vector<std::string> missing;
  std::string p = path;
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(osError("mkdir", p, ENOTDIR));
      break;
    }
    missing.push_back(p);
    size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && p[start - 1] != '/') --start;
    if (start <= 1) break;  // no parent left to look at
    p.resize(start - 1);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), perm & 07777) == 0) continue;
    const int err = errno;
    struct stat st;
    if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // made by someone else meanwhile
    return fail(osError("mkdir", *it, err));
  }
  return {};
}

Result<std::unique_ptr<FileHandle>> OsFileSystem::Open(const std::string& path) { return OpenFile(path, O_RDONLY, 0); }

Result<std::unique_ptr<FileHandle>> OsFileSystem::OpenFile(const std::string& path, int flags, uint32_t perm) {
  return openEntry(HostEntry{AT_FDCWD, path, path}, flags, perm);
}

Status OsFileSystem::Remove(const std::string& path) { return removeEntry(HostEntry{AT_FDCWD, path, path}); }

Status OsFileSystem::RemoveAll(const std::string& path) { return removeAllEntry(HostEntry{AT_FDCWD, path, path}); }

Status OsFileSystem::Rename(const std::string& oldPath, const std::string& newPath) {
  return renameEntry(HostEntry{AT_FDCWD, oldPath, oldPath}, HostEntry{AT_FDCWD, newPath, newPath});
}

Result<EntryInfo> OsFileSystem::Stat(const std::string& path) {
  if (hasNul(path)) return fail(osError("stat", path, EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(osError("stat", path, errno));
  return entryFromStat(baseName(path), st);
}

Result<EntryInfo> OsFileSystem::statFd(int fd, std::string name, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(osError("stat", path, errno));
  return entryFromStat(std::move(name), st);
}

Status OsFileSystem::chmodFd(int fd, uint32_t mode, const std::string& path) {
  // fchmod(2) refuses O_PATH descriptors, and fchmodat(2) cannot leave a
  // link in the last element alone on older kernels: go through /proc.
  if (::chmod(procFdPath(fd).c_str(), mode & 0777) != 0) return fail(osError("chmod", path, errno));
  return {};
}

Status OsFileSystem::chownFd(int fd, int uid, int gid, const std::string& path) {
  if (::fchownat(fd, "", static_cast<uid_t>(uid), static_cast<gid_t>(gid), AT_EMPTY_PATH) != 0) {
    return fail(osError("chown", path, errno));
  }
  return {};
}

Status OsFileSystem::chtimesFd(int fd, timespec atime, timespec mtime, const std::string& path) {
  const timespec times[2] = {atime, mtime};
  if (::utimensat(AT_FDCWD, procFdPath(fd).c_str(), times, 0) != 0) return fail(osError("chtimes", path, errno));
  return {};
}

Result<std::unique_ptr<FileHandle>> OsFileSystem::openEntry(const HostEntry& entry, int flags, uint32_t perm) {
  if (hasNul(entry.name)) return fail(osError("open", entry.path, EINVAL));
  // Opened without blocking: opening a FIFO would otherwise wait for a peer
  // for ever. Only files and directories are served; a FIFO, socket or
  // device is refused once open, before anything is read or written.
  // (ENXIO is a FIFO without a reader, a socket or a missing device.)
  auto notServed = [&entry] { return FileSystemError{"open", entry.path, "", "not a regular file", EINVAL}; };
  int raw;
  do {
    raw = ::openat(entry.dirFd, entry.name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, perm & 07777);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(errno == ENXIO ? notServed() : osError("open", entry.path, errno));
  UniqueFd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(osError("open", entry.path, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(notServed());
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<OsFileHandle>(std::move(fd), entry.path);
}

Status OsFileSystem::mkdirEntry(const HostEntry& entry, uint32_t perm) {
  if (hasNul(entry.name)) return fail(osError("mkdir", entry.path, EINVAL));
  if (::mkdirat(entry.dirFd, entry.name.c_str(), perm & 07777) != 0) return fail(osError("mkdir", entry.path, errno));
  return {};
}

Status OsFileSystem::removeEntry(const HostEntry& entry) {
  if (hasNul(entry.name)) return fail(osError("remove", entry.path, EINVAL));
  if (::unlinkat(entry.dirFd, entry.name.c_str(), 0) == 0) return {};
  const int fileErr = errno;
  if (::unlinkat(entry.dirFd, entry.name.c_str(), AT_REMOVEDIR) == 0) return {};
  const int dirErr = errno;
  return fail(osError("remove", entry.path, dirErr == ENOTDIR ? fileErr : dirErr));
}

Status OsFileSystem::removeAllEntry(const HostEntry& entry) {
  if (hasNul(entry.name)) return fail(osError("unlinkat", entry.path, EINVAL));
  if (auto failure = TreeRemoval(entry.dirFd, entry.name, entry.path).run()) return fail(*failure);
  return {};
}

Status OsFileSystem::renameEntry(const HostEntry& from, const HostEntry& to) {
  if (hasNul(from.name) || hasNul(to.name)) return fail(osError("rename", from.path, to.path, EINVAL));
  struct stat newSt;
  if (::fstatat(to.dirFd, to.name.c_str(), &newSt, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(newSt.st_mode)) {
    struct stat oldSt;
    if (::fstatat(from.dirFd, from.name.c_str(), &oldSt, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(osError("rename", from.path, to.path, errno));
    }
    if (oldSt.st_dev != newSt.st_dev || oldSt.st_ino != newSt.st_ino) {
      return fail(osError("rename", from.path, to.path, EEXIST));
    }
  }
  if (::renameat(from.dirFd, from.name.c_str(), to.dirFd, to.name.c_str()) != 0) {
    return fail(osError("rename", from.path, to.path, errno));
  }
  return {};
}
