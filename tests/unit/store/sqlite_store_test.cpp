/*
 * Exercises SqliteStore against a file that the tests also change directly through RawDb. The
 * tests cover how get and scan map rows of the domain table (bucket, domain, value) to results,
 * how a lookup waits behind another connection's exclusive transaction, and how the store follows
 * a file renamed over its path or keeps reading after the file is removed. SetUp opens the store
 * before each test, and that open provides the domain table the raw inserts write into.
 */
#include "store/sqlite_store.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "store/store_test_support.h"

namespace {

// A comparable copy of a KeyValueRow's domain and value, so a whole result can be checked with one
// EXPECT_EQ.
struct Row {
  std::string domain;
  std::string value;
  bool operator==(const Row&) const = default;
};

std::vector<Row> plain(const std::vector<KeyValueRow>& rows) {
  std::vector<Row> out;
  for (const KeyValueRow& r : rows) out.push_back({r.domain, r.value});
  return out;
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteStore::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    store = *opened;
  }

  TempDir tmp;
  std::string file = tmp.path() + "/ipblocker.db";
  std::shared_ptr<SqliteStore> store;
};

TEST_F(SqliteStoreTest, GetMapsRowsToValueOrFailure) {
  RawDb db(file);
  db.exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', '{\"owner\":\"bob\"}'), ('FtpUsers', 'nul', NULL), "
          "('FtpUsers', 'empty', ''), ('Other', 'ann', 'wrong bucket'), ('FtpUsers', 'num', 42)");
  // A missing key and an empty value both succeed with "". The integer 42 reads back as the text
  // "42", a NULL value is a failure, "ANN" misses because keys are case sensitive, and the row in
  // bucket Other is never seen.
  struct Case {
    std::string key;
    std::string value;
    bool fails;
  } cases[] = {
      {"ann", "{\"owner\":\"bob\"}", false},
      {"missing", "", false},
      {"empty", "", false},
      {"num", "42", false},
      {"nul", "", true},
      {"ANN", "", false},
  };
  for (const Case& c : cases) {
    auto got = store->get("FtpUsers", c.key);
    EXPECT_EQ(c.fails, !got.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(c.value, *got) << c.key;
    }
  }
}

TEST_F(SqliteStoreTest, ScanReturnsTheBucketsReadableRows) {
  RawDb db(file);
  // Rows with a NULL domain or a NULL value are left out of the scan, while an empty string value
  // is kept.
  db.exec("INSERT INTO domain VALUES ('fail2ban_whitelist', '10.0.0.1', ''), "
          "('fail2ban_whitelist', NULL, 'no key'), ('fail2ban_whitelist', '10.0.0.2', NULL), "
          "('fail2ban_whitelist', '10.0.0.0/8', 'x'), ('fail2ban_blocked', '10.0.0.3', '{}')");
  auto rows = store->scan("fail2ban_whitelist");
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  std::vector<Row> got = plain(*rows);
  std::sort(got.begin(), got.end(), [](const Row& a, const Row& b) { return a.domain < b.domain; });
  EXPECT_EQ((std::vector<Row>{{"10.0.0.0/8", "x"}, {"10.0.0.1", ""}}), got);

  // An unknown bucket is a successful empty result, not an error.
  auto none = store->scan("no such bucket");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SqliteStoreShapeTest, DomainTableOfAnotherShapeFailsAtLookup) {
  TempDir tmp;
  const std::string file = tmp.path() + "/ipblocker.db";
  // The table already exists with other columns, so the store's creation of domain leaves it as it
  // is.
  RawDb(file).exec("CREATE TABLE domain (k TEXT, v TEXT)");

  // Open succeeds despite the wrong shape; the mismatch only surfaces when each query is prepared,
  // with SQLite's own message naming the first missing column.
  auto store = SqliteStore::open(file);
  ASSERT_TRUE(store.has_value()) << store.error().text;
  auto got = (*store)->get("FtpUsers", "ann");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ("no such column: value", got.error().text);
  auto rows = (*store)->scan("fail2ban_blocked");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ("no such column: domain", rows.error().text);
}

TEST_F(SqliteStoreTest, LookupWaitsForAnotherWritersTransaction) {
  RawDb writer(file);
  // The exclusive transaction keeps other connections from reading until COMMIT, so the lookup
  // must wait instead of failing, then see the committed row.
  writer.exec("BEGIN EXCLUSIVE");
  writer.exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'committed')");

  auto lookup = std::async(std::launch::async, [&] { return store->get("FtpUsers", "ann"); });
  // Give the lookup time to run into the lock; it must not finish while
  // the lock is held, whether it has started yet or not.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A zero timeout polls the future without blocking.
  EXPECT_EQ(std::future_status::timeout, lookup.wait_for(std::chrono::seconds(0)));
  writer.exec("COMMIT");

  auto got = lookup.get();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ("committed", *got);
}

TEST_F(SqliteStoreTest, FileRenamedOverTheStoreIsReadAtTheNextLookup) {
  // The temporary RawDb is closed at the end of this statement, before the store reads.
  RawDb(file).exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'old')");
  ASSERT_EQ("old", store->get("FtpUsers", "ann").value());

  const std::string next = tmp.path() + "/ipblocker.db.new";
  {
    RawDb db(next);
    db.exec(kDomainTable);
    db.exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'new'), ('fail2ban_blocked', '10.0.0.1', '{}')");
  }
  // The rename swaps the path to a different file; the next lookup must read the new contents, not
  // the file the store had open before.
  ASSERT_EQ(0, ::rename(next.c_str(), file.c_str()));

  EXPECT_EQ("new", store->get("FtpUsers", "ann").value());
  auto rows = store->scan("fail2ban_blocked");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((std::vector<Row>{{"10.0.0.1", "{}"}}), plain(*rows));
}

TEST_F(SqliteStoreTest, RemovedFileKeepsTheOpenConnections) {
  RawDb(file).exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'kept')");
  // After unlinking, the store's existing connection still reads the old data rather than failing
  // because the path is gone.
  ASSERT_EQ(0, ::unlink(file.c_str()));
  EXPECT_EQ("kept", store->get("FtpUsers", "ann").value());
}

// Four threads each do 200 lookups while the file is replaced five times. Every replacement holds
// the same row, so a failed lookup or any other value counts as a failure, and every count must be
// zero.
TEST_F(SqliteStoreTest, ConcurrentLookupsAcrossAReplacementAllSucceed) {
  RawDb(file).exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'v')");
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      int failures = 0;
      for (int i = 0; i < 200; ++i) {
        auto got = store->get("FtpUsers", "ann");
        if (!got || *got != "v") ++failures;
      }
      return failures;
    }));
  }
  for (int round = 0; round < 5; ++round) {
    // The same name is reused each round; the rename moves the file away, so RawDb creates a fresh
    // one.
    const std::string next = tmp.path() + "/next.db";
    {
      RawDb db(next);
      db.exec(kDomainTable);
      db.exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', 'v')");
    }
    ASSERT_EQ(0, ::rename(next.c_str(), file.c_str()));
  }
  for (auto& w : workers) EXPECT_EQ(0, w.get());
}

}  // namespace
