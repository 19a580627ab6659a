// A logged-in session's file system as the engine uses it: the LoggingFs
// over the confined host file system, together with the session's user
// record. Every call passes to the LoggingFs; no operation reads the user.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/ftp_user.h"
#include "fs/logging_fs.h"
#include "ftp/control/ftp_file_system.h"
#include "report/report_sender.h"

class FtpClientDriver : public FtpFileSystem {
 public:
  FtpClientDriver(std::shared_ptr<LoggingFs> fs, FtpUser user) : fs_(std::move(fs)), user_(std::move(user)) {}

  Status Chmod(const std::string& path, uint32_t mode) override { return fs_->Chmod(path, mode); }
  Status Chown(const std::string& path, int uid, int gid) override { return fs_->Chown(path, uid, gid); }
  Status Chtimes(const std::string& path, timespec atime, timespec mtime) override {
    return fs_->Chtimes(path, atime, mtime);
  }
  Result<std::unique_ptr<FileHandle>> Create(const std::string& path) override { return fs_->Create(path); }
  Status Mkdir(const std::string& path, uint32_t perm) override { return fs_->Mkdir(path, perm); }
  Status MkdirAll(const std::string& path, uint32_t perm) override { return fs_->MkdirAll(path, perm); }
  std::string Name() const override { return fs_->Name(); }
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override { return fs_->Open(path); }
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override {
    return fs_->OpenFile(path, flags, perm);
  }
  Status Remove(const std::string& path) override { return fs_->Remove(path); }
  Status RemoveAll(const std::string& path) override { return fs_->RemoveAll(path); }
  Status Rename(const std::string& oldPath, const std::string& newPath) override {
    return fs_->Rename(oldPath, newPath);
  }
  Result<EntryInfo> Stat(const std::string& path) override { return fs_->Stat(path); }
  Result<std::vector<EntryInfo>> ReadDir(const std::string& path) override { return fs_->ReadDir(path); }

  const FtpUser& user() const { return user_; }

 private:
  const std::shared_ptr<LoggingFs> fs_;
  const FtpUser user_;
};

// The stack a login builds: a RootedFileSystem over the OsFileSystem at the
// user's root_dir, a LoggingFs with the user's username, and the driver.
std::shared_ptr<FtpClientDriver> makeClientDriver(const FtpUser& user, ReportSender* reports);
