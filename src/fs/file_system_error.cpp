/*
 * Builds FileSystemError values and their text. osError takes its cause from the errno text, and
 * outsideRoot uses a fixed cause together with ENOENT.
 */
#include "fs/file_system_error.h"

#include <cerrno>

std::string FileSystemError::text() const {
  std::string out = op + " " + path;
  // Only a rename fills path2, giving for example "rename a b: <cause>".
  if (!path2.empty()) out += " " + path2;
  return out + ": " + cause;
}

FileSystemError osError(std::string op, std::string path, int err) {
  return FileSystemError{std::move(op), std::move(path), "", errnoText(err), err};
}

FileSystemError osError(std::string op, std::string oldPath, std::string newPath, int err) {
  return FileSystemError{std::move(op), std::move(oldPath), std::move(newPath), errnoText(err), err};
}

FileSystemError outsideRoot(std::string op, std::string path) {
  return FileSystemError{std::move(op), std::move(path), "", kOutsideRootCause, ENOENT};
}
