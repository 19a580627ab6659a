// What a listing names: the option filter on the argument of LIST, NLST and
// MLSD, and the name that NLST prints for each entry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The argument without a leading option word. When the lower-cased argument
// begins with "-al", "-la", "-a" or "-l", `exists` is asked about the
// argument exactly as typed; unless it names something, the argument loses
// its first word (everything up to and including the first space; all of it
// when it has no space). Any other argument ("-R" too) is a path.
std::string filterListOptions(std::string_view arg, const std::function<bool(std::string_view)>& exists);

// The NLST name of an entry: the listed directory's path relative to the
// current directory (relativePath) and the entry's base name, joined with
// "/" and cleaned. An empty relative path gives the bare name.
std::string nlstName(std::string_view relativeBase, std::string_view name);
