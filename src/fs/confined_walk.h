// Resolving a path below a root directory one element at a time, from open
// descriptors, never handing a path text to the kernel to resolve. A local
// user may swap a directory for a symbolic link at any moment; because each
// element is opened with O_NOFOLLOW relative to the descriptor of the one
// before, and every link is read and resolved here, the walk cannot be led
// out of the root:
// - an absolute link target counts only when it lies inside the root (as
//   configured, or with the root's own links resolved) and is then walked
//   from the root's descriptor;
// - a relative target continues from the directory that holds the link;
// - ".." goes back to the directory the walk came from and never above the
//   root (trying to is leaving the root);
// - however deep the path, the walk holds only a few descriptors;
// - after 40 links the walk fails with ELOOP.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "fs/dir_trail.h"
#include "fs/unique_fd.h"

struct WalkFailure {
  bool outside = false;  // the path leads out of the root
  int err = 0;           // otherwise: the errno
  // How many elements of the path the failing prefix has, for makeDirs;
  // the whole path otherwise.
  size_t elements = SIZE_MAX;
};

template <class T>
using WalkResult = tl::expected<T, WalkFailure>;

// An entry reached by a walk: `name` inside the open directory `dir`.
struct WalkedEntry {
  UniqueFd dir;
  std::string name;
};

// One use only: each of the walks below may be called once.
class ConfinedWalk {
 public:
  // root: the root directory as a host path (its own links are followed);
  // elements: the path below it, each a name other than "", "." and "..".
  ConfinedWalk(std::string root, std::vector<std::string> elements);

  // The entry itself with every link resolved: an O_PATH descriptor of it
  // (the root's own descriptor for an empty path).
  WalkResult<UniqueFd> target();
  // The directory holding the last element, and its name; the element
  // itself is not looked at. The path must not be empty.
  WalkResult<WalkedEntry> parent();
  // For opening: links resolved up to the last element, which was no link
  // when looked at, or does not exist ("." names the directory itself).
  // Opened with O_NOFOLLOW, a link swapped in after the look fails with
  // ELOOP instead of being followed.
  WalkResult<WalkedEntry> openable();
  // Like target(), creating the missing directories of the path with perm
  // (less the umask). A missing element behind a link is not created: the
  // failure is then EEXIST at the link.
  WalkResult<UniqueFd> makeDirs(uint32_t perm);

 private:
  enum class Mode { Target, Parent, Openable, MakeDirs };
  struct Element {
    std::string name;
    size_t origin;  // index of the element of the path it stands for
    bool fromLink;  // read from a link's target
  };

  WalkResult<void> run(Mode mode, uint32_t perm);
  WalkResult<void> followLink(int linkFd, const Element& link);
  WalkResult<void> makeDir(int dir, const Element& el, uint32_t perm);
  WalkResult<UniqueFd> takeCurrent();
  // The part of a cleaned absolute path below the root, if it is inside.
  std::optional<std::string> belowRoot(const std::string& path);
  void prepend(const std::string& linkTarget, const Element& link);

  const std::string root_;
  std::deque<Element> pending_;
  std::optional<DirTrail> trail_;  // from the root to the directory the walk stands in
  std::string lastName_;
  int links_ = 0;
  int makeRetries_ = 0;
  std::optional<std::string> realRoot_;
};
