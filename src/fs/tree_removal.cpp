#include "fs/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The names in a directory, without "." and ".."; the errno on failure.
tl::expected<std::vector<std::string>, int> readNames(int fd) {
  std::vector<std::string> names;
  std::vector<char> buf(32 * 1024);
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected<int>(errno);
    if (n == 0) return names;
    for (ssize_t pos = 0; pos < n;) {
      const auto* rec = reinterpret_cast<const struct dirent64*>(buf.data() + pos);
      pos += rec->d_reclen;
      if (std::strcmp(rec->d_name, ".") != 0 && std::strcmp(rec->d_name, "..") != 0) names.emplace_back(rec->d_name);
    }
  }
}

// unlinkat(2) answers these for a directory (or one it may not unlink as a
// file), which is then emptied and removed.
bool mayBeDirectory(int err) { return err == EISDIR || err == EPERM || err == EACCES; }

}  // namespace

TreeRemoval::TreeRemoval(int parentFd, std::string name, std::string path)
    : parentFd_(parentFd), name_(std::move(name)), path_(std::move(path)) {}

std::optional<FileSystemError> TreeRemoval::run() {
  if (::unlinkat(parentFd_, name_.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  const int unlinkErr = errno;
  if (!mayBeDirectory(unlinkErr)) return osError("unlinkat", path_, unlinkErr);
  // Links are unlinked as entries and directories opened with O_NOFOLLOW,
  // so nothing outside the tree is ever reached.
  descend(parentFd_, name_, path_, unlinkErr);
  while (!stack_.empty()) {
    if (stack_.back().next < stack_.back().names.size()) {
      removeNextEntry();
    } else {
      removeTop();
    }
  }
  return firstError_;
}

void TreeRemoval::note(FileSystemError e) {
  if (!firstError_) firstError_ = std::move(e);
}

// Opens a directory for emptying; nothing is pushed when there is nothing
// to descend into (gone, or not a directory after all).
void TreeRemoval::descend(int dirFd, const std::string& name, const std::string& path, int unlinkErr) {
  UniqueFd fd(::openat(dirFd, name.c_str(), kDirFlags));
  if (!fd.valid()) {
    if (errno == ENOTDIR || errno == ELOOP)
      note(osError("unlinkat", path, unlinkErr));
    else if (errno != ENOENT)
      note(osError("open", path, errno));
    return;
  }
  auto names = readNames(fd.get());
  if (!names) {
    note(osError("readdirent", path, names.error()));
    names = std::vector<std::string>{};
  }
  stack_.push_back(Frame{std::move(fd), name, path, std::move(*names)});
  letGoOfOldFrames();
}

void TreeRemoval::removeNextEntry() {
  Frame& top = stack_.back();
  const std::string name = top.names[top.next++];
  const std::string path = top.path + "/" + name;
  if (::unlinkat(top.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT) return;
  const int err = errno;
  if (mayBeDirectory(err)) {
    descend(top.fd.get(), name, path, err);  // may move the frames: top is not used again
  } else {
    note(osError("unlinkat", path, err));
  }
}

void TreeRemoval::removeTop() {
  const std::optional<int> parentFd = fdOf(static_cast<ptrdiff_t>(stack_.size()) - 2);
  Frame& top = stack_.back();
  if (!parentFd) {  // the way back up is gone: nothing more can be removed
    stack_.clear();
    return;
  }
  if (::unlinkat(*parentFd, top.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    stack_.pop_back();
    return;
  }
  const int err = errno;
  if (err == ENOTEMPTY && !firstError_ && top.rereads < 3) {
    // Entries were added while it was being emptied: go round again.
    ::lseek(top.fd.get(), 0, SEEK_SET);
    if (auto names = readNames(top.fd.get())) {
      top.names = std::move(*names);
      top.next = 0;
      ++top.rereads;
      return;
    }
  }
  note(osError("unlinkat", top.path, err));
  stack_.pop_back();
}

std::optional<int> TreeRemoval::fdOf(ptrdiff_t i) {
  if (i < 0) return parentFd_;
  if (stack_[i].fd.valid()) return stack_[i].fd.get();
  // Down from the nearest open directory above; the last few on the way
  // are kept open for the frames that will be finished next.
  ptrdiff_t from = i;
  while (from >= 0 && !stack_[from].fd.valid()) --from;
  UniqueFd passing;
  int dir = from < 0 ? parentFd_ : stack_[from].fd.get();
  for (ptrdiff_t k = from + 1; k <= i; ++k) {
    UniqueFd fd(::openat(dir, stack_[k].name.c_str(), kDirFlags));
    if (!fd.valid()) {
      note(osError("open", stack_[k].path, errno));
      return std::nullopt;
    }
    if (i - k < static_cast<ptrdiff_t>(kOpenLevels)) {
      stack_[k].fd = std::move(fd);
      dir = stack_[k].fd.get();
    } else {
      passing = std::move(fd);
      dir = passing.get();
    }
  }
  return dir;
}

void TreeRemoval::letGoOfOldFrames() {
  if (stack_.size() > kOpenLevels) stack_[stack_.size() - kOpenLevels - 1].fd = UniqueFd();
}
