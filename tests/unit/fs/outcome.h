// The outcome of a file-system call as one text: "ok" or the error text.
#pragma once

#include <string>

#include "common/error.h"

template <class T>
std::string outcome(const tl::expected<T, Error>& r) {
  return r ? "ok" : r.error().text;
}
