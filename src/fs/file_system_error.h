// The error value of a failed file-system operation. Its text is
// "<op> <path>: <cause>", or "<op> <old> <new>: <cause>" for a rename the
// operating system refused; it travels upwards as an Error with that text.
#pragma once

#include <string>

#include "common/error.h"

// The cause of a path that RootedFileSystem refuses because it lies outside
// the root, symbolic links resolved.
inline constexpr const char* kOutsideRootCause = "file does not exist";

struct FileSystemError {
  std::string op;     // "open", "stat", "remove", ...
  std::string path;   // the path named (old path of a rename)
  std::string path2;  // new path of a rename; empty otherwise
  std::string cause;  // errno text, or kOutsideRootCause
  int err = 0;        // errno behind the cause

  std::string text() const;
  Error toError() const { return makeError(text(), err); }
};

// A failure reported by the operating system.
FileSystemError osError(std::string op, std::string path, int err);
FileSystemError osError(std::string op, std::string oldPath, std::string newPath, int err);

// A path refused by RootedFileSystem, named as the caller gave it. Carries
// ENOENT so that callers that look at the number see "does not exist".
FileSystemError outsideRoot(std::string op, std::string path);

inline tl::unexpected<Error> fail(const FileSystemError& e) { return tl::unexpected<Error>(e.toError()); }
