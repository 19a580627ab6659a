// Opens store files and keeps each open for the life of the process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "store/key_value_store.h"

class StoreCache {
 public:
  // Every store file lives directly in configDir, whatever path callers give.
  explicit StoreCache(std::string configDir);

  // Opens, or returns the already opened, store whose file name is the last
  // element of path. Creates the directory, the file and the `domain` table
  // as needed; a failed opening is not remembered.
  Result<std::shared_ptr<KeyValueStore>> getSQLiteDB(const std::string& path);

 private:
  const std::string configDir_;
  std::mutex dbCacheMutex_;
  std::map<std::string, std::shared_ptr<KeyValueStore>> dbCache_;  // guarded by dbCacheMutex_
};
