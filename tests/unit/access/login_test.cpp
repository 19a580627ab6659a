// Login: virtual records, the PAM conversation, the order of log lines,
// reports and notifications, and the root-directory check.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <filesystem>

#include "access/fake_key_value_store.h"
#include "access/ftp_driver.h"
#include "access/ftp_user_record.h"
#include "access/login_notifications.h"
#include "access/pam_login.h"
#include "access/recording_report_sender.h"
#include "common/logger.h"

namespace {
// Member names match in any case, unknown members are ignored, and a missing or null member stays
// empty. Unlike a blocked entry, a null document is rejected here. A member of the wrong type, an
// array, trailing text, or a too-large number in a known member also rejects the whole record. A
// too-large number in an unknown member is skipped.
TEST(DecodeFtpUser, MembersAnyCaseMissingEmptyWrongTypesUndecodable) {
  struct Case {
    std::string json;
    bool decodes;
    FtpUser user;
  } cases[] = {
      {R"({"username":"ann","password":"pw","root_dir":"/srv/ann","owner":"boss"})", true,
       {"ann", "pw", "/srv/ann", "boss"}},
      {R"({"USERNAME":"ann","Password":"pw","ROOT_DIR":"/r","extra":[1]})", true, {"ann", "pw", "/r", ""}},
      {R"({"password":null})", true, {}},
      {"null", false, {}},
      {"{}", true, {}},
      {"[]", false, {}},
      {R"({"password": 5})", false, {}},
      {R"({"owner": {}})", false, {}},
      {"not json", false, {}},
      {R"({"password":"a"} trailing)", false, {}},
      {R"({"password":"pw","quota":1e400})", true, {"", "pw", "", ""}},
      {R"({"password":1e400})", false, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto got = decodeFtpUser(tc.json);
    ASSERT_EQ(tc.decodes, got.has_value());
    if (!got) continue;
    EXPECT_EQ(tc.user.username, got->username);
    EXPECT_EQ(tc.user.password, got->password);
    EXPECT_EQ(tc.user.root_dir, got->root_dir);
    EXPECT_EQ(tc.user.owner, got->owner);
  }
}

// Builds the array of message pointers that a conversation function receives and answers with
// fixed credentials. PamCredentials holds pointers, so user and pass must stay alive for the whole
// call.
int converse(std::vector<pam_message> msgs, pam_response** resp) {
  std::vector<const pam_message*> ptrs;
  for (auto& m : msgs) ptrs.push_back(&m);
  const std::string user = "ann", pass = "s3cret";
  PamCredentials creds{&user, &pass};
  return pamConversation(static_cast<int>(msgs.size()), ptrs.data(), resp, &creds);
}

// Only echo-off prompts get the password. Echo-on prompts, info and error messages, and an unknown
// style all get the login name. Every answer has a zero return code and is freed one by one with
// std::free, and then the array itself.
TEST(PamConversation, AnswersPasswordPromptsWithThePasswordAndAllElseWithTheName) {
  pam_response* resp = nullptr;
  ASSERT_EQ(PAM_SUCCESS, converse({{PAM_PROMPT_ECHO_ON, "login:"},
                                   {PAM_PROMPT_ECHO_OFF, "Password:"},
                                   {PAM_TEXT_INFO, "hello"},
                                   {PAM_ERROR_MSG, "oops"},
                                   {77, "odd style"}},
                                  &resp));
  const char* expected[] = {"ann", "s3cret", "ann", "ann", "ann"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(expected[i], resp[i].resp);
    EXPECT_EQ(0, resp[i].resp_retcode);
    std::free(resp[i].resp);
  }
  std::free(resp);
}

TEST(PamConversation, FailsOnBinaryPromptAndBadCounts) {
  // resp starts as a non-null placeholder so the test can see that a failing conversation sets it
  // back to null.
  pam_response* resp = reinterpret_cast<pam_response*>(0x1);
  // A binary prompt fails the whole conversation, even after a prompt that could be answered.
  EXPECT_EQ(PAM_CONV_ERR, converse({{PAM_PROMPT_ECHO_OFF, "pw"}, {PAM_BINARY_PROMPT, "bin"}}, &resp));
  EXPECT_EQ(nullptr, resp);
  resp = reinterpret_cast<pam_response*>(0x1);
  // The message count must be between 1 and 32: zero and 33 messages fail, while 32 succeed.
  EXPECT_EQ(PAM_CONV_ERR, converse({}, &resp));
  EXPECT_EQ(nullptr, resp);
  EXPECT_EQ(PAM_CONV_ERR, converse(std::vector<pam_message>(33, {PAM_TEXT_INFO, "x"}), &resp));
  EXPECT_EQ(PAM_SUCCESS, converse(std::vector<pam_message>(32, {PAM_TEXT_INFO, "x"}), &resp));
  // All 32 answers are freed before the array that holds them.
  for (int i = 0; i < 32; ++i) std::free(resp[i].resp);
  std::free(resp);
}

TEST(LoginNotification, TextsWithLoginNameAddressAndLocalTime) {
  std::tm t{};
  // tm_mon counts from zero and tm_year from 1900, so these fields give 2026-12-06 09:05:07, the
  // time printed in both texts. The two texts differ by outcome in heading, account kind and
  // status.
  t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 6, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
  EXPECT_EQ("\xF0\x9F\x9A\xAB *FTP Login Failed*\n\xF0\x9F\x91\xA4 User: `ann` (Virtual Account)\n"
            "\xF0\x9F\x8C\x90 IP: `192.0.2.7:51234`\n\xF0\x9F\x95\x90 Time: `2026-12-06 09:05:07`\n"
            "\xE2\x9D\x8C Status: `Failure`",
            loginNotification(LoginOutcome::VirtualFailed, "ann", "192.0.2.7:51234", t));
  EXPECT_EQ("\xE2\x9C\x85 *FTP Login Success*\n\xF0\x9F\x91\xA4 User: `bob` (System Account)\n"
            "\xF0\x9F\x8C\x90 IP: `[::1]:2`\n\xF0\x9F\x95\x90 Time: `2026-12-06 09:05:07`\n"
            "\xE2\x9C\x85 Status: `Success`",
            loginNotification(LoginOutcome::SystemAccepted, "bob", "[::1]:2", t));
}

// Runs AuthUser with injected dependencies. The system password check records each name it is
// given and accepts only sys with good. Only sys has the per-process temporary directory as home.
// The file system factory records the user it gets and returns a null pointer.
class AuthUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSinkForTesting([this](std::string_view line) {
      reports.events.push_back("log " + std::string(line.substr(20, line.size() - 21)));
    });
    // The process id in the name keeps parallel runs of this test from sharing one directory.
    root = std::filesystem::temp_directory_path() / ("auth-root-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    std::filesystem::remove_all(root);
  }

  Result<std::shared_ptr<FtpFileSystem>> auth(const std::string& name, const std::string& pass,
                                              bool withStore = true) {
    FtpDriverDeps deps;
    deps.usersStore = withStore ? store : nullptr;
    deps.reports = &reports;
    deps.checkSystemPassword = [this](const std::string& u, const std::string& p) {
      pamCalls.push_back(u);
      return u == "sys" && p == "good";
    };
    deps.homeDirOf = [this](const std::string& u) { return u == "sys" ? root.string() : "/home/" + u; };
    deps.makeFileSystem = [this](const FtpUser& u) {
      built = u;
      return std::shared_ptr<FtpFileSystem>();
    };
    FtpDriver driver(deps);
    return driver.AuthUser(client, name, pass);
  }

  // Events without the notification's time-dependent message.
  std::vector<std::string> eventsShort() const {
    std::vector<std::string> out;
    // Notification events are cut at their message, which contains the login time. Other events
    // are kept whole.
    for (const auto& e : reports.events) out.push_back(e.starts_with("notify") ? e.substr(0, e.find(" message=")) : e);
    return out;
  }

  RecordingReportSender reports;
  std::shared_ptr<FakeKeyValueStore> store = std::make_shared<FakeKeyValueStore>();
  std::vector<std::string> pamCalls;
  FtpUser built;
  std::filesystem::path root;
  const FtpSessionInfo client{"192.0.2.7", 51234};
};

TEST_F(AuthUserTest, VirtualUserWithRightPassword) {
  store->put("FtpUsers", "ann", R"({"username":"annie","password":"pw","root_dir":")" + root.string() +
                                    R"(","owner":"boss"})");
  // Logs and reports show the store key ann, while the file system gets the decoded record with
  // username annie. The notification goes to the record's owner, and the system check is never
  // called.
  auto fs = auth("ann", "pw");
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ("annie", built.username);
  EXPECT_TRUE(pamCalls.empty());
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] Virtual user authenticated: ann (root: " + root.string() + ")",
                "activity type=FTP ip=192.0.2.7:51234 message=User 'ann' connected (Virtual)",
                "notify username=boss",
            }),
            eventsShort());
}

