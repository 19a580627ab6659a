// A fixture with a fresh directory under /tmp, removed afterwards, and
// helpers that build and inspect files in it with plain system calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Fixture giving each test its own directory under /tmp; SetUp must run before any helper, since
// every path is built from base.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/qftp-fs-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    base = tmpl;
    // A fixed umask of 022 makes the 0755 and 0644 modes asked for land unchanged; the previous
    // mask goes back in TearDown.
    oldUmask = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(base, ignored);  // never follows links
  }

  std::string at(const std::string& rel) const { return base + "/" + rel; }
  void makeDir(const std::string& rel) { ASSERT_EQ(0, ::mkdir(at(rel).c_str(), 0755)) << rel; }
  void writeFile(const std::string& rel, const std::string& content) {
    // The temporary stream closes at the end of the statement; if the file cannot be opened
    // nothing is written and no error is raised.
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  std::string readFile(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void makeLink(const std::string& target, const std::string& rel) {
    ASSERT_EQ(0, ::symlink(target.c_str(), at(rel).c_str())) << rel;
  }
  // lstat counts a link, even a dangling one, as existing without following it.
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(at(rel).c_str(), &st) == 0;
  }
  struct stat lstatOf(const std::string& rel) const {
    // Zero-initialised, so a failed lstat yields all-zero fields, mode included.
    struct stat st {};
    ::lstat(at(rel).c_str(), &st);
    return st;
  }

  std::string base;
  mode_t oldUmask = 022;
};
