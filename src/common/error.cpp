/*
 * Builds Error values. wrapError chains a cause behind a prefixed text and keeps its errno,
 * rootCause walks the chain back to its end, and sysError formats errno text.
 */
#include "common/error.h"

#include <cctype>
#include <cstring>

const Error& Error::rootCause() const {
  const Error* e = this;
  while (e->cause) e = e->cause.get();
  return *e;
}

Error wrapError(std::string_view prefix, Error cause, ErrorKind kind) {
  Error e;
  e.text = std::string(prefix) + ": " + cause.text;
  e.sysErrno = cause.sysErrno;
  e.kind = kind;
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Lower-cased so the text reads as a clause after "<what>: ".
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error sysError(std::string_view what, int err) {
  Error e;
  e.text = std::string(what) + ": " + errnoText(err);
  e.sysErrno = err;
  return e;
}
