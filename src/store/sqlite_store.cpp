#include "store/sqlite_store.h"

#include <sqlite3.h>

#include <optional>

namespace {

constexpr const char* kGetSql = "SELECT value FROM domain WHERE bucket = ? AND domain = ?";
constexpr const char* kScanSql = "SELECT domain, value FROM domain WHERE bucket = ?";

struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

tl::unexpected<Error> sqliteError(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// Prepares sql and binds params to its "?" placeholders in order; the
// parameters must outlive the statement.
Result<Statement> prepare(sqlite3* db, const char* sql, std::initializer_list<const std::string*> params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqliteError(db);
  }
  Statement stmt(raw);
  int index = 1;
  for (const std::string* p : params) {
    if (sqlite3_bind_text(raw, index++, p->data(), static_cast<int>(p->size()), SQLITE_STATIC) != SQLITE_OK) {
      return sqliteError(db);
    }
  }
  return stmt;
}

// Column col of the current row as text; none when it is NULL.
std::optional<std::string> columnText(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  const int len = sqlite3_column_bytes(stmt, col);
  return std::string(text != nullptr ? text : "", static_cast<size_t>(len));
}

}  // namespace

Result<std::shared_ptr<SqliteStore>> SqliteStore::open(const std::string& path) {
  auto pool = SqlitePool::open(path, std::nullopt);
  if (!pool) return fail(pool.error());
  return std::shared_ptr<SqliteStore>(new SqliteStore(path, std::move(*pool)));
}

Result<SqliteLease> SqliteStore::connection() {
  const std::optional<FileIdentity> now = statIdentity(path_);
  std::shared_ptr<SqlitePool> pool;
  {
    std::lock_guard lock(poolMutex_);
    pool = pool_;
  }
  // A missing file keeps the current connections: there is nothing newer.
  if (now && *now != pool->identity()) {
    // Opened without the lock: opening may wait on another service's lock.
    auto fresh = SqlitePool::open(path_, now);
    if (!fresh) return fail(fresh.error());
    std::lock_guard lock(poolMutex_);
    // Another thread may have swapped first; then its pool serves us too.
    if (pool_ == pool) pool_ = std::move(*fresh);
    pool = pool_;
  }
  return pool->acquire();
}

Result<std::string> SqliteStore::get(const std::string& bucket, const std::string& key) {
  auto lease = connection();
  if (!lease) return fail(lease.error());
  auto stmt = prepare(lease->db(), kGetSql, {&bucket, &key});
  if (!stmt) return fail(stmt.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return sqliteError(lease->db());
  auto value = columnText(stmt->get(), 0);
  if (!value) return fail("sql: Scan error on column index 0, name \"value\": converting NULL to string is unsupported");
  return std::move(*value);
}

Result<std::vector<KeyValueRow>> SqliteStore::scan(const std::string& bucket) {
  auto lease = connection();
  if (!lease) return fail(lease.error());
  auto stmt = prepare(lease->db(), kScanSql, {&bucket});
  if (!stmt) return fail(stmt.error());
  std::vector<KeyValueRow> rows;
  // Any step that yields no row ends the list, an error included.
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    auto domain = columnText(stmt->get(), 0);
    auto value = columnText(stmt->get(), 1);
    if (!domain || !value) continue;
    rows.push_back(KeyValueRow{std::move(*domain), std::move(*value)});
  }
  return rows;
}
