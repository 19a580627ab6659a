#pragma once

#include <string>
#include <string_view>
#include <vector>

// Lexical cleaning of a slash-separated path, with no file-system access:
// runs of "/" fold, "." elements go, ".." removes the element before it
// (at the start of an absolute path it is dropped), no trailing "/" unless
// the result is "/", and an empty result becomes ".".
std::string cleanPath(std::string_view path);

// The non-empty elements of a slash-separated path, in order.
std::vector<std::string> pathElements(std::string_view path);
