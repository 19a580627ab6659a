#include "fs/dir_trail.h"

#include <fcntl.h>

#include <cerrno>

void DirTrail::enter(std::string name, UniqueFd fd) {
  names_.push_back(std::move(name));
  open_.push_back(std::move(fd));
  if (open_.size() > kOpenLevels) open_.pop_front();
}

void DirTrail::leave() {
  names_.pop_back();
  if (!open_.empty()) open_.pop_back();
}

void DirTrail::backToRoot() {
  names_.clear();
  open_.clear();
}

tl::expected<int, int> DirTrail::current() {
  if (names_.empty()) return root_.get();
  if (open_.empty()) {
    if (auto r = reopen(); !r) return tl::unexpected(r.error());
  }
  return open_.back().get();
}

tl::expected<UniqueFd, int> DirTrail::take() {
  if (auto dir = current(); !dir) return tl::unexpected(dir.error());
  return names_.empty() ? std::move(root_) : std::move(open_.back());
}

tl::expected<void, int> DirTrail::reopen() {
  // Every level was a directory, not a link, when it was entered; one that
  // has become a link since fails rather than being followed.
  UniqueFd above;  // the level being passed on the way to the kept ones
  int from = root_.get();
  for (size_t i = 0; i < names_.size(); ++i) {
    UniqueFd next(::openat(from, names_[i].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) {
      const int err = errno;
      open_.clear();
      return tl::unexpected(err);
    }
    if (names_.size() - i <= kOpenLevels) {
      open_.push_back(std::move(next));
      from = open_.back().get();
    } else {
      above = std::move(next);
      from = above.get();
    }
  }
  return {};
}
