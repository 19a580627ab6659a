// A file system that passes every call to an inner one, so that a layer
// overrides only the operations it changes.
#pragma once

#include <memory>
#include <string>

#include "ftp/control/ftp_file_system.h"

// The base for layers: a subclass overrides the calls it changes and reaches the layer below
// through inner(). Calls that are not listed here are not forwarded by this class.
class ForwardingFileSystem : public FileSystem {
 public:
  // The inner file system is shared, so it lives as long as any layer that holds it.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  Status Chmod(const std::string& path, uint32_t mode) override { return inner_->Chmod(path, mode); }
  Status Chown(const std::string& path, int uid, int gid) override { return inner_->Chown(path, uid, gid); }
  Status Chtimes(const std::string& path, timespec atime, timespec mtime) override {
    return inner_->Chtimes(path, atime, mtime);
  }
  Result<std::unique_ptr<FileHandle>> Create(const std::string& path) override { return inner_->Create(path); }
  Status Mkdir(const std::string& path, uint32_t perm) override { return inner_->Mkdir(path, perm); }
  Status MkdirAll(const std::string& path, uint32_t perm) override { return inner_->MkdirAll(path, perm); }
  // A layer reports the inner file system's name unless it overrides Name.
  std::string Name() const override { return inner_->Name(); }
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override { return inner_->Open(path); }
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override {
    return inner_->OpenFile(path, flags, perm);
  }
  Status Remove(const std::string& path) override { return inner_->Remove(path); }
  Status RemoveAll(const std::string& path) override { return inner_->RemoveAll(path); }
  Status Rename(const std::string& oldPath, const std::string& newPath) override {
    return inner_->Rename(oldPath, newPath);
  }
  Result<EntryInfo> Stat(const std::string& path) override { return inner_->Stat(path); }

 protected:
  // Subclasses get a reference only. The pointer stays private and const, so the inner layer
  // cannot be replaced after construction.
  FileSystem& inner() const { return *inner_; }

 private:
  const std::shared_ptr<FileSystem> inner_;
};
