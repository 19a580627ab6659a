// The listing formats: LIST lines and MLSx entries. LIST, NLST and MLSD send
// them; STAT of a path and MLST show them on the control connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ftp/control/ftp_file_system.h"
#include "ftp/data/listing_local_time.h"

// The mode column of a LIST line: one letter per type or special flag in the
// order d a l T L D p S u g c t ? ("-" when none), then nine rwx characters.
// On Linux: directory d, symbolic link L, block device D, character device
// Dc, named pipe p, socket S, set-user-ID u, set-group-ID g, sticky t.
std::string modeString(uint32_t mode);

// Formats the LIST lines of one listing. The date column depends on the
// session's connection time: more than 180 days before it, "Mar  5  2020";
// otherwise (the future included) "Mar  5 09:07"; in the server's local
// time zone. Keeps a cache of local-time offsets, so a listing uses one
// formatter for all its lines. Not thread-safe.
class ListLineFormatter {
 public:
  explicit ListLineFormatter(std::chrono::system_clock::time_point connectionTime);

  // Appends "<mode> 1 ftp ftp <size, 12 wide> <date> <name>", no line end.
  void append(std::string& out, const EntryInfo& entry);

 private:
  void appendDate(std::string& out, const timespec& mtime);

  // Older than this instant (seconds, nanoseconds) shows the year.
  int64_t oldSeconds_;
  long oldNanos_;
  LocalOffsetCache offsets_;
};

// One LIST line without its line end.
std::string formatListLine(const EntryInfo& entry, std::chrono::system_clock::time_point connectionTime);

// Appends "Type=dir|file;Size=<bytes>;Modify=<YYYYMMDDHHMMSS, UTC>; <name>\r\n".
void appendMlsxEntry(std::string& out, const EntryInfo& entry);

// One MLSx entry with its CR LF.
std::string formatMlsxEntry(const EntryInfo& entry);
