/*
 * Opens the users and IP blocker stores through the store cache and logs one line for each
 * outcome.
 */
#include "startup/stores.h"

#include "common/logger.h"

namespace {
// Both init functions share this helper. A failed open logs the prefix plus the error text and
// yields null, so start-up continues without that store.
std::shared_ptr<KeyValueStore> openStore(StoreCache& cache, const std::string& path, const char* openedLine,
                                         const char* failedPrefix) {
  auto store = cache.getSQLiteDB(path);
  if (!store) {
    logLine(failedPrefix + store.error().text);
    return nullptr;
  }
  logLine(openedLine);
  return *store;
}
}  // namespace

std::shared_ptr<KeyValueStore> initFtpDb(StoreCache& cache, const std::string& path) {
  return openStore(cache, path, "[FTP] FTP users database initialized", "[FTP] Failed to open FTP users DB: ");
}

std::shared_ptr<KeyValueStore> initIpBlockerDb(StoreCache& cache, const std::string& path) {
  return openStore(cache, path, "[FTP] IP Blocker database initialized", "[FTP] Failed to open IP Blocker DB: ");
}
