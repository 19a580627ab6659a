/*
 * Tests RootedFileSystem, which confines a file system to a root directory. A session path is
 * joined to the root, cleaned and resolved through links. A path that would leave the root is
 * refused as "<word> <path as given>: file does not exist" with ENOENT, while errors from the
 * system name the host path. The fixture's root is ann, with a sibling ann2 and an outside
 * directory, whose contents the tests check afterwards to show that nothing beyond the root was
 * read or changed.
 */
#include "fs/rooted_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "fs/outcome.h"
#include "fs/temp_tree.h"

namespace {

class RootedFileSystemTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    makeDir("ann");
    makeDir("ann/docs");
    writeFile("ann/docs/a.txt", "inside");
    makeDir("ann2");
    writeFile("ann2/secret", "SIBLING");
    makeDir("outside");
    writeFile("outside/passwd", "SECRET-OUTSIDE");
    root = at("ann");
  }

  RootedFileSystem rooted(const std::string& r) { return RootedFileSystem(std::make_shared<OsFileSystem>(), r); }
  // Reads through the rooted Open until Read returns 0 or an error. A failed open returns the
  // error text in place of the content, which lets refusals be compared as strings.
  std::string contentOf(FileSystem& fs, const std::string& path) {
    auto h = fs.Open(path);
    if (!h) return h.error().text;
    std::string out;
    char buf[256];
    while (auto n = (*h)->Read(buf, sizeof buf)) {
      if (*n == 0) break;
      out.append(buf, *n);
    }
    return out;
  }

  std::string root;
};

// Absolute and relative session paths, "" and "/" included, all start at the root; even a trailing
// slash after a file name resolves. The root's Stat name is the last element of the host root,
// "ann".
TEST_F(RootedFileSystemTest, SessionPathsMapBelowTheRoot) {
  auto fs = rooted(root);
  for (const std::string path : {"/", "", "/docs/a.txt", "docs", "docs/a.txt", "/docs/../docs//a.txt/", "./docs/."}) {
    EXPECT_EQ("ok", outcome(fs.Stat(path))) << path;
  }
  EXPECT_EQ("ann", fs.Stat("/")->name);
  EXPECT_EQ("ann", fs.Stat("")->name);
  EXPECT_EQ("a.txt", fs.Stat("docs/a.txt")->name);
  EXPECT_EQ("inside", contentOf(fs, "/docs/a.txt"));

  // A missing entry's error names the host path the session path maps to.
  struct Case {
    std::string path, host;
  } cases[] = {
      {"/nope", root + "/nope"},
      {"nope", root + "/nope"},
      {"/docs/nope", root + "/docs/nope"},
      {"docs/../nope", root + "/nope"},
      {"/docs/../../ann/nope", root + "/nope"},
      {"//docs///nope/", root + "/docs/nope"},
  };
  // The join is checked after cleaning: "/docs/../../ann/nope" goes up out of the root and back in
  // through ann, so it maps to <root>/nope and is allowed.
  for (const Case& c : cases) {
    EXPECT_EQ("remove " + c.host + ": no such file or directory", outcome(fs.Remove(c.path))) << c.path;
  }
}

// The refusal repeats the path as given, not cleaned, so "-a/../../ann2" appears as written. Each
// of these ends outside the root, even ".." alone.
TEST_F(RootedFileSystemTest, PathsOutsideTheRootAreRefusedAsGiven) {
  auto fs = rooted(root);
  for (const std::string path : {"/../x", "../ann2/secret", "-a/../../ann2", "x/../../ann2/secret", ".."}) {
    EXPECT_EQ("stat " + path + ": file does not exist", outcome(fs.Stat(path))) << path;
    EXPECT_EQ(ENOENT, fs.Stat(path).error().sysErrno);
  }
}

