/*
 * Wraps another file system so that each download, upload and directory listing is written to the
 * log and sent as an activity report under the session's user before the wrapped call runs; every
 * other operation passes through ForwardingFileSystem unchanged.
 */
#include "fs/logging_fs.h"

#include "common/logger.h"
#include "common/quote.h"

LoggingFs::LoggingFs(std::shared_ptr<FileSystem> inner, std::string username, ReportSender* reports)
    : ForwardingFileSystem(std::move(inner)), username_(std::move(username)), reports_(reports) {}

// The log line quotes the user and path; the report embeds them raw in its sentence.
void LoggingFs::note(const char* what, const std::string& path, const char* reportText) {
  logLine("[FTP] user=" + quoteText(username_) + " " + what + "=" + quoteText(path));
  reports_->reportActivityLog("FTP", "", "User '" + username_ + "' " + reportText + ": " + path);
}

Result<std::unique_ptr<FileHandle>> LoggingFs::Open(const std::string& path) {
  if (auto info = inner().Stat(path); info && !info->isDir) note("DOWNLOAD file", path, "downloading");
  return inner().Open(path);
}

Result<std::unique_ptr<FileHandle>> LoggingFs::OpenFile(const std::string& path, int flags, uint32_t perm) {
  if (flags & (kOpenWriteOnly | kOpenReadWrite)) {
    note("UPLOAD file", path, "uploading");
  } else {
    note("DOWNLOAD file", path, "downloading");
  }
  return inner().OpenFile(path, flags, perm);
}

Result<std::vector<EntryInfo>> LoggingFs::ReadDir(const std::string& path) {
  note("LIST dir", path, "listed directory");
  auto dir = inner().Open(path);
  if (!dir) return fail(dir.error());
  // A count of -1 asks for every remaining entry; the close result is discarded, so a failing
  // close never hides the listing.
  auto entries = (*dir)->Readdir(-1);
  (void)(*dir)->Close();
  return entries;
}
