/*
 * Tests OsFileSystem, which runs each call on host paths and reports a failure as its operation
 * word, the path and the system's error text, as outcome() shows. Each test builds a few entries
 * in a fresh TempTree through its helpers and then calls the file system. It checks both the
 * outcome and the tree itself with lstatOf, exists and readFile, so a call that reports success
 * but leaves the wrong entry behind still fails.
 */
#include "fs/os_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>

#include "fs/outcome.h"
#include "fs/temp_tree.h"

namespace {

class OsFileSystemTest : public TempTree {
 protected:
  OsFileSystem fs;
};

// Stat takes size, mode and mtime from the link's target (five bytes, from "hello"), but names the
// entry after the last element of the path as given. "/" keeps the name "/".
TEST_F(OsFileSystemTest, StatFollowsLinksAndNamesTheLastElementOfThePath) {
  writeFile("a.txt", "hello");
  makeDir("dir");
  makeLink("a.txt", "link");

  auto file = fs.Stat(at("link"));
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ("link", file->name);
  EXPECT_EQ(5, file->size);
  EXPECT_TRUE(S_ISREG(file->mode));
  EXPECT_EQ(0644u, file->mode & 07777);
  EXPECT_FALSE(file->isDir);
  const struct stat st = lstatOf("a.txt");
  EXPECT_EQ(st.st_mtim.tv_sec, file->mtime.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, file->mtime.tv_nsec);

  auto dir = fs.Stat(at("dir"));
  ASSERT_TRUE(dir);
  EXPECT_EQ("dir", dir->name);
  EXPECT_TRUE(dir->isDir);
  EXPECT_TRUE(S_ISDIR(dir->mode));
  EXPECT_EQ("/", fs.Stat("/")->name);

  EXPECT_EQ("stat " + at("missing") + ": no such file or directory", outcome(fs.Stat(at("missing"))));
  // A path that runs through a regular file fails with not a directory rather than no such file.
  EXPECT_EQ("stat " + at("a.txt/x") + ": not a directory", outcome(fs.Stat(at("a.txt/x"))));
}

// Remove deletes a file, an empty directory or a link itself. Each case is checked on its own, and
// the failing ones leave the tree as it was.
TEST_F(OsFileSystemTest, RemoveDeletesAFileOrAnEmptyDirectory) {
  writeFile("file", "x");
  writeFile("plain", "x");
  makeDir("empty");
  makeDir("full");
  writeFile("full/x", "x");
  makeDir("target");
  makeLink("target", "link");
  struct Case {
    std::string rel, expect;
    bool gone;
  } cases[] = {
      {"file", "ok", true},
      {"empty", "ok", true},
      {"link", "ok", true},
      {"full", "remove " + at("full") + ": directory not empty", false},
      {"missing", "remove " + at("missing") + ": no such file or directory", false},
      {"plain/x", "remove " + at("plain/x") + ": not a directory", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expect, outcome(fs.Remove(at(c.rel)))) << c.rel;
    if (c.gone) {
      EXPECT_FALSE(exists(c.rel)) << c.rel;
    }
  }
  EXPECT_TRUE(exists("target"));  // the link went, not what it pointed to
  EXPECT_TRUE(exists("full/x"));
}

// Both links point out of the tree, one absolute and one relative, so removing them as entries
// rather than following them is what keeps outside/keep. A missing path counts as removed, and a
// plain file is removed alone.
TEST_F(OsFileSystemTest, RemoveAllRemovesATreeWithoutFollowingLinks) {
  makeDir("outside");
  writeFile("outside/keep", "keep");
  makeDir("tree");
  makeDir("tree/a");
  makeDir("tree/a/b");
  writeFile("tree/a/b/f", "x");
  writeFile("tree/top", "x");
  makeLink(at("outside"), "tree/a/out");
  makeLink("../outside/keep", "tree/keep");

  EXPECT_EQ("ok", outcome(fs.RemoveAll(at("tree"))));
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ("keep", readFile("outside/keep"));

  EXPECT_EQ("ok", outcome(fs.RemoveAll(at("missing"))));
  EXPECT_EQ("ok", outcome(fs.RemoveAll(at("outside/keep"))));
  EXPECT_FALSE(exists("outside/keep"));
}

// An existing directory, or a link to one, counts as done, and MkdirAll creates the missing
// parents. When a file is in the way the error names that file, so "file/x/y" reports "file".
TEST_F(OsFileSystemTest, MkdirAllAcceptsDirectoriesAndNamesWhatIsInTheWay) {
  makeDir("dir");
  writeFile("file", "x");
  makeLink("dir", "link");
  struct Case {
    std::string rel, expect;
  } cases[] = {
      {"dir", "ok"},
      {"link", "ok"},
      {"new/a/b", "ok"},
      {"link/sub", "ok"},
      {"file", "mkdir " + at("file") + ": not a directory"},
      {"file/x/y", "mkdir " + at("file") + ": not a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, outcome(fs.MkdirAll(at(c.rel), 0755))) << c.rel;
  EXPECT_TRUE(S_ISDIR(lstatOf("new/a/b").st_mode));
  EXPECT_EQ(0755u, lstatOf("new/a").st_mode & 07777);
  EXPECT_TRUE(S_ISDIR(lstatOf("dir/sub").st_mode));
}

// A umask of 027 clears group write and all other bits from 0777, leaving 0750. A second Mkdir of
// the same name fails with file exists, and a missing parent gives no such file.
TEST_F(OsFileSystemTest, MkdirUsesTheBitsLessTheUmask) {
  ::umask(027);
  EXPECT_EQ("ok", outcome(fs.Mkdir(at("d"), 0777)));
  EXPECT_EQ(0750u, lstatOf("d").st_mode & 07777);
  EXPECT_EQ("mkdir " + at("d") + ": file exists", outcome(fs.Mkdir(at("d"), 0777)));
  EXPECT_EQ("mkdir " + at("no/d") + ": no such file or directory", outcome(fs.Mkdir(at("no/d"), 0777)));
}

// Rename puts nothing over a directory: a file and a directory renamed onto "dir" both fail with
// file exists. A missing source is reported as missing even when the target is a directory, so the
// source is looked at first. Renaming "dir" to itself succeeds.
TEST_F(OsFileSystemTest, RenameRefusesToReplaceADirectory) {
  writeFile("a", "A");
  writeFile("b", "B");
  makeDir("dir");
  makeDir("dir2");
  struct Case {
    std::string from, to, expect;
  } cases[] = {
      {"a", "dir", "rename " + at("a") + " " + at("dir") + ": file exists"},
      {"dir2", "dir", "rename " + at("dir2") + " " + at("dir") + ": file exists"},
      {"missing", "dir", "rename " + at("missing") + " " + at("dir") + ": no such file or directory"},
      {"missing", "c", "rename " + at("missing") + " " + at("c") + ": no such file or directory"},
      {"dir", "dir", "ok"},
      {"a", "b", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, outcome(fs.Rename(at(c.from), at(c.to)))) << c.from << " " << c.to;
  EXPECT_FALSE(exists("a"));
  EXPECT_EQ("A", readFile("b"));
  EXPECT_TRUE(exists("dir2"));
}

// 0104751 holds the regular-file type bits, the set-user-ID bit and 0751. Only 0751 lands on the
// file the link points to, and the link stays a link.
TEST_F(OsFileSystemTest, ChmodSetsOnlyTheNinePermissionBitsOfTheTarget) {
  writeFile("f", "x");
  makeLink("f", "link");
  EXPECT_EQ("ok", outcome(fs.Chmod(at("link"), 0104751)));
  EXPECT_EQ(0751u, lstatOf("f").st_mode & 07777);
  EXPECT_TRUE(S_ISLNK(lstatOf("link").st_mode));
  EXPECT_EQ("chmod " + at("missing") + ": no such file or directory", outcome(fs.Chmod(at("missing"), 0644)));
}

// Skipped unless run as root. A -1 leaves that id as it was, and the change goes to the target, so
// the link keeps the uid 0 it was created with.
TEST_F(OsFileSystemTest, ChownFollowsLinksAndLeavesMinusOneUnchanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  writeFile("f", "x");
  makeLink("f", "link");
  const gid_t gid = lstatOf("f").st_gid;
  EXPECT_EQ("ok", outcome(fs.Chown(at("link"), 4321, -1)));
  EXPECT_EQ(4321u, lstatOf("f").st_uid);
  EXPECT_EQ(gid, lstatOf("f").st_gid);
  EXPECT_EQ(0u, lstatOf("link").st_uid);
  EXPECT_EQ("ok", outcome(fs.Chown(at("f"), -1, 765)));
  EXPECT_EQ(4321u, lstatOf("f").st_uid);
  EXPECT_EQ(765u, lstatOf("f").st_gid);
}

// Access and modification times are set separately, each with nanoseconds, and Stat reports the
// modification nanoseconds back.
TEST_F(OsFileSystemTest, ChtimesKeepsNanoseconds) {
  writeFile("f", "x");
  EXPECT_EQ("ok", outcome(fs.Chtimes(at("f"), {1000000000, 123456789}, {1200000000, 987654321})));
  const struct stat st = lstatOf("f");
  EXPECT_EQ(1000000000, st.st_atim.tv_sec);
  EXPECT_EQ(123456789, st.st_atim.tv_nsec);
  EXPECT_EQ(1200000000, st.st_mtim.tv_sec);
  EXPECT_EQ(987654321, st.st_mtim.tv_nsec);
  EXPECT_EQ(987654321, fs.Stat(at("f"))->mtime.tv_nsec);
}

TEST_F(OsFileSystemTest, OpenFileCreatesWithTheBitsLessTheUmaskAndCloseOnExec) {
  // The 0755 expected here is 0777 less a 022 umask, and the descriptor carries close-on-exec.
  auto h = fs.OpenFile(at("new"), kOpenWriteOnly | kOpenCreate | kOpenTruncate, 0777);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ(0755u, lstatOf("new").st_mode & 07777);
  EXPECT_EQ(FD_CLOEXEC, ::fcntl((*h)->nativeFd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(at("new"), (*h)->Name());
  EXPECT_EQ(5u, (*h)->Write("hello", 5).value());
  EXPECT_EQ("ok", outcome((*h)->Close()));
  // A second Close fails with file already closed, and the handle then reports descriptor -1.
  EXPECT_EQ("close " + at("new") + ": file already closed", outcome((*h)->Close()));
  EXPECT_EQ(-1, (*h)->nativeFd());

  auto append = fs.OpenFile(at("new"), kOpenWriteOnly | kOpenCreate | kOpenAppend, 0777);
  ASSERT_TRUE(append);
  (*append)->Write(" world", 6);
  (*append)->Close();
  EXPECT_EQ("hello world", readFile("new"));

  auto truncate = fs.OpenFile(at("new"), kOpenWriteOnly | kOpenTruncate, 0777);
  ASSERT_TRUE(truncate);
  (*truncate)->Close();
  EXPECT_EQ("", readFile("new"));

  EXPECT_EQ("open " + at("missing") + ": no such file or directory", outcome(fs.OpenFile(at("missing"), 0, 0777)));
}

// Seek returns the new offset 4, so six of the ten bytes remain. The next Read returns 0 at the
// end, and Write on this read-only handle fails with bad file descriptor.
TEST_F(OsFileSystemTest, OpenReadsOnly) {
  writeFile("f", "0123456789");
  auto h = fs.Open(at("f"));
  ASSERT_TRUE(h);
  char buf[16];
  EXPECT_EQ(4, (*h)->Seek(4, SEEK_SET).value());
  EXPECT_EQ(6u, (*h)->Read(buf, sizeof buf).value());
  EXPECT_EQ("456789", std::string(buf, 6));
  EXPECT_EQ(0u, (*h)->Read(buf, sizeof buf).value());
  EXPECT_EQ("write " + at("f") + ": bad file descriptor", outcome((*h)->Write("x", 1)));
}

// Opening a FIFO with no peer would block the session for ever.
TEST_F(OsFileSystemTest, OnlyFilesAndDirectoriesAreOpened) {
  ASSERT_EQ(0, ::mkfifo(at("fifo").c_str(), 0644));
  const std::string refused = "open " + at("fifo") + ": not a regular file";
  // Creating, truncating and write-only opens of the FIFO are refused alike, and so is /dev/null.
  // The flags here are the raw O_ constants.
  EXPECT_EQ(refused, outcome(fs.Open(at("fifo"))));
  EXPECT_EQ(refused, outcome(fs.OpenFile(at("fifo"), O_RDWR | O_CREAT | O_TRUNC, 0666)));
  EXPECT_EQ(refused, outcome(fs.OpenFile(at("fifo"), O_WRONLY, 0)));
  EXPECT_EQ("open /dev/null: not a regular file", outcome(fs.Open("/dev/null")));

  writeFile("f", "data");
  auto h = fs.OpenFile(at("f"), O_RDONLY, 0);
  ASSERT_TRUE(h);
  // A regular file's handle is left in blocking mode, with O_NONBLOCK clear.
  EXPECT_EQ(0, ::fcntl((*h)->nativeFd(), F_GETFL) & O_NONBLOCK);
  makeDir("d");
  EXPECT_EQ("ok", outcome(fs.Open(at("d"))));
}

// Readdir(0) returns every entry. Links are described as links, a dangling one included, and a
// link to a file is not a directory. Once all entries are returned, Readdir(-1) gives an empty
// list.
TEST_F(OsFileSystemTest, ReaddirListsEntriesWithoutFollowingLinks) {
  makeDir("d");
  writeFile("d/file", "abc");
  makeDir("d/sub");
  makeLink("file", "d/link");
  makeLink("nowhere", "d/dangling");
  auto h = fs.Open(at("d"));
  ASSERT_TRUE(h);
  auto entries = (*h)->Readdir(0);
  ASSERT_TRUE(entries) << entries.error().text;
  std::map<std::string, EntryInfo> byName;
  for (const EntryInfo& e : *entries) byName[e.name] = e;
  ASSERT_EQ(4u, byName.size());
  EXPECT_EQ(3, byName["file"].size);
  EXPECT_TRUE(byName["sub"].isDir);
  EXPECT_TRUE(S_ISLNK(byName["link"].mode));
  EXPECT_FALSE(byName["link"].isDir);
  EXPECT_TRUE(S_ISLNK(byName["dangling"].mode));
  EXPECT_TRUE((*h)->Readdir(-1)->empty());
}

// Readdir(1) returns one entry, and the loop then removes the first two of the other names in list
// order: if "c" came first, a and b go. The remaining call returns the two survivors, skipping the
// vanished names rather than failing.
TEST_F(OsFileSystemTest, ReaddirLeavesOutEntriesRemovedWhileReading) {
  makeDir("d");
  for (const char* name : {"a", "b", "c", "d", "e"}) writeFile(std::string("d/") + name, "x");
  auto h = fs.Open(at("d"));
  ASSERT_TRUE(h);
  auto first = (*h)->Readdir(1);
  ASSERT_EQ(1u, first->size());
  // The kernel has delivered every name already; two of the rest go away
  // before they are described.
  int removed = 0;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    if (removed < 2 && first->front().name != name) {
      ::unlink(at(std::string("d/") + name).c_str());
      ++removed;
    }
  }
  auto rest = (*h)->Readdir(-1);
  ASSERT_TRUE(rest);
  EXPECT_EQ(2u, rest->size());
}

// An empty directory lists as an empty vector, not an error. Readdir on a file's handle fails with
// the word readdirent.
TEST_F(OsFileSystemTest, ReaddirOfAnEmptyDirectoryOrAFile) {
  makeDir("empty");
  auto dir = fs.Open(at("empty"));
  ASSERT_TRUE(dir);
  auto none = (*dir)->Readdir(-1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  writeFile("f", "x");
  auto file = fs.Open(at("f"));
  ASSERT_TRUE(file);
  EXPECT_EQ("readdirent " + at("f") + ": not a directory", outcome((*file)->Readdir(-1)));
}

// The path is not cut at the NUL. Every call fails with EINVAL, the error text repeats the full
// path, and no entry named "a" appears.
TEST_F(OsFileSystemTest, APathWithANulByteIsAnInvalidArgument) {
  const std::string bad = at(std::string("a\0b", 3));
  EXPECT_EQ("stat " + bad + ": invalid argument", outcome(fs.Stat(bad)));
  EXPECT_EQ(EINVAL, fs.Stat(bad).error().sysErrno);
  EXPECT_EQ("open " + bad + ": invalid argument", outcome(fs.Open(bad)));
  EXPECT_EQ("open " + bad + ": invalid argument", outcome(fs.OpenFile(bad, kOpenWriteOnly | kOpenCreate, 0644)));
  EXPECT_EQ("remove " + bad + ": invalid argument", outcome(fs.Remove(bad)));
  EXPECT_EQ("mkdir " + bad + ": invalid argument", outcome(fs.Mkdir(bad, 0755)));
  EXPECT_EQ("chmod " + bad + ": invalid argument", outcome(fs.Chmod(bad, 0644)));
  EXPECT_EQ("rename " + bad + " " + at("x") + ": invalid argument", outcome(fs.Rename(bad, at("x"))));
  EXPECT_FALSE(exists("a"));
}

}  // namespace
