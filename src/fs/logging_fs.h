// The layer that logs and reports every directory listing, download and
// upload before passing the call on. The log line comes first, then the
// activity report (sent and answered, its failure ignored), then the
// operation. Lines and reports show the path as the engine passed it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/forwarding_file_system.h"
#include "report/report_sender.h"

class LoggingFs : public ForwardingFileSystem {
 public:
  // reports is never null and outlives the layer.
  LoggingFs(std::shared_ptr<FileSystem> inner, std::string username, ReportSender* reports);

  // Logs and reports DOWNLOAD when the entry exists and is no directory
  // (an inner Stat decides; a failing Stat is not logged), then opens.
  Result<std::unique_ptr<FileHandle>> Open(const std::string& path) override;
  // Logs and reports UPLOAD when write-only or read-write access is asked
  // for, else DOWNLOAD, whatever the entry turns out to be; then opens.
  Result<std::unique_ptr<FileHandle>> OpenFile(const std::string& path, int flags, uint32_t perm) override;
  // Logs and reports LIST, then reads every entry through the inner Open
  // (so no DOWNLOAD is logged) and closes the directory.
  Result<std::vector<EntryInfo>> ReadDir(const std::string& path);

 private:
  void note(const char* what, const std::string& path, const char* reportText);

  const std::string username_;
  ReportSender* const reports_;
};