// The root is cleaned before use. Trailing or doubled slashes, an extra leading slash and a
// "docs/.." step all give the same root, and errors name it as root + "/a.txt".
TEST_F(RootedFileSystemTest, RootsSpelledDifferentlyBehaveAlike) {
  for (const std::string& r : {root, root + "/", root + "//", "/" + root, root + "/docs/..", base + "//ann"}) {
    auto fs = rooted(r);
    EXPECT_EQ("inside", contentOf(fs, "/docs/a.txt")) << r;
    EXPECT_EQ("remove " + root + "/a.txt: no such file or directory", outcome(fs.Remove("/a.txt"))) << r;
    EXPECT_EQ("stat /../ann2: file does not exist", outcome(fs.Stat("/../ann2"))) << r;
  }
}

// With the host root "/", any absolute path is inside, and "/.." above it collapses back to "/".
TEST_F(RootedFileSystemTest, TheHostRootHoldsEveryAbsolutePath) {
  auto fs = rooted("/");
  EXPECT_EQ("inside", contentOf(fs, root + "/docs/a.txt"));
  EXPECT_EQ("inside", contentOf(fs, "/.." + root + "/docs/a.txt"));
  EXPECT_EQ("remove " + root + "/x: no such file or directory", outcome(fs.Remove(root + "/x")));
}

