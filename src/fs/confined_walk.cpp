/*
 * Resolves a path below a root directory one element at a time. Each element is opened with O_PATH
 * and O_NOFOLLOW relative to the directory before it. Links are read here, and the elements of
 * their targets go to the front of the pending queue. run does the walk for all four public calls;
 * they differ only in what happens at the last element or at a missing name. The DirTrail records
 * where the walk stands and hands over its descriptor at the end.
 */
#include "fs/confined_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/clean_path.h"

namespace {

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

// SIZE_MAX in elements means the whole path.
tl::unexpected<WalkFailure> failed(int err, size_t elements = SIZE_MAX) {
  return tl::unexpected<WalkFailure>(WalkFailure{false, err, elements});
}
tl::unexpected<WalkFailure> outside() { return tl::unexpected<WalkFailure>(WalkFailure{true, 0, SIZE_MAX}); }

// The target of the link behind an O_PATH descriptor.
tl::expected<std::string, int> readLink(int fd) {
  // readlinkat with an empty name reads the link behind the O_PATH descriptor itself. A result
  // that fills the buffer may be cut short, so the buffer doubles and the read is tried again.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return tl::unexpected<int>(errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The real path of an open directory, or nothing.
std::optional<std::string> realPathOf(int fd, const std::string& fallback) {
  char buf[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  // The kernel's path of the descriptor counts only when it is absolute and fits. Otherwise
  // realpath of the configured root text is tried.
  if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') return std::string(buf, static_cast<size_t>(n));
  std::unique_ptr<char, decltype(&::free)> real(::realpath(fallback.c_str(), nullptr), &::free);
  if (real) return std::string(real.get());
  return std::nullopt;
}

}  // namespace

ConfinedWalk::ConfinedWalk(std::string root, std::vector<std::string> elements) : root_(std::move(root)) {
  // origin keeps each element's index in the path so that failures can count the elements of the
  // failing prefix.
  for (size_t i = 0; i < elements.size(); ++i) pending_.push_back(Element{std::move(elements[i]), i, false});
}

WalkResult<UniqueFd> ConfinedWalk::target() {
  if (auto r = run(Mode::Target, 0); !r) return tl::unexpected(r.error());
  return takeCurrent();
}

WalkResult<WalkedEntry> ConfinedWalk::parent() {
  // A parent walk needs a last element to name.
  if (pending_.empty()) return failed(EINVAL);
  if (auto r = run(Mode::Parent, 0); !r) return tl::unexpected(r.error());
  auto dir = takeCurrent();
  if (!dir) return tl::unexpected(dir.error());
  return WalkedEntry{std::move(*dir), std::move(lastName_)};
}

WalkResult<WalkedEntry> ConfinedWalk::openable() {
  if (auto r = run(Mode::Openable, 0); !r) return tl::unexpected(r.error());
  auto dir = takeCurrent();
  if (!dir) return tl::unexpected(dir.error());
  return WalkedEntry{std::move(*dir), std::move(lastName_)};
}

WalkResult<UniqueFd> ConfinedWalk::makeDirs(uint32_t perm) {
  if (auto r = run(Mode::MakeDirs, perm); !r) return tl::unexpected(r.error());
  auto made = takeCurrent();
  if (!made) return made;
  struct stat st;
  // The last element may be an existing non-directory, so the end of the walk is checked.
  if (::fstat(made->get(), &st) != 0) return failed(errno);
  if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
  return made;
}

WalkResult<void> ConfinedWalk::run(Mode mode, uint32_t perm) {
  // The root's own links are the administrator's and are followed.
  UniqueFd root(::open(root_.c_str(), O_PATH | O_CLOEXEC));
  // When the root itself cannot be opened, makeDirs reports a failing prefix of 0 elements.
  if (!root.valid()) return failed(errno, mode == Mode::MakeDirs ? 0 : SIZE_MAX);
  trail_.emplace(std::move(root));

  while (!pending_.empty()) {
    Element el = std::move(pending_.front());
    pending_.pop_front();
    if (el.name == ".") continue;
    if (el.name == "..") {
      if (trail_->depth() == 0) return outside();
      trail_->leave();
      continue;
    }
    // last is true only when nothing is pending after this element. A link in the last place
    // pushes its target, so the target's final element becomes the last.
    const bool last = pending_.empty();
    // A parent walk stops before opening the last element, so whatever is there is never looked
    // at.
    if (last && mode == Mode::Parent) {
      lastName_ = std::move(el.name);
      return {};
    }
    const auto dir = trail_->current();
    if (!dir) return failed(dir.error());
    // With O_NOFOLLOW and O_PATH a link is opened as itself, so fstat below can see S_ISLNK.
    UniqueFd fd(::openat(*dir, el.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      const int err = errno;
      // A missing last element is acceptable for opening, for example when a file is about to be
      // created.
      if (err == ENOENT && last && mode == Mode::Openable) {
        lastName_ = std::move(el.name);
        return {};
      }
      if (err == ENOENT && mode == Mode::MakeDirs) {
        if (auto made = makeDir(*dir, el, perm); !made) return made;
        // The new directory is opened and checked like any other element, so a link put there in
        // the meantime is still caught.
        pending_.push_front(std::move(el));  // look again at what is there now
        continue;
      }
      // The count includes the failing element: a missing "c" in a/b/c has origin 2 and reports 3
      // elements.
      return failed(err, mode == Mode::MakeDirs ? el.origin + 1 : SIZE_MAX);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (S_ISLNK(st.st_mode)) {
      if (auto followed = followLink(fd.get(), el); !followed) return followed;
      continue;
    }
    // An openable walk stops at its last non-link element without entering it, so a regular file
    // can end the path.
    if (last && mode == Mode::Openable) {
      lastName_ = std::move(el.name);
      return {};
    }
    // Intermediate elements must be directories. For target and makeDirs the last element is
    // entered whatever its type, so its descriptor can be handed over.
    if (!last && !S_ISDIR(st.st_mode)) return failed(ENOTDIR, mode == Mode::MakeDirs ? el.origin + 1 : SIZE_MAX);
    trail_->enter(el.name, std::move(fd));
    makeRetries_ = 0;  // the element was made and entered
  }
  // Only links and dot elements were left: the walk stands on the entry.
  if (mode == Mode::Openable) lastName_ = ".";
  return {};
}

WalkResult<void> ConfinedWalk::followLink(int linkFd, const Element& link) {
  // links_ counts over the whole walk, not per chain of links, so the 41st link followed fails.
  if (++links_ > kMaxLinks) return failed(ELOOP);
  auto target = readLink(linkFd);
  if (!target) return failed(target.error());
  if (target->empty()) return failed(ENOENT);
  if ((*target)[0] != '/') {
    // The link was not entered, so the walk still stands in the directory that holds it, and a
    // relative target continues from there.
    prepend(*target, link);
    return {};
  }
  // An absolute target is cleaned and taken only when it lies below the root; the walk then
  // restarts from the root's descriptor.
  auto rest = belowRoot(cleanPath(*target));
  if (!rest) return outside();
  trail_->backToRoot();
  prepend(*rest, link);
  return {};
}

WalkResult<void> ConfinedWalk::makeDir(int dir, const Element& el, uint32_t perm) {
  // A link to a missing place is in the way, as mkdir(2) would find it.
  if (el.fromLink) return failed(EEXIST, el.origin + 1);
  // Someone removing the directory as fast as it is made gets a failure
  // rather than an endless loop: each element is made at most 40 times.
  if (++makeRetries_ > kMaxLinks) return failed(ENOENT, el.origin + 1);
  // Only permission and special bits go to mkdirat. EEXIST is not an error because run opens the
  // element again and judges what it finds.
  if (::mkdirat(dir, el.name.c_str(), perm & 07777) != 0 && errno != EEXIST) {
    return failed(errno, el.origin + 1);
  }
  return {};
}

WalkResult<UniqueFd> ConfinedWalk::takeCurrent() {
  auto fd = trail_->take();
  if (!fd) return failed(fd.error());
  return std::move(*fd);
}

std::optional<std::string> ConfinedWalk::belowRoot(const std::string& path) {
  // Worked out once, on the first absolute link. When the real path cannot be found, the
  // configured text is used.
  if (!realRoot_) realRoot_ = realPathOf(trail_->root(), root_).value_or(root_);
  // Both the resolved root and the configured root are tried; a root that is not absolute is
  // skipped.
  for (const std::string* root : {static_cast<const std::string*>(&*realRoot_), &root_}) {
    if (root->empty() || (*root)[0] != '/') continue;
    if (path == *root) return std::string();
    if (*root == "/") return path.substr(1);
    // With root "/srv/ftp", the path "/srv/ftp/a/b" gives "a/b", while "/srv/ftpx" fails the check
    // for a slash right after the root.
    if (path.size() > root->size() && path.compare(0, root->size(), *root) == 0 && path[root->size()] == '/') {
      return path.substr(root->size() + 1);
    }
  }
  return std::nullopt;
}

void ConfinedWalk::prepend(const std::string& linkTarget, const Element& link) {
  std::vector<std::string> parts = pathElements(linkTarget);
  // Walking the parts in reverse leaves them in their own order at the front. Each part takes the
  // link's origin, so a failure counts against the path element that held the link.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending_.push_front(Element{*it, link.origin, true});
}
