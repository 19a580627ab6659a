/*
 * Reads, writes, seeks and lists through one host descriptor, retrying calls that a signal
 * interrupts. Listings come from getdents64 records kept in a buffer across Readdir calls, with
 * bufPos_ and bufLen_ marking what remains, and Seek empties that buffer so the next listing reads
 * from the new offset. Each operation on a closed handle fails with EBADF.
 */
#include "fs/os_file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fs/file_system_error.h"

EntryInfo entryFromStat(std::string name, const struct stat& st) {
  EntryInfo e;
  e.name = std::move(name);
  e.size = st.st_size;
  e.mode = st.st_mode;
  e.mtime = st.st_mtim;
  e.isDir = S_ISDIR(st.st_mode);
  return e;
}

Error OsFileHandle::closedError(const char* op) const {
  return makeError(std::string(op) + " " + path_ + ": file already closed", EBADF);
}

Result<size_t> OsFileHandle::Read(char* buf, size_t len) {
  if (!fd_.valid()) return fail(closedError("read"));
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(osError("read", path_, errno));
  }
}

Result<size_t> OsFileHandle::Write(const char* buf, size_t len) {
  if (!fd_.valid()) return fail(closedError("write"));
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd_.get(), buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("write", path_, errno));
    // A partial write advances done and the loop writes the rest, so it ends only when all len
    // bytes are out or an error other than EINTR occurs.
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<int64_t> OsFileHandle::Seek(int64_t offset, int whence) {
  if (!fd_.valid()) return fail(closedError("seek"));
  off_t pos = ::lseek(fd_.get(), offset, whence);
  if (pos < 0) return fail(osError("seek", path_, errno));
  bufPos_ = bufLen_ = 0;  // a directory read starts over from the new position
  return static_cast<int64_t>(pos);
}

Status OsFileHandle::Close() {
  if (!fd_.valid()) return fail(closedError("close"));
  // The descriptor is gone whatever close(2) says, so it is never retried.
  if (::close(fd_.release()) != 0 && errno != EINTR) return fail(osError("close", path_, errno));
  return {};
}

Result<bool> OsFileHandle::fillDirBuffer() {
  // Allocated once, on the first listing, then reused for every refill.
  if (buf_.empty()) buf_.resize(32 * 1024);
  for (;;) {
    ssize_t n = ::getdents64(fd_.get(), buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("readdirent", path_, errno));
    bufPos_ = 0;
    bufLen_ = static_cast<size_t>(n);
    // A return of zero bytes marks the end of the directory.
    return n > 0;
  }
}

Result<std::vector<EntryInfo>> OsFileHandle::Readdir(int count) {
  if (!fd_.valid()) return fail(closedError("readdirent"));
  std::vector<EntryInfo> entries;
  // With count 3 the loop stops after three described entries; skipped ".", ".." and vanished
  // names do not count.
  while (count <= 0 || entries.size() < static_cast<size_t>(count)) {
    if (bufPos_ >= bufLen_) {
      auto more = fillDirBuffer();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    const auto* rec = reinterpret_cast<const struct dirent64*>(buf_.data() + bufPos_);
    // d_reclen steps past this record to the next one in the buffer.
    bufPos_ += rec->d_reclen;
    const char* name = rec->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the kernel listed it
      return fail(osError("lstat", path_ + "/" + name, errno));
    }
    entries.push_back(entryFromStat(name, st));
  }
  return entries;
}
