/*
 * Runs both store initializers, users and IP blocker, through the same two checks in a
 * parameterized fixture. On success an initializer opens its file by name inside the StoreCache's
 * configuration directory and logs one fixed line. On failure it returns null and logs a fixed
 * prefix followed by the error the cache reports. Each test gets its own temporary directory,
 * which TearDown removes.
 */
#include "startup/stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/logger.h"

namespace {

namespace fs = std::filesystem;

// One row per initializer: the function under test, its database file name, and the exact log text
// expected on success and on failure.
struct StoreStep {
  const char* name;
  std::shared_ptr<KeyValueStore> (*init)(StoreCache&, const std::string&);
  const char* fileName;
  const char* openedLine;
  const char* failedPrefix;
};

const StoreStep kSteps[] = {
    {"users", initFtpDb, "ftp_users.db", "[FTP] FTP users database initialized",
     "[FTP] Failed to open FTP users DB: "},
    {"ipBlocker", initIpBlockerDb, "ipblocker.db", "[FTP] IP Blocker database initialized",
     "[FTP] Failed to open IP Blocker DB: "},
};

class StoreStepTest : public testing::TestWithParam<StoreStep> {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/qftp-stores-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    dir_ = dirTemplate;
    // Same trimming as the server tests: 20 leading characters and the final one are dropped.
    setLogSinkForTesting([this](std::string_view line) { logged_.emplace_back(line.substr(20, line.size() - 21)); });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    fs::remove_all(dir_);
  }

  std::string dir_;
  std::vector<std::string> logged_;
};

TEST_P(StoreStepTest, OpensTheStoreInTheConfigurationDirectory) {
  const std::string configDir = dir_ + "/quarlex/config";
  StoreCache cache(configDir);
  // The path names a different directory, yet the file must appear under configDir, so only the
  // last path element counts.
  const auto store = GetParam().init(cache, std::string("/elsewhere/") + GetParam().fileName);

  ASSERT_NE(nullptr, store);
  EXPECT_TRUE(fs::is_regular_file(configDir + "/" + GetParam().fileName));
  EXPECT_EQ(std::vector<std::string>{GetParam().openedLine}, logged_);
  // The returned store must be the very object the cache hands out for that file name.
  EXPECT_EQ(store, *cache.getSQLiteDB(GetParam().fileName));
}

TEST_P(StoreStepTest, FailureLeavesTheStoreAbsentAndIsLogged) {
  // A configuration directory below a regular file can never be created.
  std::ofstream(dir_ + "/file") << "x";
  const std::string configDir = dir_ + "/file/config";
  StoreCache cache(configDir);
  const auto store = GetParam().init(cache, GetParam().fileName);

  EXPECT_EQ(nullptr, store);
  // A fresh cache reproduces the failure, and its error text builds the expected log line.
  StoreCache again(configDir);
  const auto failure = again.getSQLiteDB(GetParam().fileName);
  ASSERT_FALSE(failure);
  EXPECT_EQ(std::vector<std::string>{GetParam().failedPrefix + failure.error().text}, logged_);
}

// Test names get the step name as a suffix, for example .../users or .../ipBlocker.
INSTANTIATE_TEST_SUITE_P(Steps, StoreStepTest, testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
