/*
 * Strips a leading option word from a LIST, NLST or MLSD argument unless the whole argument names
 * an existing path, and builds NLST names by joining the relative base and the name and cleaning
 * the result.
 */
#include "ftp/data/listing_paths.h"

#include <cctype>

#include "common/clean_path.h"

namespace {
bool hasOptionPrefix(std::string_view arg) {
  // The longest prefix is three characters, so only these are lower-cased.
  std::string lower(arg.substr(0, 3));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view prefix : {"-al", "-la", "-a", "-l"}) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  return false;
}
}  // namespace

std::string filterListOptions(std::string_view arg, const std::function<bool(std::string_view)>& exists) {
  if (!hasOptionPrefix(arg) || exists(arg)) return std::string(arg);
  const size_t space = arg.find(' ');
  // "-la docs" gives "docs"; "-l" alone gives an empty path.
  return space == std::string_view::npos ? std::string() : std::string(arg.substr(space + 1));
}

std::string nlstName(std::string_view relativeBase, std::string_view name) {
  if (relativeBase.empty()) return cleanPath(name);
  std::string joined(relativeBase);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}
