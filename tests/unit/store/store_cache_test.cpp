/*
 * Checks how StoreCache opens SQLite stores. The file is named by the last element of the given
 * path and placed inside the configuration directory. Missing directories and the domain table are
 * created, one handle is reused per file name, existing rows are kept, and a failed open is not
 * cached. The fixture's configDir lies several levels below a fresh temporary directory, so none
 * of it exists at first.
 */
#include "store/store_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store/store_test_support.h"

namespace fs = std::filesystem;

namespace {

class StoreCacheTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string configDir = tmp.path() + "/home/root/quarlex/config";
  StoreCache cache{configDir};
};

TEST_F(StoreCacheTest, OpensTheLastPathElementInsideTheConfigDirectory) {
  // Any directory in the given path is ignored, and trailing slashes are dropped before the last
  // element is taken, so "/a/b/trailing.db//" yields trailing.db.
  struct Case {
    std::string path;
    std::string file;
  } cases[] = {
      {"/tmp/x/ftp_users.db", "ftp_users.db"},
      {"/home/root/quarlex/config/ipblocker.db", "ipblocker.db"},
      {"other.db", "other.db"},
      {"/a/b/trailing.db//", "trailing.db"},
  };
  for (const Case& c : cases) {
    auto store = cache.getSQLiteDB(c.path);
    ASSERT_TRUE(store.has_value()) << c.path << ": " << store.error().text;
    EXPECT_TRUE(fs::is_regular_file(configDir + "/" + c.file)) << c.path;
  }
  // Nothing is created at the path as given.
  EXPECT_FALSE(fs::exists("/tmp/x/ftp_users.db"));
}

TEST_F(StoreCacheTest, CreatesMissingDirectoriesAndTheDomainTable) {
  // With umask 0 the directory gets exactly the mode the cache requests, checked below as 0755.
  const mode_t oldMask = ::umask(0);
  const bool opened = cache.getSQLiteDB("ftp_users.db").has_value();
  ::umask(oldMask);
  ASSERT_TRUE(opened);

  EXPECT_EQ(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec,
            fs::status(configDir).permissions() & fs::perms::mask);
  RawDb db(configDir + "/ftp_users.db");
  // SQLite keeps the statement's text without "IF NOT EXISTS".
  EXPECT_EQ("CREATE TABLE domain (\n\t\tbucket TEXT,\n\t\tdomain TEXT,\n\t\tvalue TEXT,\n\t\tPRIMARY KEY (bucket, domain)\n\t)",
            db.queryText("SELECT sql FROM sqlite_master WHERE name = 'domain'"));
}

TEST_F(StoreCacheTest, SameLastElementGivesTheSameHandleWithoutTouchingFiles) {
  auto first = cache.getSQLiteDB("/x/ftp_users.db");
  ASSERT_TRUE(first.has_value());
  // With the directory gone, a second call with another directory but the same file name must
  // return the cached handle and create nothing.
  fs::remove_all(configDir);

  auto second = cache.getSQLiteDB("/y/z/ftp_users.db");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE(fs::exists(configDir));

  // A different file name gets a different handle.
  auto other = cache.getSQLiteDB("/x/ipblocker.db");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(first->get(), other->get());
}

TEST_F(StoreCacheTest, ExistingRowsAreLeftUntouched) {
  fs::create_directories(configDir);
  {
    RawDb db(configDir + "/ftp_users.db");
    db.exec(kDomainTable);
    db.exec("INSERT INTO domain VALUES ('FtpUsers', 'ann', '{\"password\":\"pw\"}')");
  }
  auto store = cache.getSQLiteDB("ftp_users.db");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ("{\"password\":\"pw\"}", (*store)->get("FtpUsers", "ann").value());
}

TEST_F(StoreCacheTest, NonSqliteFileFailsAndTheFailureIsNotRemembered) {
  fs::create_directories(configDir);
  const std::string file = configDir + "/ipblocker.db";
  std::ofstream(file) << "this is not a database, just some text that is long enough to have a header\n";

  auto store = cache.getSQLiteDB("ipblocker.db");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ("file is not a database", store.error().text);

  // Once the bad file is removed the same name opens, so the earlier failure was not remembered.
  fs::remove(file);
  EXPECT_TRUE(cache.getSQLiteDB("ipblocker.db").has_value());
}

TEST_F(StoreCacheTest, UnopenableDirectoryFails) {
  fs::create_directories(tmp.path() + "/home/root/quarlex");
  // A regular file where configDir should be makes directory creation fail.
  std::ofstream(configDir) << "a file where the directory should be";
  EXPECT_FALSE(cache.getSQLiteDB("ftp_users.db").has_value());
}

}  // namespace
