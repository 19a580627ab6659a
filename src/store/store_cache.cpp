#include "store/store_cache.h"

#include <sys/stat.h>

#include "common/clean_path.h"
#include "store/sqlite_store.h"

namespace {

// The last element of path, trailing slashes ignored ("." for an empty
// path, "/" for one made only of slashes).
std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// mkdir -p: every missing directory on the way, with mode 0755 before the
// umask. Failures are left for the opening to report.
void makeDirectories(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StoreCache::StoreCache(std::string configDir) : configDir_(std::move(configDir)) {}

Result<std::shared_ptr<KeyValueStore>> StoreCache::getSQLiteDB(const std::string& path) {
  std::lock_guard lock(dbCacheMutex_);
  const std::string fullPath = cleanPath(configDir_ + "/" + lastElement(path));
  if (auto it = dbCache_.find(fullPath); it != dbCache_.end()) return it->second;

  makeDirectories(parentOf(fullPath));
  auto store = SqliteStore::open(fullPath);
  if (!store) return fail(store.error());
  dbCache_.emplace(fullPath, *store);
  return std::shared_ptr<KeyValueStore>(std::move(*store));
}
