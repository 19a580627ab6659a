// The directories a confined walk stands in, from the root down, holding a
// bounded number of descriptors however deep the walk goes: the names of
// every level are kept, descriptors only for the root and the deepest few
// levels. Going back up past those reopens the level from the root by its
// names, each without following links, so it stays below the root.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "fs/unique_fd.h"

class DirTrail {
 public:
  // Descriptors kept for the levels below the root.
  static constexpr size_t kOpenLevels = 32;

  explicit DirTrail(UniqueFd root) : root_(std::move(root)) {}

  int root() const { return root_.get(); }
  size_t depth() const { return names_.size(); }

  // Goes down into name, open as fd.
  void enter(std::string name, UniqueFd fd);
  // Goes up one level; depth() must not be 0.
  void leave();
  // Goes back up to the root.
  void backToRoot();
  // The directory the walk stands in, reopened when it was let go; the
  // errno when it can no longer be reached.
  tl::expected<int, int> current();
  // Hands over the descriptor of the directory the walk stands in, as
  // current() reaches it; the trail is not used afterwards.
  tl::expected<UniqueFd, int> take();

 private:
  tl::expected<void, int> reopen();

  UniqueFd root_;
  std::vector<std::string> names_;  // level i + 1 below the root is names_[i]
  std::deque<UniqueFd> open_;       // the deepest open_.size() levels
};
