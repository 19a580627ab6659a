#include "store/sqlite_pool.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The table every store file holds; other services create it the same way.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS domain (\n\t\tbucket TEXT,\n\t\tdomain TEXT,\n\t\tvalue TEXT,\n\t\tPRIMARY KEY (bucket, domain)\n\t)";

// Other services write the file: a lookup waits this long for their write
// lock instead of failing at once.
constexpr int kBusyTimeoutMs = 5000;

// Idle connections kept per pool; more are opened under load and closed
// when they come back.
constexpr size_t kMaxIdle = 8;

std::string sqliteError(sqlite3* db, int rc) { return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc); }

Result<sqlite3*> openConnection(const std::string& path) {
  sqlite3* db = nullptr;
  // Each connection serves one query at a time, so SQLite's own mutex is not needed.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqliteError(db, rc);
    sqlite3_close(db);
    return fail(std::move(text));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

}  // namespace

std::optional<FileIdentity> statIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

SqliteLease::~SqliteLease() {
  if (db_ != nullptr) pool_->release(db_);
}

Result<std::shared_ptr<SqlitePool>> SqlitePool::open(const std::string& path, std::optional<FileIdentity> known) {
  // Taken before opening: if the file is replaced in between, the recorded
  // identity is the older one and the next lookup merely reopens again.
  if (!known) known = statIdentity(path);
  auto db = openConnection(path);
  if (!db) return fail(db.error());
  if (sqlite3_exec(*db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string text = sqliteError(*db, SQLITE_ERROR);
    sqlite3_close(*db);
    return fail(std::move(text));
  }
  // The file did not exist before opening created it.
  if (!known) known = statIdentity(path);
  return std::shared_ptr<SqlitePool>(new SqlitePool(path, known.value_or(FileIdentity{}), *db));
}

SqlitePool::SqlitePool(std::string path, FileIdentity identity, sqlite3* first)
    : path_(std::move(path)), identity_(identity), idle_{first} {}

SqlitePool::~SqlitePool() {
  for (sqlite3* db : idle_) sqlite3_close(db);
}

Result<SqliteLease> SqlitePool::acquire() {
  {
    std::lock_guard lock(idleMutex_);
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return SqliteLease(shared_from_this(), db);
    }
  }
  auto db = openConnection(path_);
  if (!db) return fail(db.error());
  return SqliteLease(shared_from_this(), *db);
}

void SqlitePool::release(sqlite3* db) {
  {
    std::lock_guard lock(idleMutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(db);
      return;
    }
  }
  sqlite3_close(db);
}
