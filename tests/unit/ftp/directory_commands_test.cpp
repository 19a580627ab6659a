// Path resolution and the directory commands as a client sees them.
#include "engine_fixture.h"
#include "ftp/files/path_resolution.h"

namespace {
// An absolute argument ignores cwd, and the joined path is normalised: "." and repeated slashes
// drop out, and ".." stops at the root, so "/a/b" plus "../../.." gives "/". Spaces stay part of
// the name.
TEST(ResolvePath, AbsoluteStandsAloneOthersJoinTheCurrentDirectory) {
  struct Case {
    std::string cwd, arg, path;
  } cases[] = {
      {"/", "", "/"},           {"/a", "", "/a"},         {"/", "..", "/"},
      {"/a", "docs", "/a/docs"}, {"/x", "/a/../b/./c//", "/b/c"}, {"/", "my docs", "/my docs"},
      {"/", " docs", "/ docs"},  {"/a/b", "../../..", "/"}, {"/a", "//etc", "/etc"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.path, resolvePath(tc.cwd, tc.arg)) << tc.cwd << " + " << tc.arg;
}

// The result is empty when target equals cwd, and each step up adds "../". Matching is by whole
// components, so "/a" to "/ab" climbs to the root instead of treating "/ab" as below "/a".
TEST(RelativePath, StepsUpUntilTheTargetIsBelow) {
  struct Case {
    std::string cwd, target, rel;
  } cases[] = {
      {"/", "/", ""},       {"/", "/docs", "docs"}, {"/docs", "/docs", ""}, {"/docs", "/docs/2024", "2024"},
      {"/a/b", "/a/c", "../c"}, {"/a/b", "/a", "../"}, {"/a/b", "/", "../../"}, {"/a", "/ab", "../ab"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.rel, relativePath(tc.cwd, tc.target)) << tc.cwd << " -> " << tc.target;
}

// Each test gets a running server whose hooks hand a logged-in user a MemoryFs holding /f.txt, /a,
// /a/b, "/my docs" and /q"d.
class DirectoryCommands : public EngineTest {
 protected:
  void SetUp() override { startServer(); }
};

TEST_F(DirectoryCommands, RepliesInSequence) {
  struct Case {
    std::string line, reply;
  } steps[] = {
      {"PWD", "257 \"/\" is the current directory"},
      {"CWD ..", "250 CD worked on /"},
      {"CWD a", "250 CD worked on /a"},
      {"XCWD b", "250 CD worked on /a/b"},
      {"CWD", "250 CD worked on /a/b"},
      {"XPWD", "257 \"/a/b\" is the current directory"},
      {"CDUP", "250 CDUP worked on /a"},
      {"CDUP ignored", "250 CDUP worked on /"},
      {"CDUP", "250 CDUP worked on /"},
      {"CWD /a/../a/./b//", "250 CD worked on /a/b"},
      {"CWD /missing", "550 CD issue: stat /missing: no such file or directory"},
      {"PWD", "257 \"/a/b\" is the current directory"},
      {"CWD /f.txt", "550 Can't change directory to /f.txt: Not a Directory"},
      {"CWD /my docs", "250 CD worked on /my docs"},
      {"CWD /q\"d", "250 CD worked on /q\"d"},
      {"PWD", "257 \"/q\"\"d\" is the current directory"},
      {"MKD new\"dir", "257 Created dir \"/q\"\"d/new\"\"dir\""},
      {"XMKD /q\"d/new\"dir", "550 Could not create \"/q\"\"d/new\"\"dir\" : mkdir /q\"d/new\"dir: file exists"},
      {"MKD", "550 Could not create \"/q\"\"d\" : mkdir /q\"d: file exists"},
      {"RMD new\"dir", "250 Deleted dir /q\"d/new\"dir"},
      {"XRMD /f.txt", "250 Deleted dir /f.txt"},
      {"RMD /f.txt", "550 Could not delete dir /f.txt: remove /f.txt: no such file or directory"},
  };
  auto c = login();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    c->send(step.line + "\r\n");
    // Each reply must be exactly the next line, so an extra or missing reply shifts every later
    // step.
    EXPECT_EQ(step.reply + "\r\n", c->line());
  }
}
}  // namespace
