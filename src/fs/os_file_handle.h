// A file or directory opened on the host: a descriptor and the host path it
// was opened with, which error texts name.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/unique_fd.h"
#include "ftp/control/ftp_file_system.h"

class OsFileHandle : public FileHandle {
 public:
  OsFileHandle(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // One read(2); zero at the end of the file.
  Result<size_t> Read(char* buf, size_t len) override;
  // Writes all of buf unless the system refuses.
  Result<size_t> Write(const char* buf, size_t len) override;
  Result<int64_t> Seek(int64_t offset, int whence) override;
  // Closes the descriptor; later calls fail with "file already closed".
  Status Close() override;
  // Entries in the order the kernel delivers them, without "." and "..",
  // described without following links; entries gone before they could be
  // described are left out. count <= 0 reads all remaining entries.
  Result<std::vector<EntryInfo>> Readdir(int count) override;
  // The host path the handle was opened with.
  std::string Name() const override { return path_; }
  int nativeFd() const override { return fd_.get(); }

 private:
  Error closedError(const char* op) const;
  // Refills buf_ from the directory; false at its end.
  Result<bool> fillDirBuffer();

  UniqueFd fd_;
  const std::string path_;
  std::vector<char> buf_;  // directory records read but not yet returned
  size_t bufPos_ = 0, bufLen_ = 0;
};

// Describes a stat result as an entry called name.
EntryInfo entryFromStat(std::string name, const struct stat& st);
