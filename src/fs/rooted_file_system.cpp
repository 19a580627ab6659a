#include "fs/rooted_file_system.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "common/clean_path.h"
#include "fs/confined_walk.h"

namespace {

// A handle opened below the root: everything passes to the host handle but
// the name, which loses the root from its front.
class RootedFileHandle : public FileHandle {
 public:
  RootedFileHandle(std::unique_ptr<FileHandle> inner, const std::string& root)
      : inner_(std::move(inner)), root_(root) {}

  Result<size_t> Read(char* buf, size_t len) override { return inner_->Read(buf, len); }
  Result<size_t> Write(const char* buf, size_t len) override { return inner_->Write(buf, len); }
  Result<int64_t> Seek(int64_t offset, int whence) override { return inner_->Seek(offset, whence); }
  Status Close() override { return inner_->Close(); }
  Result<std::vector<EntryInfo>> Readdir(int count) override { return inner_->Readdir(count); }
  std::string Name() const override {
    std::string name = inner_->Name();
    if (name.compare(0, root_.size(), root_) == 0) name.erase(0, root_.size());
    return name;
  }
  int nativeFd() const override { return inner_->nativeFd(); }

 private:
  const std::unique_ptr<FileHandle> inner_;
  const std::string root_;
};

// The host path of the first n elements below the root.
std::string prefixPath(const std::string& root, const std::vector<std::string>& elements, size_t n) {
  std::string out = root;
  for (size_t i = 0; i < n && i < elements.size(); ++i) {
    if (out.empty() || out.back() != '/') out += '/';
    out += elements[i];
  }
  return out;
}

std::string lastElement(const std::string& cleanedPath) {
  if (cleanedPath == "/") return "/";
  size_t slash = cleanedPath.rfind('/');
  return slash == std::string::npos ? cleanedPath : cleanedPath.substr(slash + 1);
}

tl::unexpected<FileSystemError> refuse(FileSystemError e) { return tl::unexpected<FileSystemError>(std::move(e)); }

// The root directory belongs to the administrator: a session may empty it
// but never remove, move or replace it, which would change the directory
// above it. Reached entries stand for the root when they have no directory
// of their own below the root.
bool isRootEntry(const HostEntry& e) { return e.dirFd == AT_FDCWD; }

}  // namespace

RootedFileSystem::RootedFileSystem(std::shared_ptr<OsFileSystem> inner, const std::string& root)
    : inner_(std::move(inner)), root_(cleanPath(root)) {}

tl::expected<RootedFileSystem::Mapped, FileSystemError> RootedFileSystem::map(const char* op, const char* osOp,
                                                                              const std::string& path) const {
  // The path is appended whether absolute or relative, so "/docs" and
  // "docs" are alike, and the test is on whole elements: the root
  // /srv/ftp/ann holds /srv/ftp/ann/x but not /srv/ftp/ann2.
  std::string host = cleanPath(root_ + "/" + path);
  std::string below;
  if (host == root_) {
  } else if (root_ == "/") {
    below = host.substr(1);
  } else if (host.size() > root_.size() && host.compare(0, root_.size(), root_) == 0 && host[root_.size()] == '/') {
    below = host.substr(root_.size() + 1);
  } else {
    return refuse(outsideRoot(op, path));
  }
  if (host.find('\0') != std::string::npos) return refuse(osError(osOp, host, EINVAL));
  return Mapped{std::move(host), pathElements(below)};
}

tl::expected<UniqueFd, FileSystemError> RootedFileSystem::reachTarget(const char* op, const char* osOp,
                                                                      const std::string& path,
                                                                      std::string& hostPath) const {
  auto mapped = map(op, osOp, path);
  if (!mapped) return refuse(mapped.error());
  hostPath = mapped->hostPath;
  auto fd = ConfinedWalk(root_, std::move(mapped->elements)).target();
  if (!fd) return refuse(fd.error().outside ? outsideRoot(op, path) : osError(osOp, hostPath, fd.error().err));
  return std::move(*fd);
}

tl::expected<RootedFileSystem::Reached, FileSystemError> RootedFileSystem::reachEntry(const char* op, const char* osOp,
                                                                                      const std::string& path) const {
  auto mapped = map(op, osOp, path);
  if (!mapped) return refuse(mapped.error());
  // The root itself has no directory below the root to be reached from; its
  // path is the administrator's, not the user's, so its text is used.
  if (mapped->elements.empty()) return Reached{UniqueFd(), HostEntry{AT_FDCWD, root_, root_}};
  auto entry = ConfinedWalk(root_, std::move(mapped->elements)).parent();
  if (!entry) {
    return refuse(entry.error().outside ? outsideRoot(op, path) : osError(osOp, mapped->hostPath, entry.error().err));
  }
  const int dirFd = entry->dir.get();
  return Reached{std::move(entry->dir), HostEntry{dirFd, std::move(entry->name), std::move(mapped->hostPath)}};
}

Result<std::unique_ptr<FileHandle>> RootedFileSystem::open(const char* op, const std::string& path, int flags,
                                                           uint32_t perm) {
  auto mapped = map(op, "open", path);
  if (!mapped) return fail(mapped.error());
  auto entry = ConfinedWalk(root_, std::move(mapped->elements)).openable();
  if (!entry)
    return fail(entry.error().outside ? outsideRoot(op, path) : osError("open", mapped->hostPath, entry.error().err));
  auto handle = inner_->openEntry(HostEntry{entry->dir.get(), entry->name, mapped->hostPath}, flags | O_NOFOLLOW, perm);
  if (!handle) return fail(handle.error());
  return std::make_unique<RootedFileHandle>(std::move(*handle), root_);
}

