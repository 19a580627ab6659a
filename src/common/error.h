// Failures as values: an Error carries its full text, the errno it came
// from (when the operating system reported it) and the failure it wraps.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The engine's three wrapping kinds; Plain for everything else.
enum class ErrorKind { Plain, Driver, Network, FileAccess };

struct Error {
  std::string text;
  int sysErrno = 0;
  ErrorKind kind = ErrorKind::Plain;
  std::shared_ptr<const Error> cause;

  // The innermost wrapped failure (this one when nothing is wrapped).
  const Error& rootCause() const;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline Error makeError(std::string text, int sysErrno = 0) {
  return Error{std::move(text), sysErrno, ErrorKind::Plain, nullptr};
}
inline tl::unexpected<Error> fail(std::string text, int sysErrno = 0) {
  return tl::unexpected<Error>(makeError(std::move(text), sysErrno));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// "<prefix>: <cause text>", keeping the cause inspectable.
Error wrapError(std::string_view prefix, Error cause, ErrorKind kind = ErrorKind::Plain);

// The operating system's description of an errno, all in lower case
// ("no such file or directory").
std::string errnoText(int err);

// An Error for a failed system call: "<what>: <errno text>".
Error sysError(std::string_view what, int err);
