// Session paths: absolute, cleaned, "/" standing for the user's root.
#pragma once

#include <string>
#include <string_view>

// The session path a command argument names: an argument beginning with
// "/" stands alone, anything else (empty included) is taken relative to
// the current directory.
std::string resolvePath(std::string_view currentDir, std::string_view arg);

// The target's path relative to the current directory, as NLST prints
// names: "" for the directory itself, "../" steps for each level up.
std::string relativePath(std::string_view currentDir, std::string_view target);

// The parent of a session path: "/a/b" -> "/a", "/a" -> "/", "/" -> "/".
std::string parentPath(std::string_view path);

// Doubles every double quote character, as PWD and MKD show paths.
std::string doubleQuotes(std::string_view path);
