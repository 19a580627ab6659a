// Removing a directory tree below an open directory, depth first, without
// following links. The walk keeps a stack of the directories being emptied
// rather than recursing, so a deep tree does not exhaust a session thread's
// small stack, and holds descriptors for only the deepest few of them: a
// directory whose descriptor was let go is reopened from the nearest open
// one above it, name by name, each without following links.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_system_error.h"
#include "fs/unique_fd.h"

class TreeRemoval {
 public:
  // Descriptors kept for the directories being emptied.
  static constexpr size_t kOpenLevels = 32;

  // The tree is `name` in the open directory parentFd; path names it in
  // failures.
  TreeRemoval(int parentFd, std::string name, std::string path);

  // Removes the tree (or the file, or link, of that name); the first
  // failure, after removing everything else that could be. A missing tree
  // is no failure.
  std::optional<FileSystemError> run();

 private:
  struct Frame {
    UniqueFd fd;  // invalid when let go
    std::string name;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
    int rereads = 0;
  };

  void descend(int dirFd, const std::string& name, const std::string& path, int unlinkErr);
  void removeNextEntry();
  void removeTop();
  // The descriptor of frame i (or of the tree's parent for i == -1),
  // reopened when it was let go; nothing, with a failure noted, when it
  // cannot be reopened.
  std::optional<int> fdOf(ptrdiff_t i);
  void letGoOfOldFrames();
  void note(FileSystemError e);

  const int parentFd_;
  const std::string name_;
  const std::string path_;
  std::vector<Frame> stack_;
  std::optional<FileSystemError> firstError_;
};
