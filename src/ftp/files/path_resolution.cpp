/*
 * Session paths are built as text: arguments are joined onto the current directory and handed to
 * cleanPath, and relativePath climbs one level at a time with parentPath until the target lies
 * under its base.
 */
#include "ftp/files/path_resolution.h"

#include "common/clean_path.h"

std::string resolvePath(std::string_view currentDir, std::string_view arg) {
  if (!arg.empty() && arg.front() == '/') return cleanPath(arg);
  std::string joined(currentDir);
  joined += '/';
  joined += arg;
  return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // A slash at position 0 means a path like "/a", whose parent is the root.
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string relativePath(std::string_view currentDir, std::string_view target) {
  std::string up;
  std::string base(currentDir);
  while (true) {
    // For example, "/a/b" to "/a/c": no match, so up becomes "../" and base "/a"; the prefix "/a/"
    // then matches, giving "../c".
    if (base == target) return up;
    std::string prefix = base.ends_with('/') ? base : base + "/";
    if (target.starts_with(prefix)) return up + std::string(target.substr(prefix.size()));
    up += "../";
    base = parentPath(cleanPath(base));
  }
}

std::string doubleQuotes(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c;
    // 'a"b' becomes 'a""b'.
    if (c == '"') out += '"';
  }
  return out;
}
