// A pool of SQLite connections to one store file, all opened on the same
// file (device and inode), safe for use by many threads at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

struct sqlite3;

// Which file a path named when it was opened.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path now; none when stat() fails.
std::optional<FileIdentity> statIdentity(const std::string& path);

class SqlitePool;

// One connection taken from a pool for one query; going out of scope gives
// it back. The pool lives at least as long as its leases.
class SqliteLease {
 public:
  SqliteLease(std::shared_ptr<SqlitePool> pool, sqlite3* db) : pool_(std::move(pool)), db_(db) {}
  SqliteLease(SqliteLease&& other) noexcept : pool_(std::move(other.pool_)), db_(other.db_) { other.db_ = nullptr; }
  SqliteLease(const SqliteLease&) = delete;
  SqliteLease& operator=(const SqliteLease&) = delete;
  SqliteLease& operator=(SqliteLease&&) = delete;
  ~SqliteLease();

  sqlite3* db() const { return db_; }

 private:
  std::shared_ptr<SqlitePool> pool_;
  sqlite3* db_;
};

class SqlitePool : public std::enable_shared_from_this<SqlitePool> {
 public:
  // Opens the first connection on path (creating the file when missing) and
  // runs the schema statement on it. `known` is the identity the caller has
  // just seen at path; without it the path is stat()ed here. On failure
  // nothing stays open.
  static Result<std::shared_ptr<SqlitePool>> open(const std::string& path, std::optional<FileIdentity> known);

  SqlitePool(const SqlitePool&) = delete;
  SqlitePool& operator=(const SqlitePool&) = delete;
  // Closes every connection: none is leased then, since each lease shares
  // ownership of its pool.
  ~SqlitePool();

  // The file the pool's connections were opened on.
  const FileIdentity& identity() const { return identity_; }

  // An idle connection, or a new one on the same path.
  Result<SqliteLease> acquire();

 private:
  friend class SqliteLease;
  SqlitePool(std::string path, FileIdentity identity, sqlite3* first);
  void release(sqlite3* db);

  const std::string path_;
  const FileIdentity identity_;
  std::mutex idleMutex_;
  std::vector<sqlite3*> idle_;  // guarded by idleMutex_
};
