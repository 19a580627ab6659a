// A local user swaps entries under the root for links to outside it, as
// fast as it can, while the session works through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "fs/os_file_system.h"
#include "fs/rooted_file_system.h"
#include "fs/temp_tree.h"

namespace {

class RootedRaceTest : public TempTree {
 protected:
  // Exchanges two entries atomically when the file system can, otherwise
  // by renames with moments between them.
  void swap(const std::string& a, const std::string& b) {
    if (exchange && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
    exchange = false;
    ::rename(a.c_str(), (a + ".away").c_str());
    ::rename(b.c_str(), a.c_str());
    ::rename(a.c_str(), b.c_str());
    ::rename((a + ".away").c_str(), a.c_str());
  }

  // Reads a whole small file through the file system; "" when it fails.
  static std::string readVia(FileSystem& fs, const std::string& path) {
    auto h = fs.OpenFile(path, kOpenReadOnly, 0);
    if (!h) return "";
    char buf[64];
    auto n = (*h)->Read(buf, sizeof buf);
    return n ? std::string(buf, *n) : "";
  }

  bool exchange = true;
};

// Stops and joins the swapping thread however the test ends.
struct Swapper {
  template <class Fn>
  explicit Swapper(Fn fn)
      : thread([this, fn] {
          while (!stop.load(std::memory_order_relaxed) && swaps.load(std::memory_order_relaxed) < 2000000) {
            fn();
            swaps.fetch_add(1, std::memory_order_relaxed);
          }
        }) {}
  ~Swapper() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread thread;
};

TEST_F(RootedRaceTest, ASwappedInLinkNeverLeadsOutOfTheRoot) {
  makeDir("ann");
  makeDir("ann/d");
  writeFile("ann/d/f", "inside");
  writeFile("ann/g", "inside");
  makeDir("outside");
  writeFile("outside/f", "SECRET-OUTSIDE");
  ::chmod(at("outside/f").c_str(), 0644);
  makeLink(at("outside"), "ann/dlink");
  makeLink(at("outside/f"), "ann/glink");
  const std::string secret = "SECRET-OUTSIDE";

  RootedFileSystem fs(std::make_shared<OsFileSystem>(), at("ann"));
  int readInside = 0;
  long swaps = 0;
  {
    Swapper swapper([&] {
      swap(at("ann/d"), at("ann/dlink"));  // a directory on the way
      swap(at("ann/g"), at("ann/glink"));  // the last element itself
    });
    for (int i = 0; i < 5000; ++i) {
      const std::string viaDir = readVia(fs, "/d/f");
      ASSERT_NE(secret, viaDir) << "read through a link swapped in for a directory";
      if (viaDir == "inside") ++readInside;
      ASSERT_NE(secret, readVia(fs, "/g")) << "read through a link swapped in for the file";
      if (auto info = fs.Stat("/d/f")) {
        ASSERT_EQ(6, info->size);
      }
      if (auto h = fs.OpenFile("/g", kOpenWriteOnly | kOpenAppend, 0)) (*h)->Write("+", 1);
      if (auto h = fs.OpenFile("/d/new", kOpenWriteOnly | kOpenCreate, 0644)) (*h)->Close();
      (void)fs.Chmod("/d/f", 0600);
      (void)fs.Chmod("/g", 0600);
      (void)fs.Chtimes("/d/f", {1, 0}, {1, 0});
      (void)fs.Chtimes("/g", {1, 0}, {1, 0});
      (void)fs.Remove("/d/new");
      (void)fs.MkdirAll("/d/m/n", 0755);
      (void)fs.RemoveAll("/d/m");
    }
    swaps = swapper.swaps.load();
  }

  EXPECT_EQ(secret, readFile("outside/f"));
  const struct stat st = lstatOf("outside/f");
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_NE(1, st.st_mtim.tv_sec);
  EXPECT_FALSE(exists("outside/new"));
  EXPECT_FALSE(exists("outside/m"));
  // Not an assertion on timing: just what the run went through.
  std::printf("swaps: %ld, reads inside: %d\n", swaps, readInside);
}

}  // namespace