// Each operation refuses with its own word: MkdirAll uses mkdir, and RemoveAll uses remove_all.
TEST_F(RootedFileSystemTest, RefusalsCarryTheOperationWord) {
  auto fs = rooted(root);
  const std::string out = "/../x";
  const std::string in = "/docs/a.txt";
  struct Case {
    std::string word, got;
  } cases[] = {
      {"chmod", outcome(fs.Chmod(out, 0644))},
      {"chown", outcome(fs.Chown(out, -1, -1))},
      {"chtimes", outcome(fs.Chtimes(out, {0, 0}, {0, 0}))},
      {"mkdir", outcome(fs.Mkdir(out, 0755))},
      {"mkdir", outcome(fs.MkdirAll(out, 0755))},
      {"open", outcome(fs.Open(out))},
      {"openfile", outcome(fs.OpenFile(out, kOpenWriteOnly | kOpenCreate, 0777))},
      {"remove", outcome(fs.Remove(out))},
      {"remove_all", outcome(fs.RemoveAll(out))},
      {"rename", outcome(fs.Rename(out, in))},
      {"stat", outcome(fs.Stat(out))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.word + " /../x: file does not exist", c.got);
  // Rename names whichever path is outside, and when both are, the source.
  EXPECT_EQ("rename /../y: file does not exist", outcome(fs.Rename(in, "/../y")));
  EXPECT_EQ("rename /../x: file does not exist", outcome(fs.Rename("/../x", "/../y")));
  // Nothing was created beside the root, and the file given as a rename source is intact.
  EXPECT_FALSE(exists("x"));
  EXPECT_EQ("inside", readFile("ann/docs/a.txt"));
}

// System errors name host paths. OpenFile's system error uses the word open although its refusals
// use openfile, and MkdirAll names the file in the way, not the whole path.
TEST_F(RootedFileSystemTest, ErrorsOfTheSystemNameHostPaths) {
  auto fs = rooted(root);
  EXPECT_EQ("remove " + root + "/a.txt: no such file or directory", outcome(fs.Remove("/a.txt")));
  EXPECT_EQ("mkdir " + root + "/docs: file exists", outcome(fs.Mkdir("/docs", 0755)));
  EXPECT_EQ("open " + root + "/no/x: no such file or directory",
            outcome(fs.OpenFile("/no/x", kOpenWriteOnly | kOpenCreate, 0777)));
  EXPECT_EQ("stat " + root + "/docs/a.txt/x: not a directory", outcome(fs.Stat("/docs/a.txt/x")));
  EXPECT_EQ("rename " + root + "/nope " + root + "/docs: no such file or directory",
            outcome(fs.Rename("/nope", "/docs")));
  EXPECT_EQ("rename " + root + "/docs/a.txt " + root + "/docs: file exists",
            outcome(fs.Rename("/docs/a.txt", "/docs")));
  EXPECT_EQ("mkdir " + root + "/docs/a.txt: not a directory", outcome(fs.MkdirAll("/docs/a.txt/b/c", 0755)));
  EXPECT_EQ("chmod " + root + "/nope: no such file or directory", outcome(fs.Chmod("/nope", 0644)));
  // RemoveAll of a path under a missing directory succeeds, as it does for any missing path.
  EXPECT_EQ("ok", outcome(fs.RemoveAll("/nope/deeper")));
}

// Remove of the empty root fails with device or resource busy, and of a non-empty root with
// directory not empty. RemoveAll fails with busy both times and leaves /d in place, so it does not
// empty the root before refusing.
TEST_F(RootedFileSystemTest, TheRootItselfIsNeverRemovedOrMoved) {
  makeDir("empty");
  auto fs = rooted(at("empty"));
  const std::string host = at("empty");
  EXPECT_EQ("remove " + host + ": device or resource busy", outcome(fs.Remove("/")));
  EXPECT_EQ("unlinkat " + host + ": device or resource busy", outcome(fs.RemoveAll("/")));
  EXPECT_EQ("rename " + host + " " + host + "/x: invalid argument", outcome(fs.Rename("/", "/x")));
  ASSERT_EQ("ok", outcome(fs.Mkdir("/d", 0755)));
  EXPECT_EQ("remove " + host + ": directory not empty", outcome(fs.Remove("/")));
  EXPECT_EQ("unlinkat " + host + ": device or resource busy", outcome(fs.RemoveAll("/")));
  EXPECT_EQ("ok", outcome(fs.Stat("/d")));
  EXPECT_EQ("ok", outcome(fs.RemoveAll("/d")));
}

// A root configured as a link must stay that link: renamed by the system,
// the link itself would be moved or replaced in the directory above.
TEST_F(RootedFileSystemTest, ARootThatIsALinkIsNeverMovedOrReplaced) {
  // host is the link's own path, which every error names. Renaming onto "/" fails with file
  // exists, and renaming "/" fails with invalid argument, even onto itself.
  makeLink("ann", "annlink");
  auto fs = rooted(at("annlink"));
  const std::string host = at("annlink");
  EXPECT_EQ("rename " + host + "/docs/a.txt " + host + ": file exists", outcome(fs.Rename("/docs/a.txt", "/")));
  EXPECT_EQ("rename " + host + " " + host + "/moved: invalid argument", outcome(fs.Rename("/", "/moved")));
  EXPECT_EQ("rename " + host + " " + host + ": invalid argument", outcome(fs.Rename("/", "/")));
  EXPECT_TRUE(S_ISLNK(lstatOf("annlink").st_mode));
  EXPECT_EQ("inside", readFile("ann/docs/a.txt"));
  EXPECT_FALSE(exists("ann/moved"));
}

// However deep the tree, a walk or a removal holds only a few descriptors:
// with a limit far below the depth, everything still works.
TEST_F(RootedFileSystemTest, DeepTreesNeedFewDescriptors) {
  // The descriptor limit drops to 100 while the tree is 300 levels deep. Restore puts the saved
  // limit back when the test ends, an early ASSERT return included.
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  low.rlim_cur = 100;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  auto fs = rooted(root);
  // levels(n, step) repeats step n times, so levels(3, "/d") is "/d/d/d".
  auto levels = [](int n, const std::string& step) {
    std::string out;
    for (int i = 0; i < n; ++i) out += step;
    return out;
  };
  const std::string deep = levels(300, "/d");
  ASSERT_EQ("ok", outcome(fs.MkdirAll(deep, 0755)));
  writeFile("ann" + levels(50, "/d") + "/x", "fifty");
  // Going up 250 levels from a link at depth 300 reaches depth 50; 301
  // levels up is out of the root.
  makeLink(levels(250, "../") + "x", "ann" + deep + "/up");
  makeLink(levels(301, "../") + "ann2/secret", "ann" + deep + "/out");
  EXPECT_EQ("fifty", contentOf(fs, deep + "/up"));
  // The refused link is named by its session path, like a ".." refusal.
  EXPECT_EQ("stat " + deep + "/out: file does not exist", outcome(fs.Stat(deep + "/out")));
  EXPECT_EQ("ok", outcome(fs.Stat(deep)));
  // RemoveAll goes through all 300 levels, yet ann2/secret, which the out link pointed at,
  // survives.
  EXPECT_EQ("ok", outcome(fs.RemoveAll("/d")));
  EXPECT_FALSE(exists("ann/d"));
  EXPECT_EQ("SIBLING", readFile("ann2/secret"));
}

// Inside the root each operation acts on <root> plus the session path. Chown runs only as root.
TEST_F(RootedFileSystemTest, OperationsInsideTheRootWork) {
  auto fs = rooted(root);
  EXPECT_EQ("ok", outcome(fs.MkdirAll("/a/b/c", 0755)));
  EXPECT_EQ("ok", outcome(fs.Mkdir("/a/b/c/d", 0755)));
  auto h = fs.OpenFile("/a/f", kOpenWriteOnly | kOpenCreate | kOpenTruncate, 0777);
  ASSERT_TRUE(h) << h.error().text;
  (*h)->Write("data", 4);
  (*h)->Close();
  EXPECT_EQ("data", readFile("ann/a/f"));
  EXPECT_EQ("ok", outcome(fs.Chmod("/a/f", 0600)));
  EXPECT_EQ(0600u, lstatOf("ann/a/f").st_mode & 07777);
  EXPECT_EQ("ok", outcome(fs.Chtimes("/a/f", {5, 6}, {7, 8})));
  EXPECT_EQ(8, fs.Stat("/a/f")->mtime.tv_nsec);
  if (::geteuid() == 0) {
    EXPECT_EQ("ok", outcome(fs.Chown("/a/f", 4321, 4321)));
    EXPECT_EQ(4321u, lstatOf("ann/a/f").st_uid);
  }
  EXPECT_EQ("ok", outcome(fs.Rename("/a/f", "/a/g")));
  EXPECT_EQ("ok", outcome(fs.Remove("/a/g")));
  EXPECT_EQ("ok", outcome(fs.RemoveAll("/a")));
  EXPECT_FALSE(exists("ann/a"));
  EXPECT_TRUE(exists("ann/docs/a.txt"));
}

// Handle names are session paths without the host root: the relative "docs/a.txt" is named
// "/docs/a.txt", and the root's handle has an empty name.
TEST_F(RootedFileSystemTest, HandleNamesLoseTheRoot) {
  auto fs = rooted(root);
  EXPECT_EQ("/docs/a.txt", (*fs.Open("/docs/a.txt"))->Name());
  EXPECT_EQ("/docs/a.txt", (*fs.Open("docs/a.txt"))->Name());
  EXPECT_EQ("", (*fs.Open("/"))->Name());
  auto h = fs.Open("/docs/a.txt");
  EXPECT_GE((*h)->nativeFd(), 0);
}

// Links leading out, whether absolute or relative and whether to a directory, a file, ".." or "/",
// are refused like ".." paths. "/slash" followed by the host root path is refused too, so once a
// link's target lies outside, the later components cannot bring the path back in.
TEST_F(RootedFileSystemTest, LinksOutOfTheRootAreRefused) {
  makeLink(at("outside"), "ann/etc");
  makeLink("../outside", "ann/rel");
  makeLink("..", "ann/up");
  makeLink("../..", "ann/docs/up2");
  makeLink("/", "ann/slash");
  makeLink(at("outside/passwd"), "ann/pw");
  auto fs = rooted(root);
  // Naming the link itself, as "/up", "/pw" and "/etc" do, is refused as well.
  for (const std::string& path :
       std::vector<std::string>{"/etc/passwd", "/rel/passwd", "/up/ann2/secret", "/docs/up2/ann2/secret", "/up",
                                "/slash" + root + "/docs/a.txt", "/pw", "/etc"}) {
    EXPECT_EQ("stat " + path + ": file does not exist", outcome(fs.Stat(path)));
  }
  struct Case {
    std::string expect, got;
  } cases[] = {
      {"open /etc/passwd", outcome(fs.Open("/etc/passwd"))},
      {"open /etc", outcome(fs.Open("/etc"))},
      {"openfile /pw", outcome(fs.OpenFile("/pw", kOpenWriteOnly | kOpenTruncate, 0777))},
      {"openfile /etc/new", outcome(fs.OpenFile("/etc/new", kOpenWriteOnly | kOpenCreate, 0777))},
      {"chmod /etc/passwd", outcome(fs.Chmod("/etc/passwd", 0777))},
      {"chmod /pw", outcome(fs.Chmod("/pw", 0777))},
      {"chown /pw", outcome(fs.Chown("/pw", 4321, 4321))},
      {"chtimes /pw", outcome(fs.Chtimes("/pw", {1, 0}, {1, 0}))},
      {"remove /etc/passwd", outcome(fs.Remove("/etc/passwd"))},
      {"remove_all /etc/passwd", outcome(fs.RemoveAll("/etc/passwd"))},
      {"mkdir /etc/d", outcome(fs.Mkdir("/etc/d", 0755))},
      {"mkdir /etc/d/e", outcome(fs.MkdirAll("/etc/d/e", 0755))},
      {"rename /etc/passwd", outcome(fs.Rename("/etc/passwd", "/stolen"))},
      {"rename /etc/a.txt", outcome(fs.Rename("/docs/a.txt", "/etc/a.txt"))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect + ": file does not exist", c.got);

  // The outside file keeps its content, mode 0644, owner and modification time, and no new entry
  // appeared outside or beside the root.
  EXPECT_EQ("SECRET-OUTSIDE", readFile("outside/passwd"));
  const struct stat st = lstatOf("outside/passwd");
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(::geteuid(), st.st_uid);
  EXPECT_NE(1, st.st_mtim.tv_sec);
  EXPECT_FALSE(exists("outside/new"));
  EXPECT_FALSE(exists("outside/d"));
  EXPECT_FALSE(exists("stolen"));
  EXPECT_TRUE(exists("ann/docs/a.txt"));
}

// Remove, RemoveAll and Rename act on a last element that is a link without following it. A link
// pointing outside can therefore be deleted or moved, and it stays a link.
TEST_F(RootedFileSystemTest, ALinkOutOfTheRootIsItselfRemovedOrRenamed) {
  makeLink(at("outside"), "ann/etc");
  makeLink(at("outside"), "ann/etc2");
  makeLink(at("outside"), "ann/etc3");
  auto fs = rooted(root);
  EXPECT_EQ("ok", outcome(fs.Remove("/etc")));
  EXPECT_EQ("ok", outcome(fs.RemoveAll("/etc2")));
  EXPECT_EQ("ok", outcome(fs.Rename("/etc3", "/docs/moved")));
  EXPECT_TRUE(S_ISLNK(lstatOf("ann/docs/moved").st_mode));
  EXPECT_FALSE(exists("ann/etc"));
  EXPECT_FALSE(exists("ann/etc2"));
  EXPECT_EQ("SECRET-OUTSIDE", readFile("outside/passwd"));
}

// Links that stay inside are followed, whether absolute, relative, through "..", to ".", chained,
// or to the root itself. Stat of a link describes the target but keeps the link's name.
TEST_F(RootedFileSystemTest, LinksInsideTheRootAreFollowed) {
  makeLink(root + "/docs", "ann/cur");
  makeLink("docs/a.txt", "ann/rel");
  makeLink("./docs/../docs/a.txt", "ann/dots");
  makeLink("../docs/a.txt", "ann/docs/back");
  makeLink(".", "ann/self");
  makeLink("cur", "ann/chain");
  makeLink(root, "ann/home");
  auto fs = rooted(root);
  for (const std::string path :
       {"/cur/a.txt", "/rel", "/dots", "/docs/back", "/self/self/docs/a.txt", "/chain/a.txt", "/home/docs/a.txt"}) {
    EXPECT_EQ("inside", contentOf(fs, path)) << path;
  }
  EXPECT_TRUE(fs.Stat("/cur")->isDir);
  EXPECT_EQ("cur", fs.Stat("/cur")->name);
  // Creating a file, making directories and chmod all go through the links to their targets under
  // docs.
  auto h = fs.OpenFile("/cur/new", kOpenWriteOnly | kOpenCreate, 0777);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_TRUE(exists("ann/docs/new"));
  EXPECT_EQ("ok", outcome(fs.MkdirAll("/cur/x/y", 0755)));
  EXPECT_TRUE(exists("ann/docs/x/y"));
  EXPECT_EQ("ok", outcome(fs.Chmod("/rel", 0600)));
  EXPECT_EQ(0600u, lstatOf("ann/docs/a.txt").st_mode & 07777);
}

// The root is configured as a link. An absolute link target counts as inside whether it is spelled
// through that configured link or through the directory it points to.
TEST_F(RootedFileSystemTest, AbsoluteTargetsCountThroughTheRootsOwnLinks) {
  makeLink("ann", "annlink");
  makeLink(at("annlink/docs"), "ann/viaconfigured");
  makeLink(at("ann/docs"), "ann/viareal");
  auto fs = rooted(at("annlink"));
  EXPECT_EQ("inside", contentOf(fs, "/viaconfigured/a.txt"));
  EXPECT_EQ("inside", contentOf(fs, "/viareal/a.txt"));
  EXPECT_EQ("stat /../ann2/secret: file does not exist", outcome(fs.Stat("/../ann2/secret")));
}

// A loop, and a chain longer than 40, fail with too many levels of symbolic links and ELOOP. They
// are named by host path, as system errors are, rather than refused.
TEST_F(RootedFileSystemTest, LinkLoopsEndAfterFortyLinks) {
  makeLink("loop2", "ann/loop1");
  makeLink("loop1", "ann/loop2");
  // A chain of 40 links is still followed, one more is too many.
  writeFile("ann/end", "end");
  makeLink("end", "ann/c0");
  for (int i = 1; i <= 40; ++i) makeLink("c" + std::to_string(i - 1), "ann/c" + std::to_string(i));
  auto fs = rooted(root);
  EXPECT_EQ("stat " + root + "/loop1: too many levels of symbolic links", outcome(fs.Stat("/loop1")));
  EXPECT_EQ(ELOOP, fs.Stat("/loop1").error().sysErrno);
  EXPECT_EQ("open " + root + "/loop1/x: too many levels of symbolic links", outcome(fs.Open("/loop1/x")));
  // c39 reaches end through 40 links, c39 down to c0, while c40 needs 41.
  EXPECT_EQ("end", contentOf(fs, "/c39"));
  EXPECT_EQ("stat " + root + "/c40: too many levels of symbolic links", outcome(fs.Stat("/c40")));
}

// Names are byte strings: bytes that are not valid UTF-8 are stored and returned unchanged.
TEST_F(RootedFileSystemTest, NamesAreBytes) {
  auto fs = rooted(root);
  const std::string name = "/caf\xe9 \xff";
  auto h = fs.OpenFile(name, kOpenWriteOnly | kOpenCreate, 0777);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ("caf\xe9 \xff", fs.Stat(name)->name);
  EXPECT_TRUE(exists("ann" + name));

  // A NUL inside the root gives invalid argument with the host path, while "/..//a" is refused
  // first as outside. No entry "a" is created, so the name is not cut at the NUL.
  const std::string bad = std::string("/a\0b", 4);
  EXPECT_EQ("stat " + root + bad + ": invalid argument", outcome(fs.Stat(bad)));
  EXPECT_EQ("openfile /..//a: file does not exist", outcome(fs.OpenFile("/..//a", 0, 0)));
  EXPECT_EQ("open " + root + bad + ": invalid argument", outcome(fs.OpenFile(bad, kOpenWriteOnly | kOpenCreate, 0777)));
  EXPECT_FALSE(exists("ann/a"));
}

}  // namespace