Status RootedFileSystem::Chmod(const std::string& path, uint32_t mode) {
  std::string host;
  auto fd = reachTarget("chmod", "chmod", path, host);
  if (!fd) return fail(fd.error());
  return inner_->chmodFd(fd->get(), mode, host);
}

Status RootedFileSystem::Chown(const std::string& path, int uid, int gid) {
  std::string host;
  auto fd = reachTarget("chown", "chown", path, host);
  if (!fd) return fail(fd.error());
  return inner_->chownFd(fd->get(), uid, gid, host);
}

Status RootedFileSystem::Chtimes(const std::string& path, timespec atime, timespec mtime) {
  std::string host;
  auto fd = reachTarget("chtimes", "chtimes", path, host);
  if (!fd) return fail(fd.error());
  return inner_->chtimesFd(fd->get(), atime, mtime, host);
}

Result<std::unique_ptr<FileHandle>> RootedFileSystem::Create(const std::string& path) {
  return open("create", path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Status RootedFileSystem::Mkdir(const std::string& path, uint32_t perm) {
  auto reached = reachEntry("mkdir", "mkdir", path);
  if (!reached) return fail(reached.error());
  return inner_->mkdirEntry(reached->entry, perm);
}

Status RootedFileSystem::MkdirAll(const std::string& path, uint32_t perm) {
  auto mapped = map("mkdir", "mkdir", path);
  if (!mapped) return fail(mapped.error());
  const std::vector<std::string> elements = mapped->elements;
  auto made = ConfinedWalk(root_, std::move(mapped->elements)).makeDirs(perm);
  if (made) return {};
  if (made.error().outside) return fail(outsideRoot("mkdir", path));
  // A failure names the deepest path that could not be made or used.
  return fail(osError("mkdir", prefixPath(root_, elements, made.error().elements), made.error().err));
}

Result<std::unique_ptr<FileHandle>> RootedFileSystem::Open(const std::string& path) {
  return open("open", path, O_RDONLY, 0);
}

Result<std::unique_ptr<FileHandle>> RootedFileSystem::OpenFile(const std::string& path, int flags, uint32_t perm) {
  return open("openfile", path, flags, perm);
}

namespace {
// The cause a removal of the root reports: as the system would for a
// directory that still holds entries, "busy" for an empty one.
int rootRemovalError(const std::string& root) {
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return errno;
  int err = EBUSY;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      err = ENOTEMPTY;
      break;
    }
  }
  ::closedir(dir);
  return err;
}
}  // namespace

Status RootedFileSystem::Remove(const std::string& path) {
  auto reached = reachEntry("remove", "remove", path);
  if (!reached) return fail(reached.error());
  if (isRootEntry(reached->entry)) return fail(osError("remove", root_, rootRemovalError(root_)));
  return inner_->removeEntry(reached->entry);
}

Status RootedFileSystem::RemoveAll(const std::string& path) {
  auto reached = reachEntry("remove_all", "unlinkat", path);
  // A path whose directory does not exist does not exist either.
  if (!reached && reached.error().err == ENOENT && reached.error().cause != kOutsideRootCause) return {};
  if (!reached) return fail(reached.error());
  if (isRootEntry(reached->entry)) return fail(osError("unlinkat", root_, EBUSY));
  return inner_->removeAllEntry(reached->entry);
}

Status RootedFileSystem::Rename(const std::string& oldPath, const std::string& newPath) {
  auto oldMapped = map("rename", "rename", oldPath);
  if (!oldMapped) return fail(oldMapped.error());
  auto newMapped = map("rename", "rename", newPath);
  if (!newMapped) return fail(newMapped.error());
  const std::string oldHost = oldMapped->hostPath, newHost = newMapped->hostPath;

  auto reach = [&](Mapped& m, const std::string& given) -> tl::expected<Reached, FileSystemError> {
    if (m.elements.empty()) return Reached{UniqueFd(), HostEntry{AT_FDCWD, root_, root_}};
    auto entry = ConfinedWalk(root_, std::move(m.elements)).parent();
    if (!entry) {
      return refuse(entry.error().outside ? outsideRoot("rename", given)
                                          : osError("rename", oldHost, newHost, entry.error().err));
    }
    const int dirFd = entry->dir.get();
    return Reached{std::move(entry->dir), HostEntry{dirFd, std::move(entry->name), m.hostPath}};
  };
  auto from = reach(*oldMapped, oldPath);
  if (!from) return fail(from.error());
  auto to = reach(*newMapped, newPath);
  if (!to) return fail(to.error());
  // Refused here rather than left to the system: a root that is itself a
  // link would be moved or replaced as a link in the directory above it.
  // The causes are those the system gives for a root directory: every new
  // name of the root lies inside it, and the root is an existing directory.
  if (isRootEntry(from->entry)) return fail(osError("rename", oldHost, newHost, EINVAL));
  if (isRootEntry(to->entry)) return fail(osError("rename", oldHost, newHost, EEXIST));
  return inner_->renameEntry(from->entry, to->entry);
}

Result<EntryInfo> RootedFileSystem::Stat(const std::string& path) {
  std::string host;
  auto fd = reachTarget("stat", "stat", path, host);
  if (!fd) return fail(fd.error());
  return inner_->statFd(fd->get(), lastElement(host), host);
}
