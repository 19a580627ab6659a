// A KeyValueStore over one SQLite file. Other tools may replace the file by
// renaming a new one over it; each lookup notices that with one stat() and
// moves to connections on the new file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/key_value_store.h"
#include "store/sqlite_pool.h"

class SqliteStore : public KeyValueStore {
 public:
  // Opens (creating when missing) the file at path and makes sure it holds
  // the `domain` table. Fails with SQLite's message when the file cannot be
  // opened or is no SQLite database.
  static Result<std::shared_ptr<SqliteStore>> open(const std::string& path);

  Result<std::string> get(const std::string& bucket, const std::string& key) override;
  Result<std::vector<KeyValueRow>> scan(const std::string& bucket) override;

 private:
  SqliteStore(std::string path, std::shared_ptr<SqlitePool> pool) : path_(std::move(path)), pool_(std::move(pool)) {}

  // A connection to the file now at path_, reopening the pool when the file
  // was replaced since it was opened.
  Result<SqliteLease> connection();

  const std::string path_;
  std::mutex poolMutex_;  // held only to read or swap pool_, never during a query or an opening
  std::shared_ptr<SqlitePool> pool_;  // guarded by poolMutex_
};
