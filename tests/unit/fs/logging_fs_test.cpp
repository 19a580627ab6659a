/*
 * Tests LoggingFs, which wraps a file system for one user and, before ReadDir, OpenFile and Open
 * reach the inner file system, writes a quoted log line and sends an activity report. The fixture
 * chains OsFileSystem, a RootedFileSystem confined to the user's directory, and NotingFs. NotingFs
 * notes its calls in the same events vector as the log lines and reports, so each test checks the
 * order of all three. Operations that LoggingFs does not watch pass straight through.
 */
#include "fs/logging_fs.h"

#include <gtest/gtest.h>

#include "access/recording_report_sender.h"
#include "common/logger.h"
#include "fs/ftp_client_driver.h"
#include "fs/os_file_system.h"
#include "fs/outcome.h"
#include "fs/rooted_file_system.h"
#include "fs/temp_tree.h"

namespace {

// The confined file system, noting the calls that LoggingFs makes of it in
// the same list as the log lines and the reports.
class NotingFs : public ForwardingFileSystem {
 public:
  // events must outlive this object; the fixture passes its own reports.events, which lives as
  // long as the fixture.
  NotingFs(std::shared_ptr<FileSystem> inner, std::vector<std::string>& events)
      : ForwardingFileSystem(std::move(inner)), events_(events) {}

  Result<EntryInfo> Stat(const std::string& path) override {
    events_.push_back("fs Stat " + path);
    return ForwardingFileSystem::Stat(path);
  }
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override {
    events_.push_back("fs Open " + path);
    return ForwardingFileSystem::Open(path);
  }
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override {
    events_.push_back("fs OpenFile " + path + " " + std::to_string(flags));
    return ForwardingFileSystem::OpenFile(path, flags, perm);
  }

 private:
  std::vector<std::string>& events_;
};

class LoggingFsTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    makeDir("ann");
    makeDir("ann/docs");
    writeFile("ann/docs/a.txt", "A");
    root = at("ann");
    // Each line is cut to the text between the 20-character date and time prefix and the final
    // newline, then recorded as "log ...".
    setLogSinkForTesting([this](std::string_view line) {
      ASSERT_GE(line.size(), 20u);
      ASSERT_EQ('\n', line.back());
      reports.events.push_back("log " + std::string(line.substr(20, line.size() - 21)));
    });
  }
  void TearDown() override {
    // Resetting the sink keeps later log lines from reaching this fixture once it is gone.
    setLogSinkForTesting(nullptr);
    TempTree::TearDown();
  }

  // Each call builds a fresh chain whose root is the ann directory, so the session path "/docs"
  // reaches <root>/docs. The user name goes into the log lines and the reports.
  LoggingFs logging(const std::string& user) {
    auto rooted = std::make_shared<RootedFileSystem>(std::make_shared<OsFileSystem>(), root);
    return LoggingFs(std::make_shared<NotingFs>(rooted, reports.events), user, &reports);
  }

  RecordingReportSender reports;
  std::string root;
};

// ReadDir reaches the inner file system through Open alone, with no Stat, and only after the line
// and the report are written. The report's ip is empty.
TEST_F(LoggingFsTest, ReadDirLogsAndReportsBeforeItReads) {
  auto fs = logging("ann");
  auto entries = fs.ReadDir("/docs");
  ASSERT_TRUE(entries) << entries.error().text;
  ASSERT_EQ(1u, entries->size());
  EXPECT_EQ("a.txt", entries->front().name);
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] user=\"ann\" LIST dir=\"/docs\"",
                "activity type=FTP ip= message=User 'ann' listed directory: /docs",
                "fs Open /docs",
            }),
            reports.events);
}

// Because logging comes first, a failed listing is still recorded. The error is the system's and
// names the host path that the session path maps to.
TEST_F(LoggingFsTest, AListingThatCannotBeOpenedIsStillLoggedAndReported) {
  auto fs = logging("ann");
  EXPECT_EQ("open " + root + "/gone: no such file or directory", outcome(fs.ReadDir("/gone")));
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] user=\"ann\" LIST dir=\"/gone\"",
                "activity type=FTP ip= message=User 'ann' listed directory: /gone",
                "fs Open /gone",
            }),
            reports.events);
}

