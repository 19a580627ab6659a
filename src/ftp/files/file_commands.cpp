// Commands on single files and directories that need no data connection:
// DELE, RNFR/RNTO, SIZE, MDTM, MFMT, STAT of a path, MLST and ALLO.
#include "common/quote.h"
#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"
#include "ftp/data/list_format.h"
#include "ftp/files/number_parsers.h"

namespace handlers {
// Uses the same Remove as RMD, so this can also delete an empty directory.
Status handleDELE(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  if (Status st = s.fileSystem()->Remove(path); !st) {
    s.reply(550, "Couldn't delete " + path + ": " + st.error().text);
  } else {
    s.reply(250, "Removed file " + path);
  }
  return {};
}

// Only a path that Stat finds is recorded; on failure, any earlier source stays in place.
Status handleRNFR(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  if (auto info = s.fileSystem()->Stat(path); !info) {
    s.reply(550, "Couldn't access " + path + ": " + info.error().text);
    return {};
  }
  s.setRenameSource(path);
  s.reply(350, "Sure, give me a target");
  return {};
}

// The target is resolved before the source is checked.
Status handleRNTO(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  const std::optional<std::string> source = s.renameSource();
  if (!source) {
    s.reply(503, "RNFR is expected before RNTO");
    return {};
  }
  if (Status st = s.fileSystem()->Rename(*source, path); !st) {
    s.reply(550, "Couldn't rename " + *source + " to " + path + ": " + st.error().text);
    return {};
  }
  // The source is cleared only after a successful rename, so a failed RNTO can be retried without
  // a new RNFR.
  s.setRenameSource(std::nullopt);
  s.reply(250, "Done !");
  return {};
}

// Refused in ASCII mode; otherwise it replies with the byte size that Stat reports.
Status handleSIZE(Session& s, const std::string& arg) {
  if (s.transferType() == TransferType::Ascii) {
    s.reply(550, "SIZE not allowed in ASCII mode");
    return {};
  }
  const std::string path = s.resolve(arg);
  auto info = s.fileSystem()->Stat(path);
  if (!info) {
    s.reply(550, "Couldn't access " + path + ": " + info.error().text);
  } else {
    s.reply(213, std::to_string(info->size));
  }
  return {};
}

Status handleMDTM(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  auto info = s.fileSystem()->Stat(path);
  if (!info) {
    s.reply(550, "Couldn't access " + path + ": " + info.error().text);
  } else {
    // The reply is the modification time in UTC as YYYYMMDDHHMMSS.
    s.reply(213, fourteenDigitsUtc(info->mtime));
  }
  return {};
}

Status handleMFMT(Session& s, const std::string& arg) {
  // Only the first space splits the argument, so the path after it may contain spaces.
  const size_t space = arg.find(' ');
  if (space == std::string::npos) {
    s.reply(500, "Couldn't set mtime, not enough params, given: " + arg);
    return {};
  }
  const std::string timeText = arg.substr(0, space), pathText = arg.substr(space + 1);
  auto when = parseMfmtTime(timeText);
  if (!when) {
    s.reply(501, "Couldn't parse mtime, given: " + timeText + ", err: " + when.error().text);
    return {};
  }
  const std::string path = s.resolve(pathText);
  // Both access and modification times are set to the parsed time.
  if (Status st = s.fileSystem()->Chtimes(path, *when, *when); !st) {
    s.reply(550, "Couldn't set mtime " + quoteText(rfc3339Utc(*when)) + " for " + quoteText(path) +
                     ", err: " + st.error().text);
    return {};
  }
  // The time and path are echoed as the client typed them, not as resolved.
  s.reply(213, "Modify=" + timeText + "; " + pathText);
  return {};
}

// Answers STAT with a path: a directory is listed entry by entry under 212, and a file is shown as
// its own single line under 213. A failed Stat or ReadDir gets 450, not 550.
Status statPath(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  const auto& fs = s.fileSystem();
  auto info = fs->Stat(path);
  if (!info) {
    s.reply(450, "Could not STAT: " + info.error().text);
    return {};
  }
  std::vector<EntryInfo> entries;
  if (info->isDir) {
    auto read = fs->ReadDir(path);
    if (!read) {
      s.reply(450, "Could not list: " + read.error().text);
      return {};
    }
    entries = std::move(*read);
  } else {
    entries.push_back(*info);
  }
  ListLineFormatter formatter(s.connectionTime());
  std::vector<std::string> lines;
  for (const EntryInfo& e : entries) {
    // Each line in the framed reply starts with a space.
    std::string line = " ";
    formatter.append(line, e);
    lines.push_back(std::move(line));
  }
  s.replyFramed(info->isDir ? 212 : 213, "STAT " + arg, lines);
  return {};
}

Status handleMLST(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  auto info = s.fileSystem()->Stat(path);
  if (!info) {
    s.reply(550, "Could not list: " + info.error().text);
    return {};
  }
  // The trailing two characters of formatMlsxEntry's output are cut off below.
  std::string entry = " " + formatMlsxEntry(*info);
  entry.resize(entry.size() - 2);  // the framed reply adds the line end
  s.replyFramed(250, "File details", {entry});
  return {};
}

Status handleALLO(Session& s, const std::string& arg) {
  // The size is only checked to be a signed 64-bit number; a valid one still gets 202 and nothing
  // is allocated.
  if (auto size = parseSigned64(arg); !size) {
    s.reply(501, "Couldn't parse size: " + size.error().text);
  } else {
    s.reply(202, "This extension hasn't been implemented !");
  }
  return {};
}
}  // namespace handlers