TEST_F(AuthUserTest, VirtualUserWrongPasswordNeverReachesPam) {
  store->put("FtpUsers", "sys", R"({"password":"pw","root_dir":"/r","owner":"boss"})");
  // A decoded virtual record decides on its own. Even sys's system password good fails, and case
  // changes, a trailing space, a prefix and an empty password are all turned down.
  for (const char* wrong : {"pW", "pw ", "p", "", "good"}) {
    SCOPED_TRACE(wrong);
    reports.events.clear();
    auto fs = auth("sys", wrong);
    ASSERT_FALSE(fs.has_value());
    EXPECT_EQ("invalid virtual user credentials", fs.error().text);
    EXPECT_EQ((std::vector<std::string>{
                  "log [FTP] Authentication failed for virtual user: sys from 192.0.2.7:51234",
                  "activity type=FTP ip=192.0.2.7:51234 message=Login FAILED for 'sys' (invalid password)",
                  "notify username=boss",
              }),
              eventsShort());
  }
  EXPECT_TRUE(pamCalls.empty());
}

TEST_F(AuthUserTest, UndecodableOrEmptyRecordsAndNoStoreGoToPam) {
  store->put("FtpUsers", "sys", "not json");
  store->put("FtpUsers", "bob", "");
  // A record that does not decode, an empty record and a missing store all fall through to the
  // system check, which is called once for each attempt, in order.
  EXPECT_TRUE(auth("sys", "good").has_value());
  EXPECT_FALSE(auth("bob", "x").has_value());
  EXPECT_TRUE(auth("sys", "good", /*withStore=*/false).has_value());
  EXPECT_EQ((std::vector<std::string>{"sys", "bob", "sys"}), pamCalls);
}