TEST_F(LoggingFsTest, ReadDirOfAnEmptyDirectory) {
  makeDir("ann/empty");
  auto fs = logging("ann");
  auto entries = fs.ReadDir("/empty");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

// Any flags that grant write access, write-only or read-write, log UPLOAD. Only read-only, which
// is 0 as the "fs OpenFile /docs 0" event in the next test shows, logs DOWNLOAD.
TEST_F(LoggingFsTest, OpenFileLogsUploadForWriteAccessAndDownloadOtherwise) {
  struct Case {
    int flags;
    const char* line;
    const char* report;
  } cases[] = {
      {kOpenReadOnly, "DOWNLOAD", "downloading"},                             // RETR
      {kOpenWriteOnly | kOpenCreate | kOpenTruncate, "UPLOAD", "uploading"},  // STOR
      {kOpenWriteOnly | kOpenCreate, "UPLOAD", "uploading"},                  // STOR after REST
      {kOpenWriteOnly | kOpenCreate | kOpenAppend, "UPLOAD", "uploading"},    // APPE
      {kOpenReadWrite, "UPLOAD", "uploading"},
  };
  for (const Case& c : cases) {
    reports.events.clear();
    auto fs = logging("ann");
    auto h = fs.OpenFile("/docs/a.txt", c.flags, 0777);
    EXPECT_TRUE(h) << h.error().text;
    EXPECT_EQ((std::vector<std::string>{
                  std::string("log [FTP] user=\"ann\" ") + c.line + " file=\"/docs/a.txt\"",
                  std::string("activity type=FTP ip= message=User 'ann' ") + c.report + ": /docs/a.txt",
                  "fs OpenFile /docs/a.txt " + std::to_string(c.flags),
              }),
              reports.events)
        << c.flags;
  }
}

// OpenFile neither stats nor checks the path first: a directory and a path outside the root are
// both logged as downloads. The refusal comes afterwards from RootedFileSystem, with the word
// openfile and the session path.
TEST_F(LoggingFsTest, OpenFileDoesNotLookAtTheEntry) {
  auto fs = logging("ann");
  (void)fs.OpenFile("/docs", kOpenReadOnly, 0777);
  auto refused = fs.OpenFile("/../x", kOpenReadOnly, 0777);
  EXPECT_EQ("openfile /../x: file does not exist", outcome(refused));
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] user=\"ann\" DOWNLOAD file=\"/docs\"",
                "activity type=FTP ip= message=User 'ann' downloading: /docs",
                "fs OpenFile /docs 0",
                "log [FTP] user=\"ann\" DOWNLOAD file=\"/../x\"",
                "activity type=FTP ip= message=User 'ann' downloading: /../x",
                "fs OpenFile /../x 0",
            }),
            reports.events);
}

// Open stats first and logs a download only when the entry exists and is not a directory. It then
// calls the inner Open in every case, so the missing path still fails there.
TEST_F(LoggingFsTest, OpenLogsDownloadOnlyForAnExistingNonDirectory) {
  auto fs = logging("ann");
  EXPECT_TRUE(fs.Open("/docs/a.txt"));
  EXPECT_TRUE(fs.Open("/docs"));
  EXPECT_FALSE(fs.Open("/missing"));
  EXPECT_EQ((std::vector<std::string>{
                "fs Stat /docs/a.txt",
                "log [FTP] user=\"ann\" DOWNLOAD file=\"/docs/a.txt\"",
                "activity type=FTP ip= message=User 'ann' downloading: /docs/a.txt",
                "fs Open /docs/a.txt",
                "fs Stat /docs",
                "fs Open /docs",
                "fs Stat /missing",
                "fs Open /missing",
            }),
            reports.events);
}

// The log line escapes the quote and the 0xff byte by quoting, while the report carries the raw
// bytes. The user name is treated the same way.
TEST_F(LoggingFsTest, LinesQuoteAndReportsShowPlainText) {
  writeFile("ann/q\"\xff", "x");
  auto fs = logging("a\"b<&");
  EXPECT_TRUE(fs.OpenFile("/q\"\xff", kOpenReadOnly, 0777));
  ASSERT_EQ(3u, reports.events.size());
  EXPECT_EQ("log [FTP] user=\"a\\\"b<&\" DOWNLOAD file=\"/q\\\"\\xff\"", reports.events[0]);
  EXPECT_EQ("activity type=FTP ip= message=User 'a\"b<&' downloading: /q\"\xff", reports.events[1]);
}

// Mkdir, Rename and Remove are neither logged nor noted by NotingFs. A Stat is noted but not
// logged, and the refusal of "/../x" names the session path.
TEST_F(LoggingFsTest, OtherOperationsPassThroughUnlogged) {
  auto fs = logging("ann");
  EXPECT_EQ("ok", outcome(fs.Mkdir("/new", 0755)));
  EXPECT_EQ("ok", outcome(fs.Rename("/new", "/new2")));
  EXPECT_EQ("ok", outcome(fs.Remove("/new2")));
  EXPECT_EQ("remove " + root + "/new2: no such file or directory", outcome(fs.Remove("/new2")));
  EXPECT_EQ("stat /../x: file does not exist", outcome(fs.Stat("/../x")));
  EXPECT_EQ((std::vector<std::string>{"fs Stat /../x"}), reports.events);
}

// makeClientDriver builds the chain from an FtpUser whose directory ends in a slash. It logs the
// session path "/" with that user's name, and system errors still name host paths.
TEST_F(LoggingFsTest, TheClientDriverLogsSessionPathsAndNamesHostPathsInErrors) {
  FtpUser user{"vuser", "pw", root + "/", "boss"};
  std::shared_ptr<FtpFileSystem> driver = makeClientDriver(user, &reports);
  auto entries = driver->ReadDir("/");
  ASSERT_TRUE(entries);
  ASSERT_EQ(1u, entries->size());
  EXPECT_EQ("docs", entries->front().name);
  EXPECT_EQ("remove " + root + "/a.txt: no such file or directory", outcome(driver->Remove("/a.txt")));
  EXPECT_EQ("stat /../x: file does not exist", outcome(driver->Stat("/../x")));
  EXPECT_EQ((std::vector<std::string>{
                "log [FTP] user=\"vuser\" LIST dir=\"/\"",
                "activity type=FTP ip= message=User 'vuser' listed directory: /",
            }),
            reports.events);
  EXPECT_EQ("boss", std::static_pointer_cast<FtpClientDriver>(driver)->user().owner);
}

}  // namespace