TEST_F(AuthUserTest, SystemUserAcceptedAndRefused) {
  // A system user gets the owner system and their home as root, and the notification goes to the
  // login name itself.
  ASSERT_TRUE(auth("sys", "good").has_value());
  EXPECT_EQ("sys", built.username);
  EXPECT_EQ("system", built.owner);
  EXPECT_EQ(root.string(), built.root_dir);
  auto refused = auth("sys", "bad");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ("invalid linux system credentials", refused.error().text);
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] System user authenticated: sys (home: " + root.string() + ")",
                "activity type=FTP ip=192.0.2.7:51234 message=User 'sys' connected (System)",
                "notify username=sys",
                "log [FTP] Authentication failed for system user: sys from 192.0.2.7:51234",
                "activity type=FTP ip=192.0.2.7:51234 message=Login FAILED for 'sys' (invalid credentials)",
                "notify username=sys",
            }),
            eventsShort());
}

// The root check runs only after the success log, activity and notification. An empty path, a
// missing path and a symlink to a missing target all fail. The notification has an empty user name
// because the record has no owner.
TEST_F(AuthUserTest, MissingRootDirectoryFailsAfterTheSuccessReports) {
  // The symlink's target is never created, so the link exists but leads nowhere.
  std::filesystem::create_symlink(root / "nowhere", root / "dangling");
  for (std::string dir : {std::string(""), (root / "missing").string(), (root / "dangling").string()}) {
    SCOPED_TRACE(dir);
    reports.events.clear();
    store = std::make_shared<FakeKeyValueStore>();
    store->put("FtpUsers", "ann", R"({"password":"pw","root_dir":")" + dir + R"("})");
    auto fs = auth("ann", "pw");
    ASSERT_FALSE(fs.has_value());
    EXPECT_EQ("home directory not found: " + dir, fs.error().text);
    EXPECT_EQ((std::vector<std::string>{
                  "log [FTP] Virtual user authenticated: ann (root: " + dir + ")",
                  "activity type=FTP ip=192.0.2.7:51234 message=User 'ann' connected (Virtual)",
                  "notify username=",
                  "log [FTP] Home directory not found for user ann: " + dir,
              }),
              eventsShort());
  }
}

// Only existence is checked: a regular file given as root is accepted.
TEST_F(AuthUserTest, ExistingNonDirectoryRootPasses) {
  const std::string file = (root / "file").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  store->put("FtpUsers", "ann", R"({"password":"pw","root_dir":")" + file + R"("})");
  EXPECT_TRUE(auth("ann", "pw").has_value());
}
}  // namespace
